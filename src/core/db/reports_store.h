/*
 * Declares the reporting reads for one pharmacy id at a time: dashboard metrics, onboarding flags,
 * sales pages and the daily sales chart. The class keeps references to a StockStore and a
 * SetupStore for the low-stock list, the expiry dates and the walkthrough flag, so both stores
 * must outlive it.
 */
#pragma once

#include "../models/entities.h"
#include "store_unit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

struct DailySalesTotal;
class SetupStore;
class StockStore;

// The dashboard figures, the getting-started flags, the sales listings and the sales chart. SQL
// in reports_sql.h. The contracts are on the AppDatabase members of the same names.
class ReportsStore : public StoreUnit {
public:
    // Page size of listRecentSales, which is always its first page.
    static constexpr std::int64_t recentSalesLimit = 10;
    // Length of the loadDailySalesTotals series, whose last entry is today.
    static constexpr int dailySalesDays = 14;

    ReportsStore(StoreConnection& connection, StockStore& stock, SetupStore& setup)
        : StoreUnit(connection), m_stock(stock), m_setup(setup) {}

    DashboardMetrics loadDashboardMetrics(const std::string& pharmacyId);
    DashboardMetrics loadDashboardMetrics(const std::string& pharmacyId, std::int64_t lowStockCount,
                                          std::int64_t expiringSoonCount);
    OnboardingStatus loadOnboardingStatus(const std::string& pharmacyId);
    std::vector<SaleSummary> listSales(const std::string& pharmacyId, std::optional<std::int64_t> limit,
                                       std::int64_t offset);
    std::vector<SaleSummary> listSalesAfter(const std::string& pharmacyId, const std::string& afterSaleId,
                                            std::int64_t limit);
    std::int64_t countCompletedSales(const std::string& pharmacyId);
    std::vector<SaleSummary> listRecentSales(const std::string& pharmacyId);
    std::vector<SaleSummary> listTodaySales(const std::string& pharmacyId);
    std::vector<DailySalesTotal> loadDailySalesTotals(const std::string& pharmacyId);

private:
    // Held by reference, not owned: the stores passed to the constructor must stay alive as long
    // as this object.
    StockStore& m_stock;
    SetupStore& m_setup;
};

} // namespace tallymed
