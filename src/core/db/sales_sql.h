#pragma once

// The statements of sale completion and receipt loading, shared with the tests that check their
// query plans: with years of history these must stay index lookups.
namespace tallymed::sales_sql {

// Every row of the pharmacy in the day window, whatever its status or workstation.
inline constexpr const char* countDaySales =
    "SELECT COUNT(*) AS count FROM sales WHERE pharmacy_id = ? AND sale_date >= ? AND sale_date < ?";

inline constexpr const char* receiptNumberTaken =
    "SELECT 1 FROM sales WHERE pharmacy_id = ? AND receipt_number = ? LIMIT 1";

// Sellable batches in first-expiry-first-out order: dated before undated, then expiry date,
// receipt time and id.
inline constexpr const char* sellableBatches =
    "SELECT id, quantity_remaining FROM stock_batches "
    "WHERE pharmacy_id = ? AND product_id = ? AND deleted_at IS NULL AND status = 'active' "
    "AND quantity_remaining > 0 AND (expiry_date IS NULL OR expiry_date >= ?) "
    "ORDER BY CASE WHEN expiry_date IS NULL THEN 1 ELSE 0 END, expiry_date ASC, received_at ASC, id ASC";

inline constexpr const char* takeFromBatch =
    "UPDATE stock_batches SET quantity_remaining = quantity_remaining - ?, updated_at = ? "
    "WHERE id = ? AND pharmacy_id = ? AND quantity_remaining >= ?";

inline constexpr const char* insertSale =
    "INSERT INTO sales (id, pharmacy_id, receipt_number, sale_date, subtotal, discount, tax, total, payment_method, "
    "payment_method_code, payment_reference, amount_paid, change_due, cashier_id, status, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'completed', ?, ?)";

inline constexpr const char* insertSaleMovement =
    "INSERT INTO stock_movements (id, pharmacy_id, product_id, batch_id, movement_type, quantity, reference_id, "
    "reference_type, notes, created_by, created_at) VALUES (?, ?, ?, ?, 'sale', ?, ?, 'sale', 'POS sale', ?, ?)";

inline constexpr const char* insertSaleItem =
    "INSERT INTO sale_items (id, pharmacy_id, sale_id, product_id, batch_id, quantity, unit_price, line_total, "
    "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

inline constexpr const char* receiptPharmacy = "SELECT * FROM pharmacies WHERE id = ? LIMIT 1";

inline constexpr const char* insertReceiptHeader =
    "INSERT INTO sale_receipt_headers (sale_id, pharmacy_id, pharmacy_name, address, phone, tin, vat_number, "
    "license_number, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

inline constexpr const char* receiptHeader =
    "SELECT * FROM sale_receipt_headers WHERE sale_id = ? AND pharmacy_id = ? LIMIT 1";

inline constexpr const char* receiptSale =
    "SELECT * FROM sales WHERE id = ? AND pharmacy_id = ? AND status = ? LIMIT 1";

// One line per product and unit price; a product missing from the catalog drops out by the join.
inline constexpr const char* receiptLines =
    "SELECT p.name AS product_name, SUM(si.quantity) AS quantity, si.unit_price AS unit_price, "
    "SUM(si.line_total) AS line_total, MIN(si.created_at) AS first_line_at "
    "FROM sale_items si JOIN products p ON p.id = si.product_id AND p.pharmacy_id = si.pharmacy_id "
    "WHERE si.pharmacy_id = ? AND si.sale_id = ? "
    "GROUP BY si.product_id, si.unit_price "
    "ORDER BY first_line_at ASC, p.name COLLATE NOCASE";

inline constexpr const char* saleIdsByReceiptNumber =
    "SELECT id FROM sales WHERE pharmacy_id = ? AND receipt_number = ? LIMIT 2";

} // namespace tallymed::sales_sql
