/*
 * Declares the stock area's unit, which receives stock into batches and reads views derived from
 * those batches: per-product stock, single batches, batch quantities, and low-stock and
 * expiring-soon alerts. It works through the connection it inherits from StoreUnit. The static
 * members take values already loaded and have no instance, so they reach no connection.
 */
#pragma once

#include "../models/entities.h"
#include "store_unit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallymed {

// Receiving and the stock views derived from the batches. SQL in stock_sql.h. The contracts are
// on the AppDatabase members of the same names.
class StockStore : public StoreUnit {
public:
    // A compile-time constant that can be read without an instance: StockStore::expiringSoonDays.
    static constexpr int expiringSoonDays = 90;

    using StoreUnit::StoreUnit;

    std::string receiveStock(const std::string& userId, const StockReceiptInput& input, const std::string& pharmacyId);

    std::vector<ProductStock> listProductsWithStock(const std::string& pharmacyId);
    std::vector<ProductStock> listProductsWithStock(const std::string& pharmacyId,
                                                    const std::vector<std::string>& productIds);
    std::optional<StockBatchView> loadInventoryBatch(const std::string& pharmacyId, const std::string& batchId);
    // Two-argument bool comparators, the shape std::sort takes for ordering the lists below.
    static bool productsInListOrder(const ProductStock& a, const ProductStock& b);
    static bool batchesInListOrder(const StockBatchView& a, const StockBatchView& b);
    std::vector<std::pair<std::string, std::int64_t>> listBatchQuantities(const std::string& pharmacyId,
                                                                          const std::vector<std::string>& productIds);
    std::vector<StockBatchView> listInventoryBatches(const std::string& pharmacyId);

    std::vector<Row> lowStockRows(const std::string& pharmacyId);
    std::vector<StockAlert> listLowStock(const std::string& pharmacyId);
    std::vector<StockAlert> listExpiringSoon(const std::string& pharmacyId);
    // Static, so these build alerts from values the caller already holds, and the caller supplies
    // the date bounds.
    static std::vector<StockAlert> lowStockFrom(const std::vector<ProductStock>& products);
    static std::vector<StockAlert> expiringSoonFrom(const std::vector<StockBatchView>& batches,
                                                    const DateTime& firstDay, const DateTime& lastDay);

    std::string todayIsoDate() const;
    std::string expiringSoonEndIsoDate() const;
    std::int64_t expiredUnitsOnHand(const std::string& pharmacyId, const std::string& productId);
};

} // namespace tallymed
