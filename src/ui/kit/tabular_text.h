#pragma once

#include <QFont>
#include <QString>

class QPainter;
class QRectF;

namespace tallymed {

// Numbers that line up in columns. Where QFont can switch on tabular figures (Qt 6.7+) the text is
// drawn as it is; on older Qt every digit is centred in a cell as wide as the widest digit of the
// font, which gives the same column alignment with the body font's own look.

// The width `text` takes when drawn by drawTabularText in `font`.
qreal tabularTextWidth(const QFont& font, const QString& text);
// Draws `text` on one line in the painter's font and pen, aligned in `rect` by `alignment`
// (horizontal: left, right or centre; vertical: top, bottom or centre).
void drawTabularText(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text);

} // namespace tallymed
