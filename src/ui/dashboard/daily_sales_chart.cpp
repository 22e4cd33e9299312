/*
 * Draws one bar per day of sales totals, with the last bar selected and a tooltip on hover. The
 * constructor builds the chart with its series, bar set and two axes and hands it to the view.
 * setTotals keeps a copy of the totals for the tooltip, refills the bars and day labels, and
 * rescales the amount axis with niceCeiling.
 */
#include "ui/dashboard/daily_sales_chart.h"

#include "core/models/report_records.h"
#include "core/util/money.h"
#include "ui/kit/theme.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QCursor>
#include <QGraphicsLayout>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace tallymed {

namespace {

// A ceiling for the amount axis that divides into four even, round steps.
double niceCeiling(double maximum) {
    // Zero, negative or no sales still give the axis a range of 0 to 100.
    if (maximum <= 0) {
        return 100;
    }
    const double rough = maximum / 4;
    // The largest power of ten not above a quarter of the maximum. For a maximum of 1234: rough
    // 308.5, magnitude 100; steps 100, 200 and 250 fall short, 500 fits, so the ceiling is 2000
    // with ticks every 500.
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double step : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (step * magnitude >= rough) {
            return step * magnitude * 4;
        }
    }
    return magnitude * 40;
}

} // namespace

DailySalesChart::DailySalesChart(QWidget* parent)
    : QChartView(parent), m_series(new QBarSeries), m_set(new QBarSet(QStringLiteral("Sales"))),
      m_days(new QBarCategoryAxis), m_amounts(new QValueAxis) {
    setObjectName(QStringLiteral("dailySalesChartView"));
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    // Transparent view, chart and plot backgrounds let the card behind the chart show through.
    setStyleSheet(QStringLiteral("background: transparent;"));

    auto* chart = new QChart;
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->hide();

    QColor wash = QColor::fromRgba(AppTheme::secondary);
    // Bars are a 28% wash of the secondary colour; the selected bar is drawn in full primary.
    wash.setAlphaF(0.28);
    m_set->setColor(wash);
    m_set->setBorderColor(Qt::transparent);
    m_set->setSelectedColor(QColor::fromRgba(AppTheme::primary));
    m_series->append(m_set);
    // Each bar takes 62% of its day's slot.
    m_series->setBarWidth(0.62);
    chart->addSeries(m_series);

    const QFont small = AppTheme::font(TextStyle::small);
    const QColor muted = QColor::fromRgba(AppTheme::muted);
    const QColor divider = QColor::fromRgba(AppTheme::divider);
    m_days->setLabelsFont(small);
    m_days->setLabelsColor(muted);
    m_days->setGridLineVisible(false);
    m_days->setLinePenColor(divider);
    m_amounts->setLabelsFont(small);
    m_amounts->setLabelsColor(muted);
    m_amounts->setGridLineColor(divider);
    m_amounts->setLineVisible(false);
    m_amounts->setLabelFormat(QStringLiteral("%.0f"));
    // Five ticks make the four intervals that niceCeiling divides evenly; whole-number labels stay
    // exact at those round steps.
    m_amounts->setTickCount(5);
    m_amounts->setMinorTickCount(0);
    chart->addAxis(m_days, Qt::AlignBottom);
    chart->addAxis(m_amounts, Qt::AlignLeft);
    // Each axis is added to the chart before the series is attached to it.
    m_series->attachAxis(m_days);
    m_series->attachAxis(m_amounts);
    // The view starts with a default chart of its own and gives it up, undeleted, to setChart.
    QChart* const initial = this->chart();
    setChart(chart);
    delete initial;

    // The hover signal carries the bar's index, which showTooltip looks up in m_totals.
    connect(m_set, &QBarSet::hovered, this, &DailySalesChart::showTooltip);
}

DailySalesChart::~DailySalesChart() = default;

void DailySalesChart::setTotals(const std::vector<DailySalesTotal>& totals) {
    m_totals = totals;
    if (m_highlighted >= 0) {
        // The old selection is cleared before the bars are removed, while that index still exists.
        m_set->deselectBar(m_highlighted);
    }
    m_set->remove(0, m_set->count());
    QStringList labels;
    double maximum = 0;
    for (const DailySalesTotal& day : totals) {
        m_set->append(day.total);
        // DD/MM: the short date without the year, which a two-week window never needs.
        labels << QString::fromStdString(formatShortDate(day.day)).left(5);
        maximum = std::max(maximum, day.total);
    }
    m_days->setCategories(labels);
    m_amounts->setRange(0, niceCeiling(maximum));
    // The last day is highlighted: 14 totals select index 13, and an empty list selects none.
    m_highlighted = totals.empty() ? -1 : static_cast<int>(totals.size()) - 1;
    if (m_highlighted >= 0) {
        m_set->selectBar(m_highlighted);
    }
}

void DailySalesChart::showTooltip(bool hovered, int index) {
    // Leaving a bar, or an index past the stored totals, hides the tooltip.
    if (!hovered || index < 0 || index >= static_cast<int>(m_totals.size())) {
        QToolTip::hideText();
        return;
    }
    const DailySalesTotal& day = m_totals[static_cast<std::size_t>(index)];
    // Shows the full short date, the money total and the count, as in "date · amount · 12 sales".
    QToolTip::showText(QCursor::pos(), QStringLiteral("%1 · %2 · %3 sales")
                                           .arg(QString::fromStdString(formatShortDate(day.day)),
                                                QString::fromStdString(formatMoney(day.total)))
                                           .arg(day.salesCount),
                       this);
}

} // namespace tallymed
