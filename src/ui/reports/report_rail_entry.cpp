/*
 * A custom-painted button for the reports rail. The hover and selection flags are set by the
 * events and by setSelected, and each change calls update(). paintEvent then draws, in this order,
 * the tint, the focus ring, the icon and the elided title. Clicks come from QAbstractButton; the
 * owner decides which entry is selected through setSelected.
 */
#include "ui/reports/report_rail_entry.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QPainter>

namespace tallymed {

ReportRailEntry::ReportRailEntry(const QString& title, const QString& iconName, QWidget* parent)
    : QAbstractButton(parent), m_iconName(iconName) {
    setObjectName(QStringLiteral("reportRailEntry"));
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(entryHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // StrongFocus lets both Tab and clicks reach the entries; paintEvent draws a ring on the entry
    // that has focus.
    setFocusPolicy(Qt::StrongFocus);
}

void ReportRailEntry::setSelected(bool selected) {
    m_selected = selected;
    update();
}

QSize ReportRailEntry::sizeHint() const {
    // The width of 200 is only a hint; the Expanding policy lets the layout stretch it.
    return {200, entryHeight};
}

void ReportRailEntry::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ReportRailEntry::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ReportRailEntry::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the edge of the antialiased fill on pixel centres.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_selected || m_hovered) {
        painter.setPen(Qt::NoPen);
        // Selection wins over hover, so a hovered selected entry keeps the primary tint.
        painter.setBrush(QColor::fromRgba(m_selected ? AppTheme::primaryTint : AppTheme::neutralTint));
        painter.drawRoundedRect(box, AppTheme::controlRadius, AppTheme::controlRadius);
    }
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(AppTheme::secondary), 2));
        painter.setBrush(Qt::NoBrush);
        // The ring is inset by 1 px so the 2 px pen is not clipped at the widget's edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), AppTheme::controlRadius,
                                AppTheme::controlRadius);
    }
    const QColor color = QColor::fromRgba(m_selected ? AppTheme::primary : AppTheme::muted);
    // The icon is 18 px square at x 12, centred vertically: at a height of 44 its top is at 13.
    paintMaterialIcon(painter, QRectF(12, (height() - 18) / 2.0, 18, 18), m_iconName, color);
    QFont font = AppTheme::font(TextStyle::body);
    font.setWeight(m_selected ? QFont::Bold : QFont::Medium);
    painter.setFont(font);
    painter.setPen(color);
    // The text starts at 42, which is the 12 px margin, the 18 px icon and a 12 px gap. It keeps a
    // 12 px right margin, and a title that is too long ends in an ellipsis instead of being cut
    // off.
    const QRect textRect = rect().adjusted(42, 0, -12, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace tallymed
