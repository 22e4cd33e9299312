#include "reports_controller.h"

namespace tallymed {

void ReportsController::loadFigures(const std::string& pharmacyId, std::int64_t lowStockCount,
                                    std::int64_t expiringSoonCount) {
    m_dashboardMetrics = m_ctx.database.loadDashboardMetrics(pharmacyId, lowStockCount, expiringSoonCount);
    m_onboardingStatus = m_ctx.database.loadOnboardingStatus(pharmacyId);
}

void ReportsController::applyCatalogWrite(const std::string& pharmacyId, std::int64_t lowStockCount,
                                          std::int64_t expiringSoonCount, bool productsChanged) {
    if (productsChanged) {
        loadFigures(pharmacyId, lowStockCount, expiringSoonCount);
        return;
    }
    m_dashboardMetrics.lowStockCount = lowStockCount;
    m_dashboardMetrics.expiringSoonCount = expiringSoonCount;
    m_onboardingStatus = m_ctx.database.loadOnboardingStatus(pharmacyId);
}

bool ReportsController::applySale(const std::string& pharmacyId, const SaleSummary& sale, std::int64_t lowStockCount,
                                  std::int64_t expiringSoonCount) {
    if (m_dailySalesTotals.empty() || m_dailySalesTotals.back().day != sale.saleDate.dateOnly()) {
        return false;
    }
    // Added rather than summed again over the day: the same figures as the store's sums for the
    // amounts a till takes, at the cost of one addition instead of two passes over the day.
    m_dailySalesTotals.back().total += sale.total;
    ++m_dailySalesTotals.back().salesCount;
    m_dashboardMetrics.todaySalesTotal += sale.total;
    ++m_dashboardMetrics.todaySalesCount;
    m_dashboardMetrics.lowStockCount = lowStockCount;
    m_dashboardMetrics.expiringSoonCount = expiringSoonCount;
    m_onboardingStatus = m_ctx.database.loadOnboardingStatus(pharmacyId);
    return true;
}

void ReportsController::loadChart(const std::string& pharmacyId) {
    m_dailySalesTotals = m_ctx.database.loadDailySalesTotals(pharmacyId);
}

} // namespace tallymed
