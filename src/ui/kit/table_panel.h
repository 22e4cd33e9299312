#pragma once

#include <QFrame>
#include <QHash>
#include <QList>

class QAbstractItemModel;
class QTableView;

namespace tallymed {

// A data table on a white card with 12 px rounded corners and no inner spacing; the table is
// clipped to the corners. Columns share the table width by their weights (equal unless set);
// the table is never narrower than its minimum width, and when the panel is narrower it scrolls
// horizontally. Headings sit on the window background in small bold muted text; rows are 56 high
// unless the screen sets another height (the screens keep to 56-68).
class TablePanel : public QFrame {
    Q_OBJECT

public:
    explicit TablePanel(QAbstractItemModel* model = nullptr, int minimumTableWidth = 720, QWidget* parent = nullptr);

    QTableView* tableView() const { return m_table; }
    // Shows `model` (not owned) in the table.
    void setModel(QAbstractItemModel* model);
    void setMinimumTableWidth(int width);
    int minimumTableWidth() const { return m_minimumTableWidth; }
    // Relative widths of the columns, by column; columns without a weight count as 1.
    void setColumnWeights(const QList<int>& weights);
    // A column that holds values of one known width (dates, amounts, pills) keeps `width`; the
    // weighted columns share what is left, so a name gets the room the fixed values do not need.
    void setFixedColumnWidth(int column, int width);
    void setRowHeight(int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutColumns();
    void updateClip();

    QTableView* m_table;
    QWidget* m_border;
    int m_minimumTableWidth;
    QList<int> m_weights;
    QHash<int, int> m_fixedWidths;
};

} // namespace tallymed
