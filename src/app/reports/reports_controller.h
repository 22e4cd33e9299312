#pragma once

#include "app/common/controller_context.h"

#include "core/models/entities.h"
#include "core/models/report_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tallymed {

// The figures the dashboard and the getting-started checklist draw: today's totals, catalog
// counts, the checklist flags and the daily sales chart. Read-only: reports are read through the
// sales operations (`listSales`, `loadReceipt`).
class ReportsController {
public:
    explicit ReportsController(ControllerContext context) : m_ctx(context) {}

    const DashboardMetrics& dashboardMetrics() const { return m_dashboardMetrics; }
    const OnboardingStatus& onboardingStatus() const { return m_onboardingStatus; }
    // Completed sales per day for the last `AppDatabase::dailySalesDays` days, today last.
    const std::vector<DailySalesTotal>& dailySalesTotals() const { return m_dailySalesTotals; }

    // The dashboard figures (with the two alert counts the catalog computed), then the flags.
    void loadFigures(const std::string& pharmacyId, std::int64_t lowStockCount, std::int64_t expiringSoonCount);
    void loadChart(const std::string& pharmacyId);
    // After a catalog or stock write that sold nothing: the new alert counts and checklist flags;
    // the active product count is read again only when `productsChanged`.
    void applyCatalogWrite(const std::string& pharmacyId, std::int64_t lowStockCount, std::int64_t expiringSoonCount,
                           bool productsChanged);
    // After a sale of today: its total and count join today's figures and today's bar of the
    // chart, the alert counts and the checklist flags are taken again. False, changing nothing,
    // when the chart does not end today (then the figures must be loaded).
    bool applySale(const std::string& pharmacyId, const SaleSummary& sale, std::int64_t lowStockCount,
                   std::int64_t expiringSoonCount);

private:
    ControllerContext m_ctx;
    DashboardMetrics m_dashboardMetrics;
    OnboardingStatus m_onboardingStatus;
    std::vector<DailySalesTotal> m_dailySalesTotals;
};

} // namespace tallymed
