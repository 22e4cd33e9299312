/*
 * Lays out a model's rows as a grid of fixed-height cards, using as many columns as keep each card
 * within the maximum width, or in list mode as one full-width row per item. Geometry comes from
 * cardRect in whole-list coordinates, and the vertical scroll bar's pixel value shifts it into the
 * viewport. The scroll range is refreshed on resize, row changes, reset and mode switch.
 * paintEvent hands each exposed card to the item delegate. A left press and release on the same
 * card, or Enter, Return or Space on the current card, emits cardTapped.
 */
#include "ui/pos/product_grid_view.h"

#include "ui/pos/product_card_delegate.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace tallymed {

namespace {

constexpr int cardHeight = ProductCardDelegate::cardHeight;
constexpr int maxCardWidth = ProductCardDelegate::maxCardWidth;
constexpr int gap = ProductCardDelegate::gap;
constexpr int cardPitch = cardHeight + gap;
constexpr int listPitch = ProductCardDelegate::listRowHeight + ProductCardDelegate::listGap;

} // namespace

ProductGridView::ProductGridView(QWidget* parent) : QAbstractItemView(parent) {
    setObjectName(QStringLiteral("productGridView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Width 800 gives (800 + 12) / (270 + 12), about 2.88, so 3 columns of about 259 px each; a width
// of 0 still gives one column.
int ProductGridView::columnsFor(int width) {
    // As many columns as it takes to keep every card at most maxCardWidth wide.
    return qMax(1, static_cast<int>(std::ceil(static_cast<double>(width + gap) / (maxCardWidth + gap))));
}

void ProductGridView::setListMode(bool list) {
    if (list == m_listMode) {
        return;
    }
    m_listMode = list;
    // Line pitch and column count differ between modes, so the old offset would land somewhere
    // else.
    verticalScrollBar()->setValue(0);
    refreshScrollRange();
    viewport()->update();
}

int ProductGridView::linePitch() const {
    return m_listMode ? listPitch : cardPitch;
}

int ProductGridView::columnsAt(int width) const {
    return m_listMode ? 1 : columnsFor(width);
}

int ProductGridView::rowCount() const {
    return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

int ProductGridView::scrollOffset() const {
    return verticalScrollBar()->value();
}

int ProductGridView::contentHeightFor(int width) const {
    const int rows = rowCount();
    if (rows == 0) {
        return 0;
    }
    const int columns = columnsAt(width);
    const int lines = (rows + columns - 1) / columns;
    // The last line has no gap after it: 7 cards in 3 columns make 3 lines, and 3 * 224 - 12 = 660
    // px.
    return lines * linePitch() - (m_listMode ? ProductCardDelegate::listGap : gap);
}

QRect ProductGridView::cardRect(int row, int width) const {
    if (m_listMode) {
        return {0, row * listPitch, width, ProductCardDelegate::listRowHeight};
    }
    const int columns = columnsFor(width);
    const int column = row % columns;
    const int line = row / columns;
    // Column edges are rounded from exact fractions so the gaps stay even and the last card ends
    // flush with the right edge.
    const double pitch = static_cast<double>(width + gap) / columns;
    // With width 800 and 3 columns the pitch is about 270.67, so column 1 has left 271 and right
    // 529, and column 2 has left 541 and right 800.
    const int left = static_cast<int>(std::lround(column * pitch));
    const int right = static_cast<int>(std::lround((column + 1) * pitch)) - gap;
    return {left, line * cardPitch, right - left, cardHeight};
}

QRect ProductGridView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    return cardRect(index.row(), viewport()->width()).translated(0, -scrollOffset());
}

QModelIndex ProductGridView::indexAt(const QPoint& viewportPoint) const {
    // Viewport points are moved into whole-list coordinates before the line and column are worked
    // out.
    const QPoint point = viewportPoint + QPoint(0, scrollOffset());
    if (model() == nullptr || point.x() < 0 || point.y() < 0) {
        return {};
    }
    const int width = viewport()->width();
    const int line = point.y() / linePitch();
    const int columns = columnsAt(width);
    const double pitch = static_cast<double>(width + gap) / columns;
    // The column is clamped so that a point past the last pitch still maps to the last column.
    const int column = qMin(columns - 1, static_cast<int>(point.x() / pitch));
    const int row = line * columns + column;
    // A point in the gap between cards passes the arithmetic but misses the card's rectangle, so
    // it hits nothing.
    if (row >= rowCount() || !cardRect(row, width).contains(point)) {
        return {};
    }
    return model()->index(row, 0, rootIndex());
}

void ProductGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.row() >= rowCount()) {
        return;
    }
    const QRect card = cardRect(index.row(), viewport()->width());
    const int view = viewport()->height();
    int offset = scrollOffset();
    // EnsureVisible moves only when the card sticks out, aligning the nearer edge; QScrollBar
    // clamps the new value to its range.
    if (hint == PositionAtTop || (hint == EnsureVisible && card.top() < offset)) {
        offset = card.top();
    } else if (hint == PositionAtBottom || (hint == EnsureVisible && card.bottom() >= offset + view)) {
        offset = card.bottom() + 1 - view;
    } else if (hint == PositionAtCenter) {
        offset = card.center().y() - view / 2;
    }
    verticalScrollBar()->setValue(offset);
}

QModelIndex ProductGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int rows = rowCount();
    if (rows == 0) {
        return {};
    }
    const int columns = columnsAt(viewport()->width());
    // With no current card, movement counts from the first one.
    int row = currentIndex().isValid() ? currentIndex().row() : 0;
    switch (cursorAction) {
    case MoveLeft:
    case MovePrevious:
        row = qMax(0, row - 1);
        break;
    case MoveRight:
    case MoveNext:
        row = qMin(rows - 1, row + 1);
        break;
    case MoveUp:
        // Up and down keep the row when no card lies one line away: with 7 cards in 3 columns,
        // moving down from row 5 stays on 5.
        row = row >= columns ? row - columns : row;
        break;
    case MoveDown:
        row = row + columns < rows ? row + columns : row;
        break;
    case MovePageUp:
        // Page moves jump three lines, clamped to the first or the last card.
        row = qMax(0, row - columns * 3);
        break;
    case MovePageDown:
        row = qMin(rows - 1, row + columns * 3);
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    }
    return model()->index(row, 0, rootIndex());
}

