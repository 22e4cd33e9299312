// The dashboard figures, the getting-started flags, the sales listings and the sales chart.
#include "reports_store.h"

#include "../models/report_records.h"
#include "../models/row_reader.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "reports_sql.h"
#include "setup_store.h"
#include "stock_store.h"

#include <unordered_map>

namespace tallymed {

namespace {

// Stored timestamps compare as text, so a day is the text window [midnight, midnight + 24 h).
struct TextWindow {
    std::string start;
    std::string end;
};

// Both bounds are local midnights written as stored timestamps, and the end is the midnight after
// lastDay. So windowFrom(d, d) covers the single day d, and windowFrom(first, today) covers every
// day from first through today.
TextWindow windowFrom(const DateTime& firstDay, const DateTime& lastDay) {
    return TextWindow{formatTimestamp(fromLocal(firstDay.dateOnly())),
                      formatTimestamp(fromLocal(lastDay.dateOnly()) + std::chrono::seconds{86400})};
}

// Converts the rows in query order; an empty result gives an empty list.
std::vector<SaleSummary> summaries(const std::vector<Row>& rows) {
    std::vector<SaleSummary> sales;
    sales.reserve(rows.size());
    for (const auto& row : rows) {
        sales.push_back(SaleSummary::fromMap(row));
    }
    return sales;
}

} // namespace

// The low-stock figure is the number of rows StockStore lists. The expiring figure counts batches
// dated from today up to StockStore's expiring-soon end date. Both counts are then passed to the
// overload below.
DashboardMetrics ReportsStore::loadDashboardMetrics(const std::string& pharmacyId) {
    database();
    return loadDashboardMetrics(pharmacyId, static_cast<std::int64_t>(m_stock.lowStockRows(pharmacyId).size()),
                                firstInt(query(reports_sql::expiringBatchCount, {pharmacyId, m_stock.todayIsoDate(),
                                                                                 m_stock.expiringSoonEndIsoDate()})));
}

// Reads the day's sales and refunds for the current local day. The two stock counts are copied in
// unchanged from the arguments.
DashboardMetrics ReportsStore::loadDashboardMetrics(const std::string& pharmacyId, std::int64_t lowStockCount,
                                                    std::int64_t expiringSoonCount) {
    database();
    const DateTime today = toLocal(now()).dateOnly();
    const TextWindow day = windowFrom(today, today);

    DashboardMetrics metrics;
    const auto sales = query(reports_sql::salesTotalInWindow, {pharmacyId, day.start, day.end});
    // With no row, the total and count keep their DashboardMetrics defaults; a missing column
    // reads as 0.
    if (!sales.empty()) {
        metrics.todaySalesTotal = read::real(sales.front(), "total", 0.0);
        metrics.todaySalesCount = read::integer(sales.front(), "count", 0);
    }
    // The day's takings are net of what was paid back today.
    const auto refunds = query(reports_sql::refundsTotalInWindow, {pharmacyId, day.start, day.end});
    if (!refunds.empty()) {
        // Refunds are subtracted even when no sales row came back. For example, 40.00 of sales and
        // 12.50 refunded shows 27.50.
        metrics.todaySalesTotal -= read::real(refunds.front(), "total", 0.0);
    }
    metrics.activeProductCount = firstInt(query(reports_sql::activeProductCount, {pharmacyId}));
    metrics.lowStockCount = lowStockCount;
    metrics.expiringSoonCount = expiringSoonCount;
    return metrics;
}

// The four stock and sales flags come from one row, checked against today's date; with no row they
// keep their defaults. The walkthrough flag always comes from SetupStore.
OnboardingStatus ReportsStore::loadOnboardingStatus(const std::string& pharmacyId) {
    database();
    const auto rows = query(reports_sql::onboardingFlags, {pharmacyId, m_stock.todayIsoDate()});
    OnboardingStatus status;
    if (!rows.empty()) {
        status.hasSuppliers = read::flag(rows.front(), "has_suppliers");
        status.hasProducts = read::flag(rows.front(), "has_products");
        status.hasSellableStock = read::flag(rows.front(), "has_sellable_stock");
        status.hasSales = read::flag(rows.front(), "has_sales");
    }
    status.walkthroughComplete = m_setup.isWalkthroughComplete();
    return status;
}

// Without a limit, every sale from offset onward is returned; offset is bound as given.
std::vector<SaleSummary> ReportsStore::listSales(const std::string& pharmacyId, std::optional<std::int64_t> limit,
                                                 std::int64_t offset) {
    database();
    // SQLite reads a negative limit as "no limit".
    return summaries(query(reports_sql::salesPage, {pharmacyId, limit.value_or(-1), offset}));
}

// Pages by position instead of by offset. It reads the stored sale_date and sale_row of the sale
// named by afterSaleId, then binds the date twice and the row number once to fetch the next limit
// sales.
std::vector<SaleSummary> ReportsStore::listSalesAfter(const std::string& pharmacyId, const std::string& afterSaleId,
                                                      std::int64_t limit) {
    database();
    // The cursor is the stored text itself: a date parsed and written again might not compare
    // equal to what another workstation stored.
    const auto cursor = query(reports_sql::saleCursor, {afterSaleId, pharmacyId});
    // No row for this id and pharmacy is an error, not an empty page.
    if (cursor.empty()) {
        throw StateError("Sale not found.");
    }
    const std::string saleDate = read::requiredText(cursor.front(), "sale_date");
    const std::int64_t saleRow = read::integer(cursor.front(), "sale_row");
    return summaries(query(reports_sql::salesPageAfter, {pharmacyId, saleDate, saleDate, saleRow, limit}));
}

std::int64_t ReportsStore::countCompletedSales(const std::string& pharmacyId) {
    database();
    return firstInt(query(reports_sql::completedSaleCount, {pharmacyId}));
}

// The first recentSalesLimit (10) sales, from offset 0.
std::vector<SaleSummary> ReportsStore::listRecentSales(const std::string& pharmacyId) {
    return listSales(pharmacyId, recentSalesLimit, 0);
}

// Today is the current local day, from midnight up to the next midnight.
std::vector<SaleSummary> ReportsStore::listTodaySales(const std::string& pharmacyId) {
    database();
    const DateTime today = toLocal(now()).dateOnly();
    const TextWindow day = windowFrom(today, today);
    return summaries(query(reports_sql::salesInWindow, {pharmacyId, day.start, day.end}));
}

// Builds one zeroed slot per day so that days without sales still appear with 0. Each query row is
// then placed in its slot by its ISO date text.
std::vector<DailySalesTotal> ReportsStore::loadDailySalesTotals(const std::string& pharmacyId) {
    database();
    const DateTime today = toLocal(now()).dateOnly();
    // 1 - 14 = -13: if today is the 14th, first is the 1st, and the series runs from the 1st
    // through the 14th.
    const DateTime first = addDays(today, 1 - dailySalesDays);

    std::vector<DailySalesTotal> days;
    days.reserve(dailySalesDays);
    std::unordered_map<std::string, std::size_t> indexByDate;
    for (int i = 0; i < dailySalesDays; ++i) {
        const DateTime day = addDays(first, i);
        // The index is recorded before push_back, so it equals the new slot's position.
        indexByDate.emplace(formatIsoDate(day), days.size());
        days.push_back(DailySalesTotal{day, 0.0, 0});
    }

    const TextWindow window = windowFrom(first, today);
    for (const auto& row : query(reports_sql::salesTotalsByDay, {pharmacyId, window.start, window.end})) {
        // The query's day text must match formatIsoDate's form exactly; a row with any other text
        // is skipped.
        const auto it = indexByDate.find(read::requiredText(row, "day"));
        if (it == indexByDate.end()) {
            continue;
        }
        days[it->second].total = read::real(row, "total", 0.0);
        days[it->second].salesCount = read::integer(row, "count", 0);
    }
    // Refunds are applied after the sales totals, so a day with refunds but no sales goes below 0.
    for (const auto& row : query(reports_sql::refundsTotalsByDay, {pharmacyId, window.start, window.end})) {
        const auto it = indexByDate.find(read::requiredText(row, "day"));
        if (it != indexByDate.end()) {
            days[it->second].total -= read::real(row, "total", 0.0);
        }
    }
    return days;
}

} // namespace tallymed
