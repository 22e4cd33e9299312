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
    // Products and inventory grow with the catalog and with years of receipts (sold-out batches
    // stay listed), and the first screen after sign-in shows neither: they are read on first use
    // (`ensureLoaded`), which the front also asks for once the dashboard is on screen.
    const std::vector<Supplier>& suppliers() const { return m_suppliers; }
    const std::vector<ProductStock>& products() const {
        ensureLoaded();
        return m_products;
    }
    std::vector<ProductStock> activeProducts() const;
    bool hasSellableStock() const;
    std::int64_t expiredUnitsOnHand(const std::string& productId) const;
    const StockBatchList& inventory() const {
        ensureLoaded();
        return m_inventory;
    }
    const std::vector<StockAlert>& lowStock() const { return m_lowStock; }
    const std::vector<StockAlert>& expiringSoon() const { return m_expiringSoon; }
    // Whether products and inventory are in memory for the workspace loaded last.
    bool listsLoaded() const { return m_listsLoaded; }
    // Reads products and inventory when they are not in memory, and puts the alert lists drawn
    // from them in place of the store's (the same lists, now aligned with their records). A
    // failed read leaves them unread, with the reload failure noted.
    void ensureLoaded() const;

    // ---- Reloads, called by the front in the documented order ----

    // Suppliers and the expiry window now; products and inventory are dropped, to be read on
    // first use.
    void load(const std::string& pharmacyId);
    // The two alert lists, not yet in place (the dashboard figures count them first): from the
    // loaded lists, or from the store's own queries while those are unread.
    struct Alerts {
        std::vector<StockAlert> lowStock;
        std::vector<StockAlert> expiringSoon;
        // The records behind each alert, aligned with the lists, so that one product or batch can
        // later be taken out or put in its place.
        std::vector<ProductStock> lowStockProducts;
        std::vector<StockBatchView> expiringBatches;
    };
    Alerts computeAlerts() const;
    void setAlerts(Alerts alerts) const;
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
    // The lists below are read on first use from const accessors, hence mutable.
    std::string m_pharmacyId;
    mutable bool m_listsLoaded = false;
    mutable std::vector<ProductStock> m_products;
    // Product id to place in m_products, built on the first write after a reload and kept in step
    // with each product put in between (a scan of 20 000 products per sold line cost more than the
    // sale's own transaction).
    mutable std::unordered_map<std::string, std::size_t> m_productPositions;
    mutable StockBatchList m_inventory;
    // Batch id to place in m_inventory counted from the back, so that a batch received at the
    // front moves no other entry; built on the first sale after a full reload.
    mutable std::unordered_map<std::string, std::size_t> m_inventoryPositions;
    DateTime m_workspaceDay;
    // The window of the expiring-soon list, read with the lists.
    DateTime m_expiryFirstDay;
    DateTime m_expiryLastDay;
    mutable std::vector<StockAlert> m_lowStock;
    mutable std::vector<ProductStock> m_lowStockProducts;
    mutable std::vector<StockAlert> m_expiringSoon;
    mutable std::vector<StockBatchView> m_expiringBatches;
};

} // namespace tallymed
