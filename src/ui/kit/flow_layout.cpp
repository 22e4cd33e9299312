/*
 * Places items like words in a paragraph: arrange walks the non-hidden items and fills each line
 * with as many as fit at their minimum widths. It shares the leftover width among items still
 * below their maximum, then stacks the lines with the vertical spacing. One pass both measures the
 * height for heightForWidth (apply false) and positions the items in setGeometry (apply true), so
 * measured and placed heights agree. The layout owns its items and deletes them on destruction.
 */
#include "ui/kit/flow_layout.h"

#include <algorithm>

namespace tallymed {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt removes the item from the list, so taking index 0 repeatedly empties it.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// The largest minimum width and the largest minimum height among visible items, since any single
// item may end up on a line of its own.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->minimumSize());
        }
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Preferred: everything on one line.
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // Spacing goes only between items: hints of 80 and 100 with spacing 16 give 196.
        width += (width > 0 ? m_horizontalSpacing : 0) + hint.width();
        height = qMax(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::itemHeight(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    QList<QLayoutItem*> visible;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            visible.append(item);
        }
    }
    int y = area.y();
    int lineHeight = 0;
    qsizetype first = 0;
    while (first < visible.size()) {
        // A line takes as many items as fit at their minimum widths (at least one)...
        qsizetype end = first + 1;
        int used = visible.at(first)->minimumSize().width();
        while (end < visible.size() &&
               used + m_horizontalSpacing + visible.at(end)->minimumSize().width() <= area.width()) {
            used += m_horizontalSpacing + visible.at(end)->minimumSize().width();
            ++end;
        }
        // ...each starts at its minimum, and the room left is shared out equally among those
        // not yet at their maximum.
        QList<int> widths;
        for (qsizetype i = first; i < end; ++i) {
            widths.append(visible.at(i)->minimumSize().width());
        }
        // Example: width 300 and minimums of 100 and 80 with spacing 16 leave room 104; if both
        // items can grow freely, each gets 52.
        int room = area.width() - used;
        while (room > 0) {
            QList<qsizetype> growable;
            for (qsizetype i = 0; i < widths.size(); ++i) {
                if (widths.at(i) < visible.at(first + i)->maximumSize().width()) {
                    growable.append(i);
                }
            }
            if (growable.isEmpty()) {
                break;
            }
            // At least 1 per item, so a room smaller than the number of growable items is still
            // handed out a pixel at a time. The min with room keeps room from going negative, and
            // an item that reaches its maximum drops out of the next round.
            const int share = qMax(1, room / static_cast<int>(growable.size()));
            for (qsizetype i : growable) {
                const int grow = std::min({share, room, visible.at(first + i)->maximumSize().width() - widths.at(i)});
                widths[i] += grow;
                room -= grow;
            }
        }
        int x = area.x();
        lineHeight = 0;
        for (qsizetype i = first; i < end; ++i) {
            QLayoutItem* item = visible.at(i);
            const int width = widths.at(i - first);
            const int height = itemHeight(item, width);
            if (apply) {
                item->setGeometry(QRect(x, y, width, height));
            }
            x += width + m_horizontalSpacing;
            lineHeight = qMax(lineHeight, height);
        }
        first = end;
        if (first < visible.size()) {
            y += lineHeight + m_verticalSpacing;
        }
    }
    // The bottom of the last line, relative to rect's top, plus the bottom margin. The top margin
    // is already in y because y started at area.y(). With no visible items the result is just the
    // two margins.
    return y + lineHeight - rect.y() + margins.bottom();
}

} // namespace tallymed
