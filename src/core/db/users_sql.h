#pragma once

// The statements of the local users. Usernames are compared lower-cased.
namespace tallymed::users_sql {

inline constexpr const char* listUsers = "SELECT * FROM users WHERE pharmacy_id = ? ORDER BY name COLLATE NOCASE";
inline constexpr const char* activeUserById = "SELECT * FROM users WHERE id = ? AND is_active = 1 LIMIT 1";
inline constexpr const char* anyUser = "SELECT * FROM users LIMIT 1";
inline constexpr const char* userById = "SELECT * FROM users WHERE id = ? AND pharmacy_id = ? LIMIT 1";
inline constexpr const char* activeUserByName =
    "SELECT * FROM users WHERE lower(username) = ? AND is_active = 1 LIMIT 1";
inline constexpr const char* userByName =
    "SELECT id, pharmacy_id, username FROM users WHERE lower(username) = ? LIMIT 1";

// For `count`: the username taken by anyone else in the pharmacy.
inline constexpr const char* usernameTaken = "pharmacy_id = ? AND lower(username) = ?";
inline constexpr const char* usernameTakenByOther = "pharmacy_id = ? AND lower(username) = ? AND id != ?";

inline constexpr const char* insertUser =
    "INSERT INTO users (id, pharmacy_id, name, username, password_hash, password_salt, password_hash_version, role, "
    "permissions_json, is_active, last_login_at, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?)";

// The account fields, then the password when one is set (`updateUserPassword`), then the key.
inline constexpr const char* updateUserFields =
    "UPDATE users SET name = ?, username = ?, role = ?, permissions_json = ?, is_active = ?, updated_at = ?";
inline constexpr const char* updateUserPassword = ", password_hash = ?, password_salt = ?, password_hash_version = ?";
inline constexpr const char* updateUserKey = " WHERE id = ? AND pharmacy_id = ?";

inline constexpr const char* setPasswordHash =
    "UPDATE users SET password_hash = ?, password_salt = ?, password_hash_version = 2, updated_at = ? WHERE id = ?";
inline constexpr const char* setLastLogin = "UPDATE users SET last_login_at = ? WHERE id = ?";

} // namespace tallymed::users_sql
