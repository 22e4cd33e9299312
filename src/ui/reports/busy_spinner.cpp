/*
 * Draws an indeterminate spinner: a full ring in the divider colour with a 100-degree arc in the
 * secondary colour over it. BusySpinner turns that arc by advancing its angle on a timer. The
 * timer runs only between showEvent and hideEvent, so a hidden spinner schedules no repaints.
 */
#include "ui/reports/busy_spinner.h"

#include "ui/kit/theme.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace tallymed {

void paintSpinner(QPainter& painter, const QRectF& rect, int angle) {
    const qreal side = std::min(rect.width(), rect.height());
    // The stroke is a ninth of the shorter side, but never thinner than 2 px; a 28 px spinner gets
    // about 3.1 px.
    const qreal stroke = std::max<qreal>(2.0, side / 9.0);
    // Shrinking the box by one stroke keeps the half of the pen that falls outside the ellipse
    // inside rect.
    QRectF box(0, 0, side - stroke, side - stroke);
    box.moveCenter(rect.center());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(AppTheme::divider), stroke));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box);
    QPen arc(QColor::fromRgba(AppTheme::secondary), stroke);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt arc angles are in sixteenths of a degree and run counter-clockwise, so negating angle
    // turns the arc clockwise as angle grows.
    painter.drawArc(box, -angle * 16, 100 * 16);
    painter.restore();
}

BusySpinner::BusySpinner(int side, QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("busySpinner"));
    setFixedSize(side, side);
    m_timer->setInterval(40);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Each tick adds 18 degrees every 40 ms, so one turn takes 20 ticks, or 800 ms. The modulo
        // keeps the angle in [0, 360).
        m_angle = (m_angle + 18) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSpinner(painter, QRectF(rect()), m_angle);
}

void BusySpinner::showEvent(QShowEvent* event) {
    m_timer->start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event) {
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace tallymed
