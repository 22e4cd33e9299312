#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace tallymed {

// Paints the kit's rounded panel: `fill` inside a rounded rectangle of `radius` with a `borderWidth`
// stroke in `border` (no stroke when the border is transparent or the width is 0). The stroke is
// inset by half its width so a 1 px line sits exactly on the pixel grid and never gets clipped.
// Antialiasing is switched on for the painter.
void paintRoundedPanel(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border, qreal radius,
                       qreal borderWidth = 1.0);

} // namespace tallymed
