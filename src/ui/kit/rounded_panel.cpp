/*
 * Paints one rounded panel, drawing the stroke only when it has a width and a visible colour.
 */
#include "ui/kit/rounded_panel.h"

#include <QPainter>

namespace tallymed {

void paintRoundedPanel(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border, qreal radius,
                       qreal borderWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool stroked = borderWidth > 0 && border.alpha() > 0;
    painter.setPen(stroked ? QPen(border, borderWidth) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    // With a 1 px border the rectangle shrinks by 0.5 px on each side, so the line is centred half
    // a pixel in and covers exactly the outermost pixel row.
    const qreal inset = stroked ? borderWidth / 2 : 0;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

} // namespace tallymed
