#pragma once

#include <QChartView>

#include <vector>

class QBarCategoryAxis;
class QBarSeries;
class QBarSet;
class QValueAxis;

namespace tallymed {

// Forward-declared: moc cannot parse the standard headers the record pulls in.
struct DailySalesTotal;

// The dashboard's bar chart of completed sales per day: one bar per day of the given totals
// (oldest left, today right), days without sales at zero, the last day (today) in the primary
// colour and the others in a light wash of the secondary colour. No legend; hovering a bar shows
// its date, total and sale count.
class DailySalesChart : public QChartView {
    Q_OBJECT

public:
    explicit DailySalesChart(QWidget* parent = nullptr);
    ~DailySalesChart() override;

    void setTotals(const std::vector<DailySalesTotal>& totals);
    QBarSet* barSet() const { return m_set; }
    QBarCategoryAxis* dayAxis() const { return m_days; }
    QValueAxis* amountAxis() const { return m_amounts; }
    // The index of the highlighted bar (today), or -1 without data.
    int highlightedBar() const { return m_highlighted; }

private:
    void showTooltip(bool hovered, int index);

    std::vector<DailySalesTotal> m_totals;
    QBarSeries* m_series;
    QBarSet* m_set;
    QBarCategoryAxis* m_days;
    QValueAxis* m_amounts;
    int m_highlighted = -1;
};

} // namespace tallymed
