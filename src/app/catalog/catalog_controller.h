#pragma once

#include "app/common/controller_context.h"
#include "app/common/workspace_change.h"

#include "core/models/entities.h"
#include "core/util/dates.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tallymed {

// Catalog and stock: products, suppliers, stock receipts, and the lists drawn from them
// (products with stock, inventory batches, low-stock and expiring-soon alerts).
class CatalogController {
public:
    explicit CatalogController(ControllerContext context) : m_ctx(context) {}

    // ---- Operations (guards documented on AppState) ----
    void addProduct(const ProductInput& input);
    void updateProduct(const ProductInput& input, const std::string& productId, bool repriceStock = false);
    void addSupplier(const SupplierInput& input);
    void receiveStock(const StockReceiptInput& input);

    // ---- Lists ----
    const std::vector<Supplier>& suppliers() const { return m_suppliers; }
    const std::vector<ProductStock>& products() const { return m_products; }
    std::vector<ProductStock> activeProducts() const;
    bool hasSellableStock() const;
    std::int64_t expiredUnitsOnHand(const std::string& productId) const;
    const StockBatchList& inventory() const { return m_inventory; }
    const std::vector<StockAlert>& lowStock() const { return m_lowStock; }
    const std::vector<StockAlert>& expiringSoon() const { return m_expiringSoon; }

    // ---- Reloads, called by the front in the documented order ----

    // Suppliers, products, inventory; each replaces its list as soon as it is read.
    void load(const std::string& pharmacyId);
    // The two alert lists from the loaded lists, not yet in place (the dashboard figures count
    // them first).
    struct Alerts {
        std::vector<StockAlert> lowStock;
        std::vector<StockAlert> expiringSoon;
        // The records behind each alert, aligned with the lists, so that one product or batch can
        // later be taken out or put in its place.
        std::vector<ProductStock> lowStockProducts;
        std::vector<StockBatchView> expiringBatches;
    };
    Alerts computeAlerts() const;
    void setAlerts(Alerts alerts);
    // The day the lists were computed for: after midnight batches expire that no write touched.
    const DateTime& workspaceDay() const { return m_workspaceDay; }

    // Puts what `written` touched in place in the loaded lists, alerts included, and says in
    // `change` what moved. False when only the full reload will do; the lists may then be part
    // way changed.
    bool applyWrite(const std::string& pharmacyId, const WrittenRecords& written, WorkspaceChange& change);

    // Empties every list (sign-out).
    void clear();

private:
    void updateLowStock(const ProductStock& product, WorkspaceChange& change);
    void updateExpiring(const StockBatchView& batch, WorkspaceChange& change);

    ControllerContext m_ctx;
    std::vector<Supplier> m_suppliers;
    std::vector<ProductStock> m_products;
    // Product id to place in m_products, built on the first write after a reload and kept in step
    // with each product put in between (a scan of 20 000 products per sold line cost more than the
    // sale's own transaction).
    std::unordered_map<std::string, std::size_t> m_productPositions;
    StockBatchList m_inventory;
    // Batch id to place in m_inventory counted from the back, so that a batch received at the
    // front moves no other entry; built on the first sale after a full reload.
    std::unordered_map<std::string, std::size_t> m_inventoryPositions;
    DateTime m_workspaceDay;
    // The window of the expiring-soon list, read with the lists.
    DateTime m_expiryFirstDay;
    DateTime m_expiryLastDay;
    std::vector<StockAlert> m_lowStock;
    std::vector<ProductStock> m_lowStockProducts;
    std::vector<StockAlert> m_expiringSoon;
    std::vector<StockBatchView> m_expiringBatches;
};

} // namespace tallymed
