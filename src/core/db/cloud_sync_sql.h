#pragma once

// The statements of the cloud side of the store: the append-only merge's look-ups and stock step,
// and the cloud account and sync marks. Rows of a pulled snapshot are inserted with statements
// built in cloud_sync_store.cpp from column names checked against the table's own columns.
namespace tallymed::cloud_sync_sql {

// Every reference test of the merge looks a row up by key within the pharmacy, inside the merge's
// transaction, so rows the merge inserted earlier count.
inline constexpr const char* batchOfPharmacy =
    "SELECT quantity_remaining FROM stock_batches WHERE id = ? AND pharmacy_id = ?";
inline constexpr const char* saleOfPharmacy = "SELECT 1 FROM sales WHERE id = ? AND pharmacy_id = ?";
inline constexpr const char* productOfPharmacy = "SELECT 1 FROM products WHERE id = ? AND pharmacy_id = ?";
inline constexpr const char* supplierOfPharmacy = "SELECT 1 FROM suppliers WHERE id = ? AND pharmacy_id = ?";
inline constexpr const char* userOfPharmacy = "SELECT 1 FROM users WHERE id = ? AND pharmacy_id = ?";

inline constexpr const char* batchForMerge =
    "SELECT product_id, quantity_remaining, updated_at FROM stock_batches WHERE id = ? AND pharmacy_id = ?";

// Remote movements move the count of a batch this workstation already held.
inline constexpr const char* deductBatch =
    "UPDATE stock_batches SET quantity_remaining = ?, updated_at = ? WHERE id = ? AND pharmacy_id = ?";

// Two registers together sold more than a batch held: the units put back so the count stops at 0.
inline constexpr const char* insertOversoldMovement =
    "INSERT INTO stock_movements (id, pharmacy_id, product_id, batch_id, movement_type, quantity, reference_id, "
    "reference_type, notes, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

inline constexpr const char* columnsOf = "SELECT name FROM pragma_table_info(?)";

// The workstation holds one pharmacy; setup from the cloud touches that row.
inline constexpr const char* touchFirstPharmacy =
    "UPDATE pharmacies SET updated_at = ? WHERE rowid = (SELECT rowid FROM pharmacies LIMIT 1)";

// The local account of a cloud user: every field but created_at, by key within the pharmacy.
inline constexpr const char* updateCloudUser =
    "UPDATE users SET name = ?, username = ?, password_hash = ?, password_salt = ?, password_hash_version = ?, "
    "role = ?, permissions_json = ?, is_active = 1, last_login_at = ?, updated_at = ? WHERE id = ? AND pharmacy_id = ?";
inline constexpr const char* insertCloudUser =
    "INSERT INTO users (id, pharmacy_id, name, username, password_hash, password_salt, password_hash_version, role, "
    "permissions_json, is_active, last_login_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, "
    "?)";

} // namespace tallymed::cloud_sync_sql
