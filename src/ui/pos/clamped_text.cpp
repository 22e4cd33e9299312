/*
 * Wraps text into a capped number of lines with QTextLayout and cuts the overflow with an
 * ellipsis. ClampedText calls clampedLines both to paint and to answer heightForWidth. Because of
 * that, the layout gives the widget exactly the height of the lines it will draw. A text change
 * updates geometry as well as repainting; an elide-mode change only repaints.
 */
#include "ui/pos/clamped_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tallymed {

QStringList clampedLines(const QString& text, const QFont& font, qreal width, int maxLines, Qt::TextElideMode elide) {
    QStringList lines;
    // With empty text, no lines allowed or no width, the list is empty; heightForWidth still
    // reserves one line for that case.
    if (text.isEmpty() || maxLines < 1 || width <= 0) {
        return lines;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lastStart = 0;
    bool overflow = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before textStart and textLength are read, because setting it is
        // what lays the line out.
        line.setLineWidth(width);
        // The loop creates one line past maxLines only to learn that text remains; that line is
        // never kept.
        if (lines.size() == maxLines) {
            overflow = true;
            break;
        }
        lastStart = line.textStart();
        // Trimming drops the spaces left at each wrap point.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    // For example, with maxLines 2 and text needing three lines, lastStart is the second line's
    // start. Everything from there is collapsed to one line and elided to the width.
    if (overflow) {
        // The last kept line takes everything that is left and is cut with an ellipsis.
        lines.back() = QFontMetricsF(font).elidedText(text.mid(lastStart).simplified(), elide, width);
    }
    return lines;
}

ClampedText::ClampedText(const QString& text, const QFont& font, QRgb color, int maxLines, QWidget* parent)
    : QWidget(parent), m_text(text), m_color(color), m_maxLines(maxLines) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height-for-width flag makes layouts ask heightForWidth instead of using a fixed height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void ClampedText::setText(const QString& text) {
    if (text == m_text) {
        return;
    }
    m_text = text;
    setAccessibleName(text);
    // A new text can change the number of lines, so the layout is asked for a new height.
    // setElideMode only repaints, because elision never changes the line count.
    updateGeometry();
    update();
}

void ClampedText::setElideMode(Qt::TextElideMode elide) {
    if (elide == m_elide) {
        return;
    }
    m_elide = elide;
    update();
}

QStringList ClampedText::displayedLines() const {
    return clampedLines(m_text, font(), width(), m_maxLines, m_elide);
}

int ClampedText::heightForWidth(int width) const {
    // The line count does not depend on the elide mode, so the default is used. At least one line
    // is counted, so an empty label keeps a line's height.
    const qsizetype lines = qMax<qsizetype>(1, clampedLines(m_text, font(), width, m_maxLines).size());
    // For example, a line spacing of 17.6 and 3 lines give 52.8, rounded up to 53.
    return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * static_cast<qreal>(lines)));
}

QSize ClampedText::sizeHint() const {
    // The hint is the text's natural single-line width, never less than 80, with the height that
    // width needs.
    const int width = qMax(80, static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_text))));
    return {width, heightForWidth(width)};
}

QSize ClampedText::minimumSizeHint() const {
    return {40, static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()))};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(QColor::fromRgba(m_color));
    const qreal lineHeight = QFontMetricsF(font()).lineSpacing();
    qreal y = 0;
    for (const QString& line : displayedLines()) {
        // Each line gets a rectangle one line-spacing tall and is centred vertically in it.
        painter.drawText(QRectF(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += lineHeight;
    }
}

} // namespace tallymed
