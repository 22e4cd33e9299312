/*
 * ProgressRing spins an arc with a looping QVariantAnimation from 0 to 360 every 1100 ms,
 * repainting on each value, and runs only while it is shown. StartupSplash centres a fixed-width
 * column holding a ring and a message, paints the background, and emits firstPainted once, on its
 * first paint while its window is visible.
 */
#include "ui/app/startup_splash.h"

#include "ui/kit/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tallymed {

ProgressRing::ProgressRing(int diameter, int stroke, QWidget* parent)
    : QWidget(parent), m_stroke(stroke), m_spin(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(diameter, diameter);
    m_spin->setStartValue(0);
    m_spin->setEndValue(360);
    m_spin->setDuration(1100);
    // A loop count of -1 repeats the animation until it is stopped.
    m_spin->setLoopCount(-1);
    // Each new value repaints the widget; paintEvent reads the current value, so the arc follows
    // the animation.
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ProgressRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The animation runs only while the ring is shown, so a hidden ring does not keep repainting.
    m_spin->start();
}

void ProgressRing::hideEvent(QHideEvent* event) {
    m_spin->stop();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so the box is inset by half the stroke; with a diameter of
    // 34 and a stroke of 3, the ring spans 1.5 to 32.5 and stays inside the widget.
    const qreal inset = m_stroke / 2.0;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(QColor::fromRgba(AppTheme::primaryTint), m_stroke));
    painter.drawEllipse(box);
    QPen arc(QColor::fromRgba(AppTheme::secondary), m_stroke);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt angles are in sixteenths of a degree, counter-clockwise; the arc turns clockwise.
    const int start = -m_spin->currentValue().toInt() * 16 + 90 * 16;
    // A negative span draws the 100-degree arc clockwise from the start.
    painter.drawArc(box, start, -100 * 16);
}

StartupSplash::StartupSplash(QWidget* parent)
    : QWidget(parent), m_message(new QLabel(QStringLiteral("Starting Tallymed..."))) {
    setObjectName(QStringLiteral("startupSplash"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("splashPanel"));
    panel->setFixedWidth(240);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ProgressRing(34, 3, panel), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    m_message->setObjectName(QStringLiteral("splashMessageLabel"));
    AppTheme::styleText(m_message, TextStyle::body, AppTheme::muted);
    m_message->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_message);
    outer->addWidget(panel, 0, Qt::AlignHCenter);
    outer->addStretch(1);
}

void StartupSplash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(AppTheme::background));
    // An off-screen render of a hidden window (QWidget::grab) is not a frame the user has seen.
    if (!m_painted && window()->isVisible()) {
        // Set before the emit, so a slot that makes the splash repaint cannot emit firstPainted
        // again.
        m_painted = true;
        emit firstPainted();
    }
}

} // namespace tallymed
