#include "schema_store.h"

#include "../auth/permissions.h"
#include "../models/row_reader.h"
#include "../util/durable_file.h"
#include "../util/errors.h"
#include "../util/text.h"
#include "change_sync_store.h"
#include "database_file.h"
#include "payment_methods_store.h"
#include "schema_sql.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace tallymed {

void SchemaStore::migrate() {
    auto& db = database();
    const auto path = connection().path();
    const auto mode = connection().openMode();
    // Nothing is written before the file is known to be one this build may change: a foreign
    // file, an empty one handed to a command, or one from a newer Tallymed stays byte for byte.
    const DatabaseFileFacts facts = readDatabaseFileFacts(db);
    requireKnownTallymedFile(path, facts, mode == StoreConnection::OpenMode::program);
    const int version = facts.version;
    if ((mode == StoreConnection::OpenMode::read || mode == StoreConnection::OpenMode::write) &&
        version != schemaVersion) {
        throw StateError(pathToUtf8(path) + " uses an older database format (version " + std::to_string(version) +
                         "); upgrade it first with: tallymed-admin upgrade FILE");
    }
    db.exec(version == 1 || version == 2 ? "PRAGMA foreign_keys = OFF" : "PRAGMA foreign_keys = ON");
    if (version != schemaVersion) {
        connection().exclusiveTransaction([&] {
            if (version == 0) {
                createSchema();
            } else {
                upgradeSchema(version);
                // An upgrade may rewrite records (new permissions for existing accounts): a file
                // linked to the cloud pushes them next instead of pulling the older copy over them.
                execute("INSERT INTO app_settings (key, value) SELECT 'cloud_dirty_since', ? WHERE EXISTS (SELECT 1 "
                        "FROM app_settings WHERE key = 'cloud_access_token' AND trim(value) <> '') AND NOT EXISTS "
                        "(SELECT 1 FROM app_settings WHERE key = 'cloud_dirty_since')",
                        {nowTimestamp()});
                // Checked before the commit: a file whose old rows point nowhere stays at its old
                // version, unchanged, instead of being committed at the new one and refused ever after.
                const auto dangling = tablesWithDanglingReferences(db);
                if (!dangling.empty()) {
                    throw StateError(foreignKeyFailure(dangling) + ". " + pathToUtf8(path) +
                                     " was left unchanged at version " + std::to_string(version) +
                                     ". Restore a backup, or have the file repaired, then try again.");
                }
            }
            db.exec("PRAGMA user_version = " + std::to_string(schemaVersion));
        });
    }
    db.exec("PRAGMA foreign_keys = ON");
}

void SchemaStore::requireNoDanglingReferences() {
    const auto dangling = tablesWithDanglingReferences(database());
    if (!dangling.empty()) {
        throw StateError(danglingReferencesFailure(dangling, connection().path()));
    }
}

std::string SchemaStore::danglingReferencesFailure(const std::vector<std::string>& tables,
                                                   const std::filesystem::path& file) {
    return foreignKeyFailure(tables) + " (" + pathToUtf8(file) +
           "). Restore a backup, or have the file repaired, then try again.";
}

std::string SchemaStore::foreignKeyFailure(const std::vector<std::string>& tables) {
    std::string names;
    for (const auto& table : tables) {
        names += (names.empty() ? "" : ", ") + table;
    }
    return "Database foreign key check failed: rows in " + names + " refer to rows that do not exist";
}

void SchemaStore::verifyIntegrity() {
    verifyIntegrity(database());
}

void SchemaStore::verifyIntegrity(SQLite::Database& db) {
    std::string result = "missing";
    {
        SQLite::Statement st(db, "PRAGMA integrity_check");
        if (st.executeStep() && st.getColumnCount() > 0 && !st.getColumn(0).isNull()) {
            result = st.getColumn(0).getString();
            if (result.empty()) {
                result = "missing";
            }
        }
    }
    if (result != "ok") {
        throw StateError("Database integrity check failed: " + result);
    }
    const auto dangling = tablesWithDanglingReferences(db);
    if (!dangling.empty()) {
        throw StateError(foreignKeyFailure(dangling) + ".");
    }
}

