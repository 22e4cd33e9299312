/*
 * Carries out catalog and stock writes and keeps in memory the product, inventory and alert lists
 * drawn from the store. Each write checks the pharmacy and a permission (and the user where the
 * store records who acted), runs in a transaction, and hands `afterCommit` a cloud-dirty mark and
 * a refresh naming the records written. `load` resets the lists, and `ensureLoaded` reads products
 * and inventory on first use and derives both alert lists from them. `applyWrite` then patches
 * those lists and their aligned alert lists in place, using id-to-position maps, or returns false
 * when only a full reload will do.
 */
#include "catalog_controller.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"

#include <algorithm>
#include <iterator>

namespace tallymed {

namespace {

// A batch counts toward expiring-soon only with exactly this status text.
const char* const activeStatus = "active";

// The alert rules, as the store's own lists apply them (the tests hold the loaded lists to the
// store's queries).
bool isLowStock(const ProductStock& stock) {
    const Product& p = stock.product;
    // A reorder level of 0 or below never alerts; with level 10, on hand 9 alerts and on hand 10
    // does not.
    return p.isActive && p.reorderLevel > 0 && stock.onHand < p.reorderLevel;
}

StockAlert lowStockAlert(const ProductStock& stock) {
    return StockAlert{stock.product.name, stock.onHand, stock.product.reorderLevel, std::nullopt, std::nullopt};
}

bool isExpiringSoon(const StockBatchView& batch, const DateTime& firstDay, const DateTime& lastDay) {
    // Both window ends are inclusive, and a batch with no expiry date or nothing remaining never
    // counts.
    return batch.status == activeStatus && batch.quantityRemaining > 0 && batch.expiryDate &&
           *batch.expiryDate >= firstDay && *batch.expiryDate <= lastDay;
}

StockAlert expiringAlert(const StockBatchView& batch) {
    // Batch alerts carry 0 in the reorder-level slot and add the batch number and expiry date.
    return StockAlert{batch.productName, batch.quantityRemaining, 0, batch.batchNumber, batch.expiryDate};
}

// Compares two texts as SQLite's NOCASE collation does: ASCII letters without case, every other
// byte as it is, a common prefix shorter first.
int compareNocase(const std::string& a, const std::string& b) {
    // Only A to Z is folded, so bytes outside ASCII, such as UTF-8 accented letters, compare raw.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(fold(a[i]));
        const auto y = static_cast<unsigned char>(fold(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // For example, "abc" against "ABCd" matches on three folded bytes, so the shorter gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The expiring-soon order: expiry date, product name without regard to case, batch id.
bool expiringInListOrder(const StockBatchView& a, const StockBatchView& b) {
    // The dates are dereferenced unchecked: only batches that passed `isExpiringSoon`, which needs
    // a date, are ordered with this.
    if (*a.expiryDate != *b.expiryDate) {
        return *a.expiryDate < *b.expiryDate;
    }
    if (const int c = compareNocase(a.productName, b.productName); c != 0) {
        return c < 0;
    }
    // The batch id as last key makes the order total, so `upper_bound` insertions land in one
    // defined place.
    return a.id < b.id;
}

DateTime parseDay(const std::string& isoDate) {
    const auto parsed = parseTimestamp(isoDate);
    if (!parsed) {
        // An unreadable window date from the store stops `load` with this error.
        throw FormatError("Bad window date " + isoDate + ".");
    }
    return *parsed;
}

} // namespace

// ---- Operations ----

void CatalogController::addProduct(const ProductInput& input) {
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    m_ctx.runner.requirePermission(AppPermission::productsManage);
    m_ctx.runner.run([&] {
        // The store returns the new id, so the refresh names exactly the product just inserted.
        const std::string productId = m_ctx.database.addProduct(input, pharmacyId);
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            m_ctx.host.refreshAfter(WrittenRecords{.productIds = {productId}});
        });
    });
}

void CatalogController::updateProduct(const ProductInput& input, const std::string& productId, bool repriceStock) {
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    // A user is required only when stock is repriced, since only that store call takes a user id.
    const std::string userId = repriceStock ? m_ctx.runner.requireUser().id : std::string();
    m_ctx.runner.requirePermission(AppPermission::productsManage);
    m_ctx.runner.run([&] {
        if (repriceStock) {
            m_ctx.database.updateProductAndRepriceStock(userId, input, pharmacyId, productId);
        } else {
            m_ctx.database.updateProduct(input, pharmacyId, productId);
        }
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            m_ctx.host.refreshAfter(WrittenRecords{.productIds = {productId}});
        });
    });
}

