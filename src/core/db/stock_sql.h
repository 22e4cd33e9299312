#pragma once

#include "edit_time_sql.h"

// The statements of receiving and of the stock views (see stock_store.cpp on why the lists over
// the whole pharmacy read their tables "NOT INDEXED").
namespace tallymed::stock_sql {

// ---- Receiving ----

inline constexpr const char* liveProduct = "id = ? AND pharmacy_id = ? AND deleted_at IS NULL";
inline constexpr const char* liveSupplier = "id = ? AND pharmacy_id = ? AND deleted_at IS NULL";

inline constexpr const char* insertBatch =
    "INSERT INTO stock_batches (id, pharmacy_id, product_id, batch_number, expiry_date, cost_price, selling_price, "
    "quantity_received, quantity_remaining, supplier_id, received_at, status, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)";
inline constexpr const char* insertPurchaseMovement =
    "INSERT INTO stock_movements (id, pharmacy_id, product_id, batch_id, movement_type, quantity, reference_id, "
    "reference_type, notes, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// A product whose default price is still 0 takes the first receipt's price.
inline constexpr const char* adoptFirstPrice = "UPDATE products SET default_selling_price = ?, updated_at = " TALLYMED_EDIT_TIME " "
                                               "WHERE id = ? AND pharmacy_id = ? AND default_selling_price = 0";

// ---- Sellable stock ----
// Sellable: not deleted, status "active" (bound), units left, no expiry date or one on or after
// today (bound). Columns: product_id, quantity_remaining, expiry_date, received_at, id,
// selling_price.

#define TALLYMED_SELLABLE_COLUMNS                                                                                      \
    "SELECT product_id, quantity_remaining, expiry_date, received_at, id, selling_price FROM stock_batches "
#define TALLYMED_SELLABLE_FILTER                                                                                       \
    "deleted_at IS NULL AND status = ? AND quantity_remaining > 0 AND (expiry_date IS NULL OR expiry_date >= ?)"

inline constexpr const char* sellableBatchesOfPharmacy =
    TALLYMED_SELLABLE_COLUMNS "NOT INDEXED WHERE pharmacy_id = ? AND " TALLYMED_SELLABLE_FILTER;
// By key: a few products cost a few index look-ups, whatever the catalog's size.
inline constexpr const char* sellableBatchesOfProduct =
    TALLYMED_SELLABLE_COLUMNS "WHERE product_id = ? AND pharmacy_id = ? AND " TALLYMED_SELLABLE_FILTER;

#undef TALLYMED_SELLABLE_COLUMNS
#undef TALLYMED_SELLABLE_FILTER

// Units a product still holds in active batches whose expiry date is before today (bound): on
// hand but no longer sellable. Binds: product id, pharmacy id, status, today.
inline constexpr const char* expiredUnitsOfProduct =
    "SELECT COALESCE(SUM(quantity_remaining), 0) FROM stock_batches WHERE product_id = ? AND pharmacy_id = ? AND "
    "deleted_at IS NULL AND status = ? AND quantity_remaining > 0 AND expiry_date IS NOT NULL AND expiry_date < ?";

// ---- The product and batch lists ----

inline constexpr const char* productsOfPharmacy =
    "SELECT * FROM products NOT INDEXED WHERE pharmacy_id = ? AND deleted_at IS NULL";
inline constexpr const char* productById =
    "SELECT * FROM products WHERE id = ? AND pharmacy_id = ? AND deleted_at IS NULL";

inline constexpr const char* productNames = "SELECT id, name FROM products NOT INDEXED WHERE pharmacy_id = ?";
inline constexpr const char* supplierNames = "SELECT id, name FROM suppliers NOT INDEXED WHERE pharmacy_id = ?";

// Counting every row reads only the smallest index: a cheap size to reserve for.
inline constexpr const char* batchCount = "SELECT COUNT(*) FROM stock_batches";

// The batch list's columns, in the order stock_store.cpp's BatchColumn numbers them; the names
// come from the product and supplier maps, which is cheaper than 100 000 key look-ups inside SQLite.
inline constexpr const char* inventoryBatches =
    "SELECT id, product_id, supplier_id, batch_number, expiry_date, cost_price, selling_price, quantity_received, "
    "quantity_remaining, received_at, status "
    "FROM stock_batches NOT INDEXED WHERE pharmacy_id = ? AND deleted_at IS NULL";

inline constexpr const char* inventoryBatch =
    "SELECT b.*, p.name AS product_name, s.name AS supplier_name FROM stock_batches b "
    "JOIN products p ON p.id = b.product_id AND p.pharmacy_id = b.pharmacy_id "
    "LEFT JOIN suppliers s ON s.id = b.supplier_id AND s.pharmacy_id = b.pharmacy_id "
    "WHERE b.id = ? AND b.pharmacy_id = ? AND b.deleted_at IS NULL";

inline constexpr const char* batchQuantitiesOfProduct =
    "SELECT id, quantity_remaining FROM stock_batches WHERE pharmacy_id = ? AND product_id = ? AND deleted_at IS NULL";

// ---- Alerts ----

inline constexpr const char* lowStockCandidates =
    "SELECT id, reorder_level FROM products NOT INDEXED "
    "WHERE pharmacy_id = ? AND deleted_at IS NULL AND is_active = 1 AND reorder_level > 0";

// The low-stock products with their on-hand units, passed in as a JSON object {id: units}.
inline constexpr const char* lowStock = "SELECT p.*, j.value AS on_hand FROM json_each(?) j "
                                        "JOIN products p ON p.id = j.key AND p.pharmacy_id = ? "
                                        "ORDER BY p.name COLLATE NOCASE, p.id";

// The expiring batches are a small share of all batches; their product names come by key.
inline constexpr const char* expiringSoon =
    "SELECT b.*, p.name AS product_name "
    "FROM stock_batches b NOT INDEXED "
    "JOIN products p ON p.id = b.product_id AND p.pharmacy_id = b.pharmacy_id "
    "WHERE b.pharmacy_id = ? AND b.deleted_at IS NULL AND b.status = ? AND b.quantity_remaining > 0 "
    "  AND b.expiry_date >= ? AND b.expiry_date <= ? "
    "ORDER BY b.expiry_date, p.name COLLATE NOCASE, b.id";

} // namespace tallymed::stock_sql