void SchemaStore::createSchema() {
    auto& db = database();
    for (const char* body : schema::tables) {
        db.exec(std::string("CREATE TABLE ") + body);
    }
    for (const char* sql : schema::indexes) {
        db.exec(sql);
    }
    addChangeSync();
}

void SchemaStore::upgradeSchema(int oldVersion) {
    if (oldVersion < 2) {
        makeBatchCostPriceNullable();
    }
    if (oldVersion < 3) {
        addLocalAuthPaymentsAndAudit();
    }
    if (oldVersion < 4) {
        addSaleReceiptHeaders();
    }
    // Version 5: refunds and the day's cash-up (their tables), stock adjustments (movements of
    // their own type, no table), the keys that came with them, and the receipt-number index
    // (without it every sale read the whole history to check its number was unused).
    if (oldVersion < 5) {
        addSaleReceiptNumberIndex();
        addRefundsAndCashUp();
        grantPermissionsAddedInSchema5();
    }
    // Version 6: the change sync. Recording stays off until the first change-sync round, so a
    // file synced by snapshots never pays for an outbox.
    if (oldVersion < 6) {
        addChangeSync();
    }
}

void SchemaStore::addChangeSync() {
    auto& db = database();
    for (const std::string& sql : ChangeSyncStore::schemaStatements()) {
        db.exec(sql);
    }
    connection().clearStatementCache();
}

void SchemaStore::addRefundsAndCashUp() {
    auto& db = database();
    for (const char* body : {schema::refunds, schema::refundItems, schema::cashFloats, schema::dayClosings}) {
        db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + body);
    }
    for (const char* sql : schema::refundAndCashUpIndexes) {
        db.exec(sql);
    }
    connection().clearStatementCache();
}

void SchemaStore::grantPermissionsAddedInSchema5() {
    // An account still holding exactly its role's preset as it was before these keys existed
    // gets the preset as it is now; a set someone customised is theirs and stays as stored.
    for (const Row& row : query("SELECT id, role, permissions_json FROM users")) {
        const auto json = read::optionalText(row, "permissions_json");
        const std::string role = read::optionalText(row, "role").value_or("");
        if (!json || isBlank(*json)) {
            continue; // read as the role's current preset already
        }
        PermissionSet stored;
        try {
            stored = permissionsFromJson(json, role);
        } catch (const FormatError&) {
            continue; // unreadable sets are left for the integrity messages to name
        }
        const PermissionSet preset = UserRolePreset::permissionsFor(role);
        PermissionSet oldPreset = preset;
        for (const char* key : AppPermission::permissionsAddedInSchema5) {
            oldPreset.erase(key);
        }
        if (preset == oldPreset || stored != oldPreset) {
            continue;
        }
        execute("UPDATE users SET permissions_json = ? WHERE id = ?", {permissionsToJson(preset), *row.find("id")});
    }
}

void SchemaStore::addSaleReceiptHeaders() {
    // Sales made before this version have no row: their receipts print the pharmacy as it is.
    database().exec(std::string("CREATE TABLE IF NOT EXISTS ") + schema::saleReceiptHeaders);
    connection().clearStatementCache();
}

void SchemaStore::addSaleReceiptNumberIndex() {
    database().exec(schema::saleReceiptNumberIndex);
}

void SchemaStore::makeBatchCostPriceNullable() {
    auto& db = database();
    // With the legacy rename, the references of stock_movements and sale_items keep naming
    // "stock_batches" and so point at the rebuilt table.
    db.exec("PRAGMA legacy_alter_table = ON");
    try {
        db.exec("ALTER TABLE stock_batches RENAME TO stock_batches_v1");
        db.exec(std::string("CREATE TABLE ") + schema::stockBatches);
        db.exec("INSERT INTO stock_batches (id, pharmacy_id, product_id, batch_number, expiry_date, cost_price, "
                "selling_price, quantity_received, quantity_remaining, supplier_id, received_at, status, created_at, "
                "updated_at, deleted_at) SELECT id, pharmacy_id, product_id, batch_number, expiry_date, cost_price, "
                "selling_price, quantity_received, quantity_remaining, supplier_id, received_at, status, created_at, "
                "updated_at, deleted_at FROM stock_batches_v1");
        db.exec("DROP TABLE stock_batches_v1");
        db.exec("CREATE INDEX IF NOT EXISTS idx_stock_batches_product_expiry ON stock_batches(pharmacy_id, "
                "product_id, expiry_date, received_at)");
    } catch (...) {
        try {
            db.exec("PRAGMA legacy_alter_table = OFF");
        } catch (...) {
        }
        throw;
    }
    db.exec("PRAGMA legacy_alter_table = OFF");
}