void CatalogController::addSupplier(const SupplierInput& input) {
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    m_ctx.runner.requirePermission(AppPermission::suppliersManage);
    m_ctx.runner.run([&] {
        m_ctx.database.addSupplier(input, pharmacyId);
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            m_ctx.host.refreshAfter(WrittenRecords{.suppliersChanged = true});
        });
    });
}

void CatalogController::receiveStock(const StockReceiptInput& input) {
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    // The store records the receiving user with the batch.
    const std::string userId = m_ctx.runner.requireUser().id;
    m_ctx.runner.requirePermission(AppPermission::inventoryReceive);
    m_ctx.runner.run([&] {
        const std::string batchId = m_ctx.database.receiveStock(userId, input, pharmacyId);
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            // Both the product, whose on-hand figure changes, and the new batch are named, so
            // `applyWrite` can update the product and insert the batch.
            m_ctx.host.refreshAfter(WrittenRecords{.productIds = {input.productId}, .receivedBatchId = batchId});
        });
    });
}

// ---- Lists ----

std::vector<ProductStock> CatalogController::activeProducts() const {
    ensureLoaded();
    std::vector<ProductStock> active;
    // A filtered copy in the loaded order; inactive products are left out.
    std::copy_if(m_products.begin(), m_products.end(), std::back_inserter(active),
                 [](const ProductStock& p) { return p.product.isActive; });
    return active;
}

bool CatalogController::hasSellableStock() const {
    ensureLoaded();
    // Sellable means active with more than zero on hand.
    return std::any_of(m_products.begin(), m_products.end(),
                       [](const ProductStock& p) { return p.product.isActive && p.onHand > 0; });
}

std::int64_t CatalogController::expiredUnitsOnHand(const std::string& productId) const {
    // Read from the store on each call, not from the loaded lists.
    return m_ctx.database.expiredUnitsOnHand(m_ctx.runner.requirePharmacyId(), productId);
}

void CatalogController::load(const std::string& pharmacyId) {
    // Marked unread first, so the next `products()` or `inventory()` reads again for the new
    // pharmacy.
    m_listsLoaded = false;
    m_pharmacyId = pharmacyId;
    m_products = {};
    m_productPositions.clear();
    m_inventory = {};
    m_inventoryPositions.clear();
    m_suppliers = m_ctx.database.listSuppliers(pharmacyId);
    m_workspaceDay = toLocal(m_ctx.clock.get().now()).dateOnly();
    // The window comes from the store's own dates, so the in-memory rule selects what the store's
    // query would.
    m_expiryFirstDay = parseDay(m_ctx.database.todayIsoDate());
    m_expiryLastDay = parseDay(m_ctx.database.expiringSoonEndIsoDate());
}

void CatalogController::ensureLoaded() const {
    // Nothing is read before a `load` or after `clear`, when the pharmacy id is empty.
    if (m_listsLoaded || m_pharmacyId.empty()) {
        return;
    }
    try {
        m_products = m_ctx.database.listProductsWithStock(m_pharmacyId);
        m_productPositions.clear();
        std::vector<StockBatchView> batches = m_ctx.database.listInventoryBatches(m_pharmacyId);
        m_inventory.assign(std::make_move_iterator(batches.begin()), std::make_move_iterator(batches.end()));
        m_inventoryPositions.clear();
        // Set before `computeAlerts`, which then derives the alerts from the loaded lists instead
        // of querying the store.
        m_listsLoaded = true;
        // The store's alert lists carry no records to put a later write in its place.
        setAlerts(computeAlerts());
    } catch (...) {
        // The lists stay empty and unread, so the next access tries again; the alert lists keep
        // what they held.
        m_products = {};
        m_inventory = {};
        m_listsLoaded = false;
        m_ctx.runner.noteReloadFailure("The product and stock lists could not be loaded.", std::current_exception());
    }
}

CatalogController::Alerts CatalogController::computeAlerts() const {
    Alerts alerts;
    if (!m_listsLoaded) {
        // Here the record lists stay empty, but `applyWrite` returns at once while the lists are
        // unread, so they are never looked up.
        alerts.lowStock = m_ctx.database.listLowStock(m_pharmacyId);
        alerts.expiringSoon = m_ctx.database.listExpiringSoon(m_pharmacyId);
        return alerts;
    }
    // `m_products` is already in list order, so the low-stock list needs no sort.
    for (const ProductStock& p : m_products) {
        if (isLowStock(p)) {
            alerts.lowStock.push_back(lowStockAlert(p));
            alerts.lowStockProducts.push_back(p);
        }
    }
    for (const StockBatchView& batch : m_inventory) {
        if (isExpiringSoon(batch, m_expiryFirstDay, m_expiryLastDay)) {
            alerts.expiringBatches.push_back(batch);
        }
    }
    // The batches come in inventory order and are sorted into expiring-list order before their
    // alerts are built.
    std::sort(alerts.expiringBatches.begin(), alerts.expiringBatches.end(), expiringInListOrder);
    alerts.expiringSoon.reserve(alerts.expiringBatches.size());
    for (const StockBatchView& batch : alerts.expiringBatches) {
        alerts.expiringSoon.push_back(expiringAlert(batch));
    }
    return alerts;
}

