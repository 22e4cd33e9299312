#pragma once

#include "edit_time_sql.h"

// The statements of the local users.
namespace tallymed::users_sql {

inline constexpr const char* listUsers = "SELECT * FROM users WHERE pharmacy_id = ? ORDER BY name COLLATE NOCASE";
inline constexpr const char* activeUserById = "SELECT * FROM users WHERE id = ? AND is_active = 1 LIMIT 1";
inline constexpr const char* anyUser = "SELECT * FROM users LIMIT 1";
inline constexpr const char* userById = "SELECT * FROM users WHERE id = ? AND pharmacy_id = ? LIMIT 1";
// Every account (of one pharmacy), in storage order: usernames are matched in code, with full
// Unicode case folding, which SQL's lower() does not do.
inline constexpr const char* usersInStorageOrder = "SELECT * FROM users ORDER BY rowid";
inline constexpr const char* pharmacyUsersInStorageOrder = "SELECT * FROM users WHERE pharmacy_id = ? ORDER BY rowid";
// The workstation's pharmacy, for auditing a sign-in under a name that matches nobody.
inline constexpr const char* firstPharmacy = "SELECT id FROM pharmacies ORDER BY rowid LIMIT 1";

inline constexpr const char* insertUser =
    "INSERT INTO users (id, pharmacy_id, name, username, password_hash, password_salt, password_hash_version, role, "
    "permissions_json, is_active, last_login_at, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?)";

// The account fields, then the password when one is set (`updateUserPassword`), then the key.
inline constexpr const char* updateUserFields =
    "UPDATE users SET name = ?, username = ?, role = ?, permissions_json = ?, is_active = ?, "
    "updated_at = " TALLYMED_EDIT_TIME;
inline constexpr const char* updateUserPassword = ", password_hash = ?, password_salt = ?, password_hash_version = ?";
inline constexpr const char* updateUserKey = " WHERE id = ? AND pharmacy_id = ?";

inline constexpr const char* setPasswordHash =
    "UPDATE users SET password_hash = ?, password_salt = ?, password_hash_version = 2, "
    "updated_at = " TALLYMED_EDIT_TIME " WHERE id = ?";
inline constexpr const char* setLastLogin = "UPDATE users SET last_login_at = ? WHERE id = ?";

} // namespace tallymed::users_sql
