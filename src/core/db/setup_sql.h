#pragma once

#include "edit_time_sql.h"

namespace tallymed::setup_sql {

inline constexpr const char* insertPharmacy =
    "INSERT INTO pharmacies (id, name, address, phone, tin, vat_number, license_number, receipt_prefix, created_at, "
    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The first user, made with the pharmacy: an active admin, signed in as it is created.
inline constexpr const char* insertAdmin =
    "INSERT INTO users (id, pharmacy_id, name, username, password_hash, password_salt, password_hash_version, role, "
    "permissions_json, is_active, last_login_at, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, 2, 'admin', ?, 1, ?, ?, ?)";

inline constexpr const char* updatePharmacy =
    "UPDATE pharmacies SET name = ?, address = ?, phone = ?, tin = ?, vat_number = ?, license_number = ?, "
    "receipt_prefix = ?, updated_at = " TALLYMED_EDIT_TIME " WHERE id = ?";

// A workstation holds one pharmacy.
inline constexpr const char* loadPharmacy = "SELECT * FROM pharmacies LIMIT 1";

} // namespace tallymed::setup_sql
