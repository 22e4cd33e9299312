#pragma once

// The statements of stock adjustments, counts, the expired view and the stock reports.
//
// An adjustment is a stock movement of type "adjustment" whose reference is its reason: the
// movement points at no other record, and keeping the reason there lets the ledger, the snapshot
// and every cloud backend carry adjustments without a new column.
namespace tallymed::adjustments_sql {

inline constexpr const char* movementType = "adjustment";

inline constexpr const char* batchForUpdate =
    "SELECT b.id, b.product_id, b.quantity_remaining, b.expiry_date, b.cost_price, b.batch_number, "
    "p.name AS product_name FROM stock_batches b "
    "JOIN products p ON p.id = b.product_id AND p.pharmacy_id = b.pharmacy_id "
    "WHERE b.id = ? AND b.pharmacy_id = ? AND b.deleted_at IS NULL";

inline constexpr const char* setUnitsLeft =
    "UPDATE stock_batches SET quantity_remaining = ?, updated_at = ? WHERE id = ? AND pharmacy_id = ?";

inline constexpr const char* insertAdjustmentMovement =
    "INSERT INTO stock_movements (id, pharmacy_id, product_id, batch_id, movement_type, quantity, reference_id, "
    "reference_type, notes, created_by, created_at) VALUES (?, ?, ?, ?, 'adjustment', ?, ?, 'adjustment', ?, ?, ?)";

inline constexpr const char* correctBatch =
    "UPDATE stock_batches SET expiry_date = ?, cost_price = ?, updated_at = ? WHERE id = ? AND pharmacy_id = ?";

// ---- Batches with units left ----
// Columns in the order adjustments_store.cpp's OnHandColumn numbers them. A deleted product's
// batches stay: their units are still on the shelf.

#define TALLYMED_ON_HAND_SELECT                                                                                        \
    "SELECT b.id, b.product_id, p.name, p.category, b.batch_number, b.expiry_date, b.quantity_remaining, "         \
    "b.cost_price FROM stock_batches b JOIN products p ON p.id = b.product_id AND p.pharmacy_id = b.pharmacy_id "   \
    "WHERE b.pharmacy_id = ? AND b.deleted_at IS NULL AND b.quantity_remaining > 0 "

// Past expiry: a date before today (bound), the same line the register draws when it stops selling.
inline constexpr const char* expiredBatches =
    TALLYMED_ON_HAND_SELECT "AND b.expiry_date IS NOT NULL AND b.expiry_date < ? "
                            "ORDER BY b.expiry_date, p.name COLLATE NOCASE, b.id";

inline constexpr const char* batchesOnHand =
    TALLYMED_ON_HAND_SELECT "ORDER BY p.name COLLATE NOCASE, p.id, b.expiry_date IS NULL, b.expiry_date, b.id";

// The count sheet: the fixed head, then any of the filters below, then the order.
inline constexpr const char* countSheetHead = TALLYMED_ON_HAND_SELECT;
inline constexpr const char* countSheetByCategory = "AND p.category = ? COLLATE NOCASE ";
inline constexpr const char* countSheetBySupplier = "AND b.supplier_id = ? ";
inline constexpr const char* countSheetBySearch =
    "AND (p.name LIKE ? ESCAPE '\\' OR p.generic_name LIKE ? ESCAPE '\\' OR p.sku LIKE ? ESCAPE '\\' "
    "OR p.barcode LIKE ? ESCAPE '\\') ";
inline constexpr const char* countSheetOrder =
    "ORDER BY p.name COLLATE NOCASE, p.id, b.expiry_date IS NULL, b.expiry_date, b.id";

#undef TALLYMED_ON_HAND_SELECT

// ---- Reports ----

// Every batch received before the end of the day, with what it holds now.
inline constexpr const char* valuationBatches =
    "SELECT b.id, b.product_id, p.name, b.quantity_remaining, b.cost_price, b.selling_price "
    "FROM stock_batches b NOT INDEXED JOIN products p ON p.id = b.product_id AND p.pharmacy_id = b.pharmacy_id "
    "WHERE b.pharmacy_id = ? AND b.deleted_at IS NULL AND b.received_at < ?";

// What every movement after the end of the day did to each batch; the receipt itself is left out,
// since a batch received later is left out whole. Undoing these from today's units gives the day's.
inline constexpr const char* movementsSince =
    "SELECT batch_id, SUM(quantity) FROM stock_movements NOT INDEXED "
    "WHERE pharmacy_id = ? AND movement_type <> 'purchase' AND created_at >= ? GROUP BY batch_id";

inline constexpr const char* adjustmentsByReason =
    "SELECT m.reference_id, COUNT(*), "
    "SUM(CASE WHEN m.quantity > 0 THEN m.quantity ELSE 0 END), "
    "SUM(CASE WHEN m.quantity < 0 THEN -m.quantity ELSE 0 END), "
    "SUM(m.quantity * COALESCE(b.cost_price, 0)) "
    "FROM stock_movements m LEFT JOIN stock_batches b ON b.id = m.batch_id "
    "WHERE m.pharmacy_id = ? AND m.movement_type = 'adjustment' AND m.created_at >= ? AND m.created_at < ? "
    "GROUP BY m.reference_id";

} // namespace tallymed::adjustments_sql
