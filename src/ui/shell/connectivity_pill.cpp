/*
 * Draws the top bar's fixed "Ready" badge. ConnectivityDot paints a circle in the success tone,
 * and ConnectivityPill lays that dot beside a small demi-bold label inside a rounded surface panel
 * outlined in the divider colour. Nothing here changes the label after construction.
 */
#include "ui/shell/connectivity_pill.h"

#include "ui/kit/rounded_panel.h"
#include "ui/kit/status_colors.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tallymed {

ConnectivityDot::ConnectivityDot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("connectivityDot"));
    setFixedSize(8, 8);
}

void ConnectivityDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The fill is the success tone's foreground, so it follows StatusColors rather than a fixed
    // colour.
    painter.setBrush(StatusColors::forTone(StatusTone::success).foreground);
    painter.drawEllipse(QRectF(rect()));
}

ConnectivityPill::ConnectivityPill(QWidget* parent) : QWidget(parent), m_label(new QLabel(QStringLiteral("Ready"))) {
    setObjectName(QStringLiteral("connectivityPill"));
    setToolTip(QStringLiteral("Tallymed is ready for use."));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 12, 5);
    layout->setSpacing(8);
    layout->addWidget(new ConnectivityDot(this), 0, Qt::AlignVCenter);
    m_label->setObjectName(QStringLiteral("connectivityLabel"));
    QFont font = AppTheme::font(TextStyle::small);
    font.setWeight(QFont::DemiBold);
    AppTheme::styleText(m_label, TextStyle::small, AppTheme::ink);
    // setFont comes after styleText, so the demi-bold weight set above is the font the label ends
    // with.
    m_label->setFont(font);
    layout->addWidget(m_label);
}

QString ConnectivityPill::text() const {
    return m_label->text();
}

void ConnectivityPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of one less than the height rounds the ends into semicircles; for example, a height of
    // 27 gives a radius of 13.
    const qreal radius = (height() - 1) / 2.0;
    paintRoundedPanel(painter, QRectF(rect()), QColor::fromRgba(AppTheme::surface), QColor::fromRgba(AppTheme::divider),
                      radius);
}

} // namespace tallymed
