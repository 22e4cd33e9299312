#pragma once

#include <QAbstractItemView>

namespace tallymed {

// The register's product grid: cards at most 270 wide and exactly 212 high, 12 apart both ways,
// as many per row as fit, stretched to fill the row. It is a view over a model, painting only the
// cards inside the exposed area through its delegate, so 20 000 products cost no more than 20.
// It scrolls its own cards vertically inside the height its pane gives it, so the rest of the
// register (the cart, the pay button, the receipt) stays in view however long the list is. Every tap (a press and
// release on one card) emits cardTapped, quick ones too: the second press of what the system calls a double-click is a
// tap like the first. Return, Enter or Space on the current card emits it as well.
class ProductGridView : public QAbstractItemView {
    Q_OBJECT

public:
    explicit ProductGridView(QWidget* parent = nullptr);

    // Columns and card width for a given width of the view.
    static int columnsFor(int width);
    int columns() const { return columnsAt(viewport()->width()); }
    // Search results show as a list: one row per product, full width, so look-alikes stand one
    // under the other with what tells them apart, and many more fit than cards do.
    void setListMode(bool list);
    bool isListMode() const { return m_listMode; }
    // The height all rows take at `width`.
    int contentHeightFor(int width) const;
    // How far the cards are scrolled, in pixels from the top of the first row.
    int scrollOffset() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void cardTapped(const QModelIndex& index);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return scrollOffset(); }
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void updateGeometries() override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    int rowCount() const;
    int linePitch() const;
    int columnsAt(int width) const;
    QRect cardRect(int row, int width) const;
    void refreshScrollRange();

    QPersistentModelIndex m_pressed;
    bool m_listMode = false;
};

} // namespace tallymed
