/*
 * SQL for a pharmacy's payment methods: an insert-if-absent seed, a listing by sort order then
 * case-blind name, and a settings update.
 */
#pragma once

#include "edit_time_sql.h"

namespace tallymed::payment_methods_sql {

// A method the pharmacy already has keeps its settings.
inline constexpr const char* seedMethod =
    "INSERT INTO payment_methods (code, pharmacy_id, display_name, enabled, sort_order, requires_reference, "
    "asset_path, brand_color, created_at, updated_at) VALUES (?, ?, ?, 1, ?, 0, ?, ?, ?, ?) "
    "ON CONFLICT (pharmacy_id, code) DO NOTHING";

inline constexpr const char* listMethods =
    "SELECT * FROM payment_methods WHERE pharmacy_id = ? ORDER BY sort_order ASC, display_name COLLATE NOCASE";

// Binds enabled, requires_reference, sort_order, the edit-time now, pharmacy id and code; an
// unknown code matches no row and changes nothing.
inline constexpr const char* updateMethod =
    "UPDATE payment_methods SET enabled = ?, requires_reference = ?, sort_order = ?, updated_at = " TALLYMED_EDIT_TIME " "
    "WHERE pharmacy_id = ? AND code = ?";

} // namespace tallymed::payment_methods_sql
