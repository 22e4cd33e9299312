#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace tallymed {

// Icons come from the Material Icons font (family "Material Icons", installed by the system's
// font package) and are named by their ligature names, e.g. "point_of_sale", "search", "close".

// The icon font at a pixel size; a glyph fills a square of that size.
QFont materialIconFont(int pixelSize);
// True when the font is installed and shapes `name` into a single glyph.
bool hasMaterialIcon(const QString& name);
// Paints the glyph centred in `rect`, as large as the smaller side, in `color`. Leaves the
// painter's state as it found it.
void paintMaterialIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
// The glyph on a transparent square pixmap of `size` logical pixels at the device pixel ratio.
QPixmap materialPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// A resolution-independent icon drawn from the font at whatever size it is asked for. Disabled
// mode uses `disabledColor` (the theme's hint colour when invalid).
QIcon materialIcon(const QString& name, const QColor& color, const QColor& disabledColor = QColor());

} // namespace tallymed
