#pragma once

// The statements of the day's cash-up. A day is read through idx_sales_date, idx_refunds_date and
// the two day indexes, so closing a day costs the same after years of history.
namespace tallymed::cash_up_sql {

// Every completed sale of the window; the register is told from the receipt number, which every
// workstation's sales carry, merged ones included.
inline constexpr const char* salesInWindow =
    "SELECT receipt_number, total, payment_method, payment_method_code FROM sales "
    "WHERE pharmacy_id = ? AND status = 'completed' AND sale_date >= ? AND sale_date < ?";

inline constexpr const char* refundsInWindow =
    "SELECT total, payment_method, payment_method_code FROM refunds "
    "WHERE pharmacy_id = ? AND device_code = ? AND refund_date >= ? AND refund_date < ?";

inline constexpr const char* methodOrder = "SELECT code, display_name FROM payment_methods WHERE pharmacy_id = ? "
                                           "ORDER BY sort_order ASC, display_name COLLATE NOCASE";

// The last float entered for the day counts: a mistyped one is corrected by entering it again.
inline constexpr const char* latestFloat =
    "SELECT amount FROM cash_floats WHERE pharmacy_id = ? AND device_code = ? AND business_day = ? "
    "ORDER BY created_at DESC, id DESC LIMIT 1";

inline constexpr const char* insertFloat =
    "INSERT INTO cash_floats (id, pharmacy_id, device_code, business_day, amount, entered_by, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// Two registers never share a closing, and one register closes a day once; should a merge ever
// bring two closings of one register's day, the first one written stands.
inline constexpr const char* closingOfDay =
    "SELECT c.*, u.name AS closed_by_name FROM day_closings c LEFT JOIN users u ON u.id = c.closed_by "
    "WHERE c.pharmacy_id = ? AND c.device_code = ? AND c.business_day = ? "
    "ORDER BY c.closed_at ASC, c.id ASC LIMIT 1";

inline constexpr const char* insertClosing =
    "INSERT INTO day_closings (id, pharmacy_id, device_code, business_day, opening_float, expected_cash, "
    "counted_cash, over_short, net_total, figures_json, closed_by, closed_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

} // namespace tallymed::cash_up_sql