void ProductGridView::paintEvent(QPaintEvent* event) {
    const int rows = rowCount();
    if (rows == 0 || itemDelegate() == nullptr) {
        return;
    }
    QPainter painter(viewport());
    const int offset = scrollOffset();
    painter.translate(0, -offset);
    const int width = viewport()->width();
    const int columns = columnsAt(width);
    // The exposed area in the coordinates of the whole list of cards.
    const QRect exposed = event->rect().translated(0, offset);
    // Only the card lines that meet the exposed area are painted.
    const int firstLine = qMax(0, exposed.top() / linePitch());
    const int lastLine = exposed.bottom() / linePitch();
    const QModelIndex current = currentIndex();
    // The hover state is read from the cursor's present position, because a paint event carries
    // none.
    const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos()) + QPoint(0, offset);
    for (int line = firstLine; line <= lastLine; ++line) {
        for (int column = 0; column < columns; ++column) {
            const int row = line * columns + column;
            if (row >= rows) {
                // Rows rise along each line and from line to line, so once one is past the end
                // every later one is too, and painting stops.
                return;
            }
            const QRect rect = cardRect(row, width);
            if (!rect.intersects(exposed)) {
                continue;
            }
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.rect = rect;
            option.state = QStyle::State_Enabled;
            if (underMouse() && rect.contains(cursor)) {
                option.state |= QStyle::State_MouseOver;
            }
            const QModelIndex index = model()->index(row, 0, rootIndex());
            // The focus ring shows only while the view itself has the focus.
            if (hasFocus() && index == current) {
                option.state |= QStyle::State_HasFocus;
            }
            // The list's current row is picked from the search field, which keeps the focus.
            if (m_listMode && index == current) {
                option.state |= QStyle::State_Selected;
            }
            itemDelegate()->paint(&painter, option, index);
        }
    }
}

void ProductGridView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    refreshScrollRange();
}

void ProductGridView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (currentIndex().isValid()) {
            emit cardTapped(currentIndex());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QAbstractItemView::keyPressEvent(event);
}

void ProductGridView::mousePressEvent(QMouseEvent* event) {
    QAbstractItemView::mousePressEvent(event);
    // Only a left press records a card. A persistent index goes invalid if the model resets before
    // the release, so such a tap is dropped.
    m_pressed = event->button() == Qt::LeftButton ? QPersistentModelIndex(indexAt(event->position().toPoint()))
                                                  : QPersistentModelIndex();
}

void ProductGridView::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractItemView::mouseReleaseEvent(event);
    const QPersistentModelIndex pressed = m_pressed;
    // Cleared before the check, so each press can emit at most one tap.
    m_pressed = QPersistentModelIndex();
    // Releasing over another card or over a gap cancels the tap.
    if (event->button() == Qt::LeftButton && pressed.isValid() && indexAt(event->position().toPoint()) == pressed) {
        emit cardTapped(pressed);
    }
}

void ProductGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A cashier tapping a card twice quickly means two units: the system's double-click is
    // handled as the press it is, and its release taps again.
    QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->scenePosition(), event->globalPosition(),
                      event->button(), event->buttons(), event->modifiers(), event->pointingDevice());
    // The synthetic press records the card again, so the release that follows emits a second
    // cardTapped.
    mousePressEvent(&press);
}

void ProductGridView::updateGeometries() {
    QAbstractItemView::updateGeometries();
    refreshScrollRange();
}

void ProductGridView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    refreshScrollRange();
}

void ProductGridView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // During aboutToBeRemoved the rows still count, so the range is refreshed on a zero-delay
    // timer after the removal.
    QTimer::singleShot(0, this, &ProductGridView::refreshScrollRange);
}

void ProductGridView::reset() {
    QAbstractItemView::reset();
    // A new list (another search, another category) starts at its first card.
    verticalScrollBar()->setValue(0);
    refreshScrollRange();
    viewport()->update();
}

void ProductGridView::refreshScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    bar->setPageStep(view);
    // A single step is a quarter of a line: 56 px in the grid and 15 px in the list.
    bar->setSingleStep(linePitch() / 4);
    // The maximum is the content height less one viewport, never below 0, so short content does
    // not scroll.
    bar->setRange(0, qMax(0, contentHeightFor(viewport()->width()) - view));
}

QSize ProductGridView::sizeHint() const {
    // Three full-width cards and their two gaps (834 px) across, and the content height capped at
    // two card lines (448 px).
    return {maxCardWidth * 3 + gap * 2, qMin(contentHeightFor(viewport()->width()), cardPitch * 2)};
}

QSize ProductGridView::minimumSizeHint() const {
    // One row of cards at least, so a short window scrolls the page rather than hiding the grid.
    return {160, cardHeight};
}

} // namespace tallymed
