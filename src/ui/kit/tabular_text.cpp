/*
 * Measures and draws text so that numbers line up in columns. When the fonts carry tabular
 * figures, Qt draws the text unchanged. Otherwise the text is split into runs of digits and
 * non-digits. Non-digit runs are measured and drawn whole, and each digit is centred in a cell as
 * wide as the font's widest digit. Width and drawing use the same split, so a right-aligned value
 * ends exactly at the rect's right edge.
 */
#include "ui/kit/tabular_text.h"

#include "ui/kit/theme.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tallymed {

namespace {

// This is the widest advance among '0' to '9', measured afresh on each call.
qreal digitCell(const QFontMetricsF& fm) {
    qreal widest = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d) {
        widest = qMax(widest, fm.horizontalAdvance(QChar(d)));
    }
    return widest;
}

// Calls `visit(run, isDigit)` for each maximal run of digits / non-digits, so words keep their
// kerning and only the figures are put in cells.
template <typename Visit>
void forEachRun(const QString& text, Visit visit) {
    int start = 0;
    while (start < text.size()) {
        const bool digit = text.at(start).isDigit();
        int end = start + 1;
        // "12 mg" gives the digit run "12" and then the non-digit run " mg". An empty string gives
        // no runs, so its width is 0 and nothing is drawn.
        while (end < text.size() && text.at(end).isDigit() == digit) {
            ++end;
        }
        visit(text.mid(start, end - start), digit);
        start = end;
    }
}

} // namespace

qreal tabularTextWidth(const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    if (AppTheme::fontsHaveTabularFigures()) {
        return fm.horizontalAdvance(text);
    }
    const qreal cell = digitCell(fm);
    qreal width = 0;
    forEachRun(text, [&](const QString& run, bool digit) {
        // For "12 mg", the width is 2 * cell + horizontalAdvance(" mg").
        width += digit ? cell * run.size() : fm.horizontalAdvance(run);
    });
    return width;
}

void drawTabularText(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text) {
    if (AppTheme::fontsHaveTabularFigures()) {
        painter.drawText(rect, static_cast<int>(alignment) | Qt::TextSingleLine, text);
        return;
    }
    const QFontMetricsF fm(painter.font());
    const qreal width = tabularTextWidth(painter.font(), text);
    qreal x = rect.left();
    if (alignment & Qt::AlignRight) {
        // The text's start is placed so its measured width ends at the rect's right edge.
        x = rect.right() - width;
    } else if (alignment & Qt::AlignHCenter) {
        x = rect.left() + (rect.width() - width) / 2;
    }
    // By default the font's line box is centred vertically, and the baseline sits one ascent below
    // the box's top.
    qreal baseline = rect.top() + (rect.height() - fm.height()) / 2 + fm.ascent();
    if (alignment & Qt::AlignTop) {
        baseline = rect.top() + fm.ascent();
    } else if (alignment & Qt::AlignBottom) {
        baseline = rect.bottom() - fm.descent();
    }
    const qreal cell = digitCell(fm);
    forEachRun(text, [&](const QString& run, bool digit) {
        if (!digit) {
            painter.drawText(QPointF(x, baseline), run);
            x += fm.horizontalAdvance(run);
            return;
        }
        for (const QChar c : run) {
            const qreal advance = fm.horizontalAdvance(c);
            // Each digit is offset by half the difference between the cell and its own advance, so
            // a narrow '1' sits centred in its cell.
            painter.drawText(QPointF(x + (cell - advance) / 2, baseline), QString(c));
            x += cell;
        }
    });
}

} // namespace tallymed
