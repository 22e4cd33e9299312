#pragma once

// The statements of the dashboard and the sales listings, shared with the tests that check their
// query plans: with hundreds of thousands of sales these must read one page or one day through
// idx_sales_date, never the whole history.
namespace tallymed::reports_sql {

// The items of one listed sale, summed through idx_sale_items_sale. As a correlated subquery it
// runs only for the rows a listing returns, which is what keeps the item join off the history.
#define TALLYMED_SALE_ITEM_COUNT                                                                                       \
    "(SELECT COALESCE(SUM(si.quantity), 0) FROM sale_items si "                                                       \
    "WHERE si.pharmacy_id = s.pharmacy_id AND si.sale_id = s.id) AS item_count"

// What refunds (of any workstation) took back from one listed sale, through idx_refunds_sale and
// idx_refund_items_refund: like the item count, it runs only for the rows a listing returns.
#define TALLYMED_SALE_REFUNDED                                                                                         \
    "(SELECT COALESCE(SUM(r.total), 0) FROM refunds r WHERE r.pharmacy_id = s.pharmacy_id AND r.sale_id = s.id) "    \
    "AS refunded_total, "                                                                                              \
    "(SELECT COALESCE(SUM(ri.quantity), 0) FROM refunds r JOIN refund_items ri ON ri.pharmacy_id = r.pharmacy_id "    \
    "AND ri.refund_id = r.id WHERE r.pharmacy_id = s.pharmacy_id AND r.sale_id = s.id) AS refunded_item_count"

// Sales of the same moment (merged from two workstations) follow in the reverse of their storage
// order, the order in which walking idx_sales_date backwards meets them. Naming it makes it the
// same on every page, so a page boundary among them neither repeats nor skips a sale; the row id
// sits in the index, so the order needs no sort (ordering ties by `id` would sort every row
// skipped by an offset, three times the cost of the skip itself).
#define TALLYMED_SALE_ORDER "ORDER BY s.sale_date DESC, s.sale_row DESC"

// Only what a sale summary reads: a listing of the whole history (the CSV export) would otherwise
// spend most of its time copying columns nobody looks at.
#define TALLYMED_SALE_SUMMARY_COLUMNS                                                                                  \
    "s.id, s.receipt_number, s.sale_date, s.total, s.payment_method, s.payment_reference, s.payment_method_code"

// One page: the sales are chosen (and the offset skipped) on the date index first; only the page
// is then joined with its items.
inline constexpr const char* salesPage =
    "SELECT " TALLYMED_SALE_SUMMARY_COLUMNS ", " TALLYMED_SALE_ITEM_COUNT ", " TALLYMED_SALE_REFUNDED " FROM ("
    "SELECT rowid AS sale_row, * FROM sales s WHERE s.pharmacy_id = ? AND s.status = 'completed' "
    "ORDER BY s.sale_date DESC, s.rowid DESC LIMIT ? OFFSET ?) s " TALLYMED_SALE_ORDER;

// The page after a known sale (its stored date and row): the date index is entered at that sale,
// so a deep page costs what the first one does.
inline constexpr const char* salesPageAfter =
    "SELECT " TALLYMED_SALE_SUMMARY_COLUMNS ", " TALLYMED_SALE_ITEM_COUNT ", " TALLYMED_SALE_REFUNDED " FROM ("
    "SELECT rowid AS sale_row, * FROM sales s WHERE s.pharmacy_id = ? AND s.status = 'completed' "
    "AND s.sale_date <= ? AND (s.sale_date < ? OR s.rowid < ?) "
    "ORDER BY s.sale_date DESC, s.rowid DESC LIMIT ?) s " TALLYMED_SALE_ORDER;

inline constexpr const char* completedSaleCount =
    "SELECT COUNT(*) AS count FROM sales WHERE pharmacy_id = ? AND status = 'completed'";

inline constexpr const char* saleCursor =
    "SELECT sale_date, rowid AS sale_row FROM sales WHERE id = ? AND pharmacy_id = ? LIMIT 1";

// The sales of one day window, [start, end).
inline constexpr const char* salesInWindow =
    "SELECT " TALLYMED_SALE_SUMMARY_COLUMNS ", " TALLYMED_SALE_ITEM_COUNT ", " TALLYMED_SALE_REFUNDED " FROM (SELECT rowid AS sale_row, * FROM sales) s "
    "WHERE s.pharmacy_id = ? AND s.status = 'completed' AND s.sale_date >= ? AND s.sale_date < ? " TALLYMED_SALE_ORDER;

#undef TALLYMED_SALE_ITEM_COUNT
#undef TALLYMED_SALE_REFUNDED
#undef TALLYMED_SALE_ORDER
#undef TALLYMED_SALE_SUMMARY_COLUMNS

inline constexpr const char* salesTotalInWindow =
    "SELECT COALESCE(SUM(total), 0) AS total, COUNT(*) AS count FROM sales "
    "WHERE pharmacy_id = ? AND status = 'completed' AND sale_date >= ? AND sale_date < ?";

// Refunds count on the day they were paid out, whichever day the sale was.
inline constexpr const char* refundsTotalInWindow =
    "SELECT COALESCE(SUM(total), 0) AS total, COUNT(*) AS count FROM refunds "
    "WHERE pharmacy_id = ? AND refund_date >= ? AND refund_date < ?";

inline constexpr const char* refundsTotalsByDay =
    "SELECT substr(refund_date, 1, 10) AS day, SUM(total) AS total FROM refunds "
    "WHERE pharmacy_id = ? AND refund_date >= ? AND refund_date < ? GROUP BY day";

// Stored sale dates are local ISO-8601 text, so their first ten characters are the local day.
inline constexpr const char* salesTotalsByDay =
    "SELECT substr(sale_date, 1, 10) AS day, SUM(total) AS total, COUNT(*) AS count FROM sales "
    "WHERE pharmacy_id = ? AND status = 'completed' AND sale_date >= ? AND sale_date < ? GROUP BY day";

// A workstation holds one pharmacy, so its index on pharmacy_id narrows nothing and only adds a
// row fetch per product or batch: one pass in storage order counts several times faster.
inline constexpr const char* activeProductCount =
    "SELECT COUNT(*) AS count FROM products NOT INDEXED WHERE pharmacy_id = ? AND deleted_at IS NULL AND is_active = 1";

// Expiry dates are "YYYY-MM-DD" text: both ends of the window are included.
inline constexpr const char* expiringBatchCount =
    "SELECT COUNT(*) AS count FROM stock_batches NOT INDEXED "
    "WHERE pharmacy_id = ? AND deleted_at IS NULL AND status = 'active' AND quantity_remaining > 0 "
    "AND expiry_date >= ? AND expiry_date <= ?";

// "Is there one" rather than "how many": each stops at the first row that qualifies.
inline constexpr const char* onboardingFlags =
    "SELECT "
    "EXISTS (SELECT 1 FROM suppliers WHERE pharmacy_id = ?1 AND deleted_at IS NULL) AS has_suppliers, "
    "EXISTS (SELECT 1 FROM products WHERE pharmacy_id = ?1 AND deleted_at IS NULL AND is_active = 1) AS has_products, "
    "EXISTS (SELECT 1 FROM stock_batches WHERE pharmacy_id = ?1 AND deleted_at IS NULL AND status = 'active' "
    "AND quantity_remaining > 0 AND (expiry_date IS NULL OR expiry_date >= ?2)) AS has_sellable_stock, "
    "EXISTS (SELECT 1 FROM sales WHERE pharmacy_id = ?1 AND status = 'completed') AS has_sales";

} // namespace tallymed::reports_sql