void CatalogController::setAlerts(Alerts alerts) const {
    // All four move together, keeping each alert list aligned index by index with its record list.
    m_lowStock = std::move(alerts.lowStock);
    m_lowStockProducts = std::move(alerts.lowStockProducts);
    m_expiringSoon = std::move(alerts.expiringSoon);
    m_expiringBatches = std::move(alerts.expiringBatches);
}

void CatalogController::clear() {
    // After this `ensureLoaded` reads nothing until the next `load`, as the pharmacy id is empty.
    m_listsLoaded = false;
    m_pharmacyId.clear();
    m_suppliers = {};
    m_products = {};
    m_productPositions.clear();
    m_inventory = {};
    m_inventoryPositions.clear();
    m_lowStock = {};
    m_lowStockProducts = {};
    m_expiringSoon = {};
    m_expiringBatches = {};
}

// ---- The reload after a write ----

bool CatalogController::applyWrite(const std::string& pharmacyId, const WrittenRecords& written,
                                   WorkspaceChange& change) {
    // Nothing in memory to put the write in place in: the reload reads only the first screen.
    if (!m_listsLoaded) {
        return false;
    }
    if (written.suppliersChanged) {
        // The supplier list is read again whole.
        m_suppliers = m_ctx.database.listSuppliers(pharmacyId);
        change.reload(WorkspaceList::suppliers);
    }
    std::vector<std::string> productIds;
    for (const std::string& id : written.productIds) {
        // Duplicate ids are dropped in first-seen order, so {A, B, A} asks for two products and
        // the size check below expects two rows.
        if (std::find(productIds.begin(), productIds.end(), id) == productIds.end()) {
            productIds.push_back(id);
        }
    }
    std::vector<ProductStock> fresh = m_ctx.database.listProductsWithStock(pharmacyId, productIds);
    if (fresh.size() != productIds.size()) {
        // Fewer rows than ids means a written product is no longer listed, which only the full
        // reload handles.
        return false;
    }
    if (m_productPositions.empty()) {
        // The position map is built here, from the current list, the first time a write needs it.
        m_productPositions.reserve(m_products.size());
        for (std::size_t i = 0; i < m_products.size(); ++i) {
            m_productPositions.emplace(m_products[i].product.id, i);
        }
    }
    for (ProductStock& product : fresh) {
        const auto at = m_productPositions.find(product.product.id);
        const auto it = at == m_productPositions.end() ? m_products.end()
                                                       : m_products.begin() + static_cast<std::ptrdiff_t>(at->second);
        if (it == m_products.end()) {
            // A new product goes after any equal ones in list order, and its alerts are set before
            // it is moved into the list.
            const auto place =
                std::upper_bound(m_products.begin(), m_products.end(), product, AppDatabase::productsInListOrder);
            updateLowStock(product, change);
            change.touch(WorkspaceList::products, product.product.id);
            const auto index = static_cast<std::size_t>(place - m_products.begin());
            const std::string id = product.product.id;
            m_products.insert(place, std::move(product));
            // The places behind it move down one, as the products do.
            for (auto& [other, position] : m_productPositions) {
                if (position >= index) {
                    // For example, inserting at index 2 moves entries at 2 and 3 to 3 and 4; those
                    // at 0 and 1 keep their places.
                    ++position;
                }
            }
            m_productPositions.emplace(id, index);
        } else if (it->product.name != product.product.name) {
            // A new name moves the product in its list and renames and moves its batches.
            return false;
        } else if (!(*it == product)) {
            // The alert update reads `product` before it is moved into the list.
            updateLowStock(product, change);
            change.touch(WorkspaceList::products, product.product.id);
            *it = std::move(product);
        }
    }
    // Batch quantities are read again only for the written products, and only when the write says
    // they changed.
    if (written.batchQuantitiesChanged) {
        if (m_inventoryPositions.empty()) {
            m_inventoryPositions.reserve(m_inventory.size());
            for (std::size_t i = 0; i < m_inventory.size(); ++i) {
                // Stored from the back: in a list of 5, index 0 is kept as 4, and a batch later
                // pushed to the front takes 5 without moving any other entry.
                m_inventoryPositions.emplace(m_inventory[i].id, m_inventory.size() - 1 - i);
            }
        }
        for (const auto& [batchId, quantity] : m_ctx.database.listBatchQuantities(pharmacyId, productIds)) {
            const auto it = m_inventoryPositions.find(batchId);
            if (it == m_inventoryPositions.end()) {
                // A batch the store lists but memory lacks forces the full reload.
                return false;
            }
            StockBatchView& batch = m_inventory[m_inventory.size() - 1 - it->second];
            // Only a changed quantity touches the batch and re-checks its expiring-soon alert.
            if (batch.quantityRemaining != quantity) {
                batch.quantityRemaining = quantity;
                change.touch(WorkspaceList::inventory, batchId);
                updateExpiring(batch, change);
            }
        }
    }
    if (written.receivedBatchId) {
        std::optional<StockBatchView> batch = m_ctx.database.loadInventoryBatch(pharmacyId, *written.receivedBatchId);
        if (!batch) {
            // A received batch the store cannot return forces the full reload.
            return false;
        }
        // The alert update reads the batch before it is moved into the inventory.
        updateExpiring(*batch, change);
        change.touch(WorkspaceList::inventory, batch->id);
        const auto place =
            std::upper_bound(m_inventory.begin(), m_inventory.end(), *batch, AppDatabase::batchesInListOrder);
        // `place` at the front means the batch sorts before every batch held.
        if (place == m_inventory.begin()) {
            // The usual case, a receipt newer than every batch: no other place changes.
            const std::string id = batch->id;
            m_inventory.push_front(std::move(*batch));
            // An empty map is left empty; it is built whole on the next sale.
            if (!m_inventoryPositions.empty()) {
                m_inventoryPositions.emplace(id, m_inventory.size() - 1);
            }
        } else {
            m_inventory.insert(place, std::move(*batch));
            // Entries in front of a middle insertion move one place back, so the map is cleared
            // and rebuilt on next use.
            m_inventoryPositions.clear();
        }
    }
    return true;
}

