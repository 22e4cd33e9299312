#include "ui/pos/product_grid_view.h"

#include "ui/pos/product_card_delegate.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

#include <cmath>

namespace tallymed {

namespace {

constexpr int cardHeight = ProductCardDelegate::cardHeight;
constexpr int maxCardWidth = ProductCardDelegate::maxCardWidth;
constexpr int gap = ProductCardDelegate::gap;
constexpr int rowPitch = cardHeight + gap;

} // namespace

ProductGridView::ProductGridView(QWidget* parent) : QAbstractItemView(parent) {
    setObjectName(QStringLiteral("productGridView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractItemView::clicked, this, &ProductGridView::cardTapped);
}

int ProductGridView::columnsFor(int width) {
    // As many columns as it takes to keep every card at most maxCardWidth wide.
    return qMax(1, static_cast<int>(std::ceil(static_cast<double>(width + gap) / (maxCardWidth + gap))));
}

int ProductGridView::rowCount() const {
    return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

int ProductGridView::contentHeightFor(int width) const {
    const int rows = rowCount();
    if (rows == 0) {
        return 0;
    }
    const int lines = (rows + columnsFor(width) - 1) / columnsFor(width);
    return lines * rowPitch - gap;
}

QRect ProductGridView::cardRect(int row, int width) const {
    const int columns = columnsFor(width);
    const int column = row % columns;
    const int line = row / columns;
    // Column edges are rounded from exact fractions so the gaps stay even and the last card ends
    // flush with the right edge.
    const double pitch = static_cast<double>(width + gap) / columns;
    const int left = static_cast<int>(std::lround(column * pitch));
    const int right = static_cast<int>(std::lround((column + 1) * pitch)) - gap;
    return {left, line * rowPitch, right - left, cardHeight};
}

QRect ProductGridView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    return cardRect(index.row(), viewport()->width());
}

QModelIndex ProductGridView::indexAt(const QPoint& point) const {
    if (model() == nullptr || point.x() < 0 || point.y() < 0) {
        return {};
    }
    const int width = viewport()->width();
    const int line = point.y() / rowPitch;
    const int columns = columnsFor(width);
    const double pitch = static_cast<double>(width + gap) / columns;
    const int column = qMin(columns - 1, static_cast<int>(point.x() / pitch));
    const int row = line * columns + column;
    if (row >= rowCount() || !cardRect(row, width).contains(point)) {
        return {};
    }
    return model()->index(row, 0, rootIndex());
}

void ProductGridView::scrollTo(const QModelIndex& index, ScrollHint) {
    // The screen scrolls, not the grid: bring the card into the nearest scroll area's view.
    const QRect rect = visualRect(index);
    if (rect.isEmpty()) {
        return;
    }
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w); area != nullptr && area->widget() != nullptr) {
            const QPoint centre = viewport()->mapTo(area->widget(), rect.center());
            area->ensureVisible(centre.x(), centre.y(), rect.width() / 2 + gap, rect.height() / 2 + gap);
            return;
        }
    }
}

QModelIndex ProductGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int rows = rowCount();
    if (rows == 0) {
        return {};
    }
    const int columns = this->columns();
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
        row = row >= columns ? row - columns : row;
        break;
    case MoveDown:
        row = row + columns < rows ? row + columns : row;
        break;
    case MovePageUp:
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
    const int width = viewport()->width();
    const int columns = columnsFor(width);
    const QRect exposed = event->rect();
    // Only the card lines that meet the exposed area are painted.
    const int firstLine = qMax(0, exposed.top() / rowPitch);
    const int lastLine = exposed.bottom() / rowPitch;
    const QModelIndex current = currentIndex();
    const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
    for (int line = firstLine; line <= lastLine; ++line) {
        for (int column = 0; column < columns; ++column) {
            const int row = line * columns + column;
            if (row >= rows) {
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
            if (hasFocus() && index == current) {
                option.state |= QStyle::State_HasFocus;
            }
            itemDelegate()->paint(&painter, option, index);
        }
    }
}

void ProductGridView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    refreshHeight();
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

void ProductGridView::updateGeometries() {
    QAbstractItemView::updateGeometries();
    refreshHeight();
}

void ProductGridView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    refreshHeight();
}

void ProductGridView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    QTimer::singleShot(0, this, &ProductGridView::refreshHeight);
}

void ProductGridView::reset() {
    QAbstractItemView::reset();
    refreshHeight();
    viewport()->update();
}

void ProductGridView::refreshHeight() {
    // The grid is as tall as its rows; the width comes from the layout, so setting the height
    // here never feeds back into the width.
    const int height = contentHeightFor(width() > 0 ? viewport()->width() : maxCardWidth);
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
    }
}

QSize ProductGridView::sizeHint() const {
    return {maxCardWidth * 3 + gap * 2, contentHeightFor(viewport()->width())};
}

QSize ProductGridView::minimumSizeHint() const {
    return {160, 0};
}

} // namespace tallymed