void SchemaStore::addColumn(const std::string& table, const std::string& definition) {
    try {
        database().exec("ALTER TABLE " + table + " ADD COLUMN " + definition);
    } catch (const SQLite::Exception& e) {
        if (std::string(e.what()).find("duplicate column name") == std::string::npos) {
            throw;
        }
    }
}

void SchemaStore::addLocalAuthPaymentsAndAudit() {
    auto& db = database();
    addColumn("users", "password_salt TEXT");
    addColumn("users", "password_hash_version INTEGER NOT NULL DEFAULT 1");
    addColumn("users", "permissions_json TEXT");
    addColumn("users", "is_active INTEGER NOT NULL DEFAULT 1");
    addColumn("users", "last_login_at TEXT");
    addColumn("sales", "payment_method_code TEXT");
    addColumn("sales", "payment_reference TEXT");

    db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + schema::paymentMethods);
    db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + schema::auditEvents);
    db.exec("CREATE INDEX IF NOT EXISTS idx_users_pharmacy_username ON users(pharmacy_id, username)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_audit_events_created ON audit_events(pharmacy_id, created_at)");

    // The schema changed under the cached statements; never reuse one across it.
    connection().clearStatementCache();

    for (const Row& row : query("SELECT id, role, permissions_json, is_active, password_hash_version FROM users")) {
        const SqlValue* storedJson = row.find("permissions_json");
        std::optional<std::string> json;
        if (storedJson && std::holds_alternative<std::string>(*storedJson) &&
            !std::get<std::string>(*storedJson).empty()) {
            json = std::get<std::string>(*storedJson);
        }
        std::string role;
        if (const SqlValue* r = row.find("role"); r && std::holds_alternative<std::string>(*r)) {
            role = std::get<std::string>(*r);
        }
        if (role.empty()) {
            role = "admin";
        }
        const std::string permissions = json ? *json : permissionsToJson(UserRolePreset::permissionsFor(role));
        const SqlValue isActive = row.isNull("is_active") ? SqlValue{std::int64_t{1}} : *row.find("is_active");
        const SqlValue version =
            row.isNull("password_hash_version") ? SqlValue{std::int64_t{1}} : *row.find("password_hash_version");
        execute("UPDATE users SET permissions_json = ?, is_active = ?, password_hash_version = ? WHERE id = ?",
                {permissions, isActive, version, *row.find("id")});
    }
    execute("UPDATE users SET permissions_json = ?, is_active = 1 WHERE lower(role) = ?",
            {permissionsToJson(UserRolePreset::permissionsFor("admin")), std::string("admin")});

    for (const Row& row : query("SELECT id FROM pharmacies")) {
        m_paymentMethods.seedPaymentMethods(std::get<std::string>(*row.find("id")));
    }

    for (const Row& row : query("SELECT id, payment_method FROM sales WHERE payment_method_code IS NULL OR "
                                "payment_method_code = ''")) {
        std::string method;
        if (const SqlValue* m = row.find("payment_method"); m && std::holds_alternative<std::string>(*m)) {
            method = std::get<std::string>(*m);
        }
        const std::string lower = toLower(method);
        std::string code;
        if (lower == "cash") {
            code = "cash";
        } else if (lower == "momo" || lower == "mtn momo") {
            code = "mtn_momo";
        } else if (lower == "telecel cash") {
            code = "telecel_cash";
        } else if (lower == "at money") {
            code = "at_money";
        } else if (lower == "card") {
            code = "card";
        } else if (lower == "bank transfer") {
            code = "bank_transfer";
        } else {
            code.reserve(lower.size());
            for (char c : lower) {
                code += c == ' ' ? '_' : c;
            }
        }
        execute("UPDATE sales SET payment_method_code = ? WHERE id = ?", {code, *row.find("id")});
    }
}

} // namespace tallymed
