#pragma once

// The statements of refunds. A sale's refunds are found through idx_refunds_sale and a refund's
// items through idx_refund_items_refund, so neither grows with the history.
namespace tallymed::refunds_sql {

inline constexpr const char* saleForRefund =
    "SELECT id, receipt_number, subtotal, total, payment_method, payment_method_code FROM sales "
    "WHERE id = ? AND pharmacy_id = ? AND status = 'completed' LIMIT 1";

// The sale's item rows (one per batch slice) with what refunds have taken back from each so far,
// on this workstation or merged from another.
inline constexpr const char* saleItemsWithRefunded =
    "SELECT si.id, si.product_id, si.batch_id, si.quantity, si.unit_price, si.created_at, "
    "COALESCE(p.name, '') AS product_name, "
    "(SELECT COALESCE(SUM(ri.quantity), 0) FROM refund_items ri "
    "WHERE ri.pharmacy_id = si.pharmacy_id AND ri.sale_item_id = si.id) AS refunded "
    "FROM sale_items si LEFT JOIN products p ON p.id = si.product_id AND p.pharmacy_id = si.pharmacy_id "
    "WHERE si.pharmacy_id = ? AND si.sale_id = ? ORDER BY si.created_at ASC, si.id ASC";

// Shared by every refund listing: the original sale's receipt number and the units refunded.
#define TALLYMED_REFUND_COLUMNS                                                                                        \
    "r.id, r.refund_number, r.sale_id, r.refund_date, r.total, r.payment_method, r.payment_method_code, r.reason, "    \
    "r.note, r.returned_to_stock, r.device_code, "                                                                     \
    "(SELECT s.receipt_number FROM sales s WHERE s.id = r.sale_id) AS original_receipt_number, "                       \
    "(SELECT COALESCE(SUM(ri.quantity), 0) FROM refund_items ri "                                                      \
    "WHERE ri.pharmacy_id = r.pharmacy_id AND ri.refund_id = r.id) AS item_count"

inline constexpr const char* refundsOfSale =
    "SELECT " TALLYMED_REFUND_COLUMNS " FROM refunds r WHERE r.pharmacy_id = ? AND r.sale_id = ? "
    "ORDER BY r.refund_date ASC, r.id ASC";

inline constexpr const char* refundById =
    "SELECT " TALLYMED_REFUND_COLUMNS ", r.cashier_id FROM refunds r WHERE r.id = ? AND r.pharmacy_id = ? LIMIT 1";

// Every refund, newest first (the export).
inline constexpr const char* allRefunds = "SELECT " TALLYMED_REFUND_COLUMNS " FROM refunds r WHERE r.pharmacy_id = ? "
                                          "ORDER BY r.refund_date DESC, r.id DESC";

// The refunds of a day window [start, end), oldest first.
inline constexpr const char* refundsInWindow =
    "SELECT " TALLYMED_REFUND_COLUMNS " FROM refunds r WHERE r.pharmacy_id = ? AND r.refund_date >= ? "
    "AND r.refund_date < ? ORDER BY r.refund_date ASC, r.id ASC";

#undef TALLYMED_REFUND_COLUMNS

inline constexpr const char* countDayRefunds =
    "SELECT COUNT(*) AS count FROM refunds WHERE pharmacy_id = ? AND refund_date >= ? AND refund_date < ?";

inline constexpr const char* refundNumberTakenInDay =
    "SELECT 1 FROM refunds WHERE pharmacy_id = ? AND refund_date >= ? AND refund_date < ? AND refund_number = ? "
    "LIMIT 1";

inline constexpr const char* insertRefund =
    "INSERT INTO refunds (id, pharmacy_id, sale_id, refund_number, refund_date, total, payment_method, "
    "payment_method_code, reason, note, returned_to_stock, device_code, cashier_id, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

inline constexpr const char* insertRefundItem =
    "INSERT INTO refund_items (id, pharmacy_id, refund_id, sale_item_id, product_id, batch_id, quantity, unit_price, "
    "line_total, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A refund's units back on the batch they were sold from.
inline constexpr const char* returnToBatch =
    "UPDATE stock_batches SET quantity_remaining = quantity_remaining + ?, updated_at = ? "
    "WHERE id = ? AND pharmacy_id = ?";

// Units coming back are a "refund" movement; units that cannot be resold leave again at once as a
// "refund_write_off", so the batch's movements still add up to what it holds.
inline constexpr const char* insertRefundMovement =
    "INSERT INTO stock_movements (id, pharmacy_id, product_id, batch_id, movement_type, quantity, reference_id, "
    "reference_type, notes, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'refund', ?, ?, ?)";

// One line per product and unit price, as the sale's receipt groups them.
inline constexpr const char* refundReceiptLines =
    "SELECT COALESCE(p.name, '') AS product_name, SUM(ri.quantity) AS quantity, ri.unit_price AS unit_price, "
    "SUM(ri.line_total) AS line_total, MIN(ri.created_at) AS first_line_at "
    "FROM refund_items ri LEFT JOIN products p ON p.id = ri.product_id AND p.pharmacy_id = ri.pharmacy_id "
    "WHERE ri.pharmacy_id = ? AND ri.refund_id = ? GROUP BY ri.product_id, ri.unit_price "
    "ORDER BY first_line_at ASC, product_name COLLATE NOCASE";

} // namespace tallymed::refunds_sql