void CatalogController::updateLowStock(const ProductStock& product, WorkspaceChange& change) {
    // A linear scan of the low-stock records, which stay aligned with `m_lowStock`.
    const auto held = std::find_if(m_lowStockProducts.begin(), m_lowStockProducts.end(),
                                   [&](const ProductStock& p) { return p.product.id == product.product.id; });
    const bool low = isLowStock(product);
    if (held != m_lowStockProducts.end()) {
        const auto at = held - m_lowStockProducts.begin();
        // Still low with an identical alert, for example a price change, refreshes the record
        // alone and skips the alert reload.
        if (low && lowStockAlert(*held) == lowStockAlert(product)) {
            *held = product;
            return;
        }
        // `at` is valid in both lists because they are kept aligned.
        m_lowStock.erase(m_lowStock.begin() + at);
        m_lowStockProducts.erase(held);
        change.reload(WorkspaceList::alerts);
    }
    if (low) {
        // The list keeps the products' own order.
        const auto place = std::upper_bound(m_lowStockProducts.begin(), m_lowStockProducts.end(), product,
                                            AppDatabase::productsInListOrder);
        // The alert goes in at the record's offset before the record insertion, which would make
        // `place` unusable.
        m_lowStock.insert(m_lowStock.begin() + (place - m_lowStockProducts.begin()), lowStockAlert(product));
        m_lowStockProducts.insert(place, product);
        change.reload(WorkspaceList::alerts);
    }
}

void CatalogController::updateExpiring(const StockBatchView& batch, WorkspaceChange& change) {
    // The old entry is always removed first, since a new quantity or date may move the batch or
    // take it out of the window.
    const auto held = std::find_if(m_expiringBatches.begin(), m_expiringBatches.end(),
                                   [&](const StockBatchView& b) { return b.id == batch.id; });
    if (held != m_expiringBatches.end()) {
        m_expiringSoon.erase(m_expiringSoon.begin() + (held - m_expiringBatches.begin()));
        m_expiringBatches.erase(held);
        change.reload(WorkspaceList::alerts);
    }
    if (isExpiringSoon(batch, m_expiryFirstDay, m_expiryLastDay)) {
        const auto place =
            std::upper_bound(m_expiringBatches.begin(), m_expiringBatches.end(), batch, expiringInListOrder);
        // As with low stock, the alert is inserted by offset before the record insertion makes
        // `place` unusable.
        m_expiringSoon.insert(m_expiringSoon.begin() + (place - m_expiringBatches.begin()), expiringAlert(batch));
        m_expiringBatches.insert(place, batch);
        change.reload(WorkspaceList::alerts);
    }
}

} // namespace tallymed
