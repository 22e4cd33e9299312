/*
 * Tests exporting a pharmacy to a cloud snapshot in JSON and importing one back. SnapshotStore
 * builds a set-up store holding every kind of row plus this workstation's cloud settings, and
 * snapshot() exports it with a chosen base revision. The export tests check key order, boolean
 * flags, pharmacy scoping and which settings travel. The import tests check that business tables
 * are replaced while local settings stay, that key order does not matter, and that a refused
 * import names its fault and leaves every table as it was, compared through everything().
 */
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/util/errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tallymed;
using namespace tallymed::test;
using Json = nlohmann::ordered_json;

namespace {

// A pharmacy with every kind of row: an inactive prescription product, a supplier, a batch, a
// completed sale with its items and movements, audit events, and this workstation's cloud state.
struct SnapshotStore : SetUpStore {
    // Id of the inactive prescription product, which the tests look up among the exported rows.
    std::string productId;
    std::string batchId;

    SnapshotStore() {
        ProductInput rx = productInput("Amoxicillin 500mg", 12.5);
        rx.requiresPrescription = true;
        rx.isActive = false;
        productId = addProduct(*this, rx);
        // The name holds a quote, a backslash and a newline, so the export's JSON escaping is
        // exercised.
        const std::string sellable = addProduct(*this, "Paracetamol \"Extra\" \\ 500mg\nTabs", 3);
        addSupplier(*this, "Kama Health");
        // Receives 20 units priced 3.0, and the cash sale below sells 2 of them, filling the
        // sales, items and movements tables.
        batchId = receive(*this, sellable, 20, "2026-01-31", 3.0);
        db->completeSale(admin, "T1", {cartLine(sellable, "Paracetamol", 2, 3.0)}, cashPayment(10), pharmacy,
                         pharmacy.id);
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"cloud_access_token", "access-1"},
                 {"cloud_refresh_token", "refresh-1"},
                 {"cloud_user_id", "user-1"},
                 {"cloud_pharmacy_id", pharmacy.id},
                 {"cloud_revision", "4"},
                 {"cloud_dirty_since", "2025-03-05T09:00:00.000"}}) {
            // INSERT OR REPLACE overwrites any value that setup already wrote for the same key.
            db->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)", {key, value});
        }
    }

    // Exports with base revision 4 by default, device code T1 and the platform name; passing
    // nullopt exports a null base revision.
    Json snapshot(std::optional<std::int64_t> base = 4) { return db->exportCloudSnapshot(base, "T1", pharmacy.id, "windows"); }
    std::optional<std::string> setting(const std::string& key) { return db->getSetting(key); }
};

// Everything a failed import must leave exactly as it was.
std::string everything(AppDatabase& db) {
    std::string out;
    for (const char* table : {"pharmacies", "users", "app_settings", "suppliers", "products", "payment_methods",
                              "stock_batches", "sales", "stock_movements", "sale_items", "audit_events"}) {
        out += table;
        // ORDER BY 1, 2 sorts by the first two columns, so two dumps of the same data match
        // whatever order the rows were stored in.
        for (const auto& row : db.query(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
            for (const auto& v : row.values()) {
                // Each value becomes text after a bar: SQL null as NULL, strings as they are, and
                // numbers through to_string, so any changed value or row changes the dump.
                out += "|" + std::visit(
                                 [](const auto& x) -> std::string {
                                     using T = std::decay_t<decltype(x)>;
                                     if constexpr (std::is_same_v<T, std::monostate>) {
                                         return "NULL";
                                     } else if constexpr (std::is_same_v<T, std::string>) {
                                         return x;
                                     } else {
                                         return std::to_string(x);
                                     }
                                 },
                                 v);
            }
            out += "\n";
        }
    }
    return out;
}

// Returns the first row whose column equals the value; a missing row throws with the column and
// value searched, which fails the test instead of reading past the list.
const Json& rowWith(const Json& rows, const std::string& column, const std::string& value) {
    for (const auto& row : rows) {
        if (row.at(column) == value) {
            return row;
        }
    }
    throw std::runtime_error("no row with " + column + " = " + value);
}

} // namespace

TEST(CloudSnapshot, ExportWritesKeysInOrderFlagsAsBooleansAndOnlySharedSettings) {
    SnapshotStore store;
    // A second pharmacy in the same file never leaks into this one's snapshot.
    store.db->execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('other', 'Other', 'x', 'x')");
    store.db->execute("INSERT INTO suppliers (id, pharmacy_id, name, created_at, updated_at) "
                      "VALUES ('s-other', 'other', 'Elsewhere', 'x', 'x')");

    const Json snap = store.snapshot();
    std::vector<std::string> keys;
    for (const auto& [key, value] : snap.items()) {
        keys.push_back(key);
    }
    // ordered_json keeps insertion order, so this checks the exporter's own order: the header
    // fields first, then the tables.
    EXPECT_EQ(keys, (std::vector<std::string>{"pharmacy_id", "device_code", "platform", "app_version", "base_revision",
                                              "pharmacies", "users", "app_settings", "suppliers", "products",
                                              "payment_methods", "stock_batches", "sales", "stock_movements",
                                              "sale_items", "audit_events", "refunds", "refund_items",
                                              "cash_floats", "day_closings"}));
    EXPECT_EQ(snap["pharmacy_id"], store.pharmacy.id);
    EXPECT_EQ(snap["app_version"], "1.0.0+1");
    EXPECT_EQ(snap["base_revision"], 4);
    // Without a base revision the key is still written, holding null.
    EXPECT_TRUE(store.snapshot(std::nullopt)["base_revision"].is_null());
    ASSERT_EQ(snap["pharmacies"].size(), 1u);
    // Only this pharmacy's supplier is exported, not the one filed under the other pharmacy.
    EXPECT_EQ(snap["suppliers"].size(), 1u);

    const Json& rx = rowWith(snap["products"], "id", store.productId);
    // Flags stored as 0 and 1 come out as JSON booleans, and prices stay numbers.
    EXPECT_EQ(rx["requires_prescription"], true);
    EXPECT_EQ(rx["is_active"], false);
    EXPECT_EQ(rx["vat_applicable"], false);
    EXPECT_EQ(rx["default_selling_price"], 12.5);
    EXPECT_TRUE(rx["deleted_at"].is_null());
    EXPECT_TRUE(snap["payment_methods"][0]["enabled"].is_boolean());
    EXPECT_TRUE(snap["payment_methods"][0]["requires_reference"].is_boolean());
    // The user's password hash travels: another workstation's sign-in needs it.
    EXPECT_TRUE(snap["users"][0]["password_hash"].is_string());

    std::set<std::string> settingKeys;
    std::set<std::string> stamps;
    for (const auto& row : snap["app_settings"]) {
        settingKeys.insert(row["key"].get<std::string>());
        // Each exported settings row is given this pharmacy's id.
        EXPECT_EQ(row["pharmacy_id"], store.pharmacy.id);
        stamps.insert(row["updated_at"].get<std::string>());
    }
    EXPECT_TRUE(settingKeys.count("setup_completed"));
    // The keys that belong to this workstation stay out: the device code and the cloud session and
    // sync state.
    for (const char* local : {"device_code", "cloud_access_token", "cloud_refresh_token", "cloud_user_id",
                              "cloud_pharmacy_id", "cloud_revision", "cloud_dirty_since"}) {
        EXPECT_FALSE(settingKeys.count(local)) << local;
    }
    // One export time on every settings row.
    EXPECT_EQ(stamps.size(), 1u);
    EXPECT_EQ(snap["sales"].size(), 1u);
    EXPECT_FALSE(snap["stock_movements"].empty());
    EXPECT_FALSE(snap["sale_items"].empty());
    EXPECT_FALSE(snap["audit_events"].empty());
}

TEST(CloudSnapshot, TextIsValidJsonForAwkwardText) {
    SnapshotStore store;
    // Control characters, quotes, accents and bytes that are not UTF-8 all come out as JSON that
    // parses; the broken byte becomes U+FFFD.
    const std::string name = std::string("Parac\xC3\xA9tamol \x01 \"q\" \\ \t") + "\xFF" + "end";
    store.db->execute("UPDATE products SET name = ? WHERE id = ?", {name, store.productId});
    // The price is set to a whole number, so the float check below shows that it is written as 5.0
    // rather than 5.
    store.db->execute("UPDATE products SET default_selling_price = 5.0 WHERE id = ?", {store.productId});
    const std::string text = store.db->exportCloudSnapshotText(4, "T1", store.pharmacy.id, "windows");
    const Json parsed = Json::parse(text);
    const Json& row = rowWith(parsed["products"], "id", store.productId);
    // Valid UTF-8, control characters, quotes and backslashes all come back unchanged after
    // parsing.
    EXPECT_EQ(row["name"], "Parac\xC3\xA9tamol \x01 \"q\" \\ \t\xEF\xBF\xBD" "end");
    EXPECT_TRUE(row["default_selling_price"].is_number_float());
}

TEST(CloudSnapshot, ImportReplacesDataAndKeepsThisWorkstationsOwnSettings) {
    SnapshotStore source;
    Json snap = source.snapshot();
    // What a pulled snapshot adds: answer keys, row fields of the cloud's own, a device code of
    // the other workstation among the settings.
    snap["ok"] = true;
    snap["revision"] = 7;
    snap["users"][0]["last_seen_at"] = "2025-03-05T08:00:00Z";
    snap["users"][0]["app_version"] = "1.0.0+1";
    // The pushed settings rows carry only a key and a value; the incoming device code and revision
    // must not overwrite the target's own.
    snap["app_settings"].push_back({{"key", "device_code"}, {"value", "T9"}});
    snap["app_settings"].push_back({{"key", "cloud_revision"}, {"value", "99"}});

    SetUpStore target;
    // Gives the target a device code that differs from both the source's T1 and the snapshot's T9,
    // so that keeping it is visible.
    target.db->execute("UPDATE app_settings SET value = 'T2' WHERE key = 'device_code'");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"cloud_access_token", "mine-access"},
             {"cloud_refresh_token", "mine-refresh"},
             {"cloud_revision", "6"},
             {"cloud_last_pulled_at", "2025-03-05T08:00:00Z"},
             {"cloud_dirty_since", "2025-03-05T09:00:00.000"}}) {
        target.db->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)", {key, value});
    }
    // A second pharmacy's rows in the target go too.
    target.db->execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('other', 'Other', 'x', 'x')");
    target.db->execute("INSERT INTO suppliers (id, pharmacy_id, name, created_at, updated_at) "
                       "VALUES ('s-other', 'other', 'Elsewhere', 'x', 'x')");

    // The import replaces every pharmacy's business rows with the snapshot's; the device code, the
    // tokens, the revision and the last-pull time stay, and the dirty marker is gone afterwards.
    target.db->importCloudSnapshot(snap);

    auto& db = *target.db;
    EXPECT_EQ(db.getSetting("device_code"), "T2");
    EXPECT_EQ(db.getSetting("cloud_access_token"), "mine-access");
    EXPECT_EQ(db.getSetting("cloud_refresh_token"), "mine-refresh");
    EXPECT_EQ(db.getSetting("cloud_revision"), "6");
    EXPECT_EQ(db.getSetting("cloud_last_pulled_at"), "2025-03-05T08:00:00Z");
    EXPECT_EQ(db.getSetting("cloud_dirty_since"), std::nullopt);
    // cloud_user_id was never set in the target, and the snapshot's settings rows do not bring it
    // in.
    EXPECT_EQ(db.getSetting("cloud_user_id"), std::nullopt);
    EXPECT_EQ(rowCount(db, "pharmacies"), 1);
    // The one pharmacy left is the source's: both the target's own pharmacy and the other pharmacy
    // were replaced.
    EXPECT_EQ(db.loadPharmacy()->id, source.pharmacy.id);
    EXPECT_EQ(rowCount(db, "suppliers"), 1);
    // The flags are stored as 1 and 0 again.
    const auto rx = db.query("SELECT requires_prescription, is_active FROM products WHERE id = ?", {source.productId});
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*rx[0].find("requires_prescription")), 1);
    EXPECT_EQ(std::get<std::int64_t>(*rx[0].find("is_active")), 0);
    // Business data is identical: the import's own export equals the source's, table by table.
    const Json again = db.exportCloudSnapshot(4, "T1", source.pharmacy.id, "windows");
    const Json original = source.snapshot();
    for (const char* table : {"pharmacies", "users", "suppliers", "products", "payment_methods", "stock_batches",
                              "sales", "stock_movements", "sale_items", "audit_events"}) {
        EXPECT_EQ(again[table], original[table]) << table;
    }
    // The stored password hash still signs the administrator in.
    EXPECT_TRUE(db.authenticateUser(SetUpStore::adminPassword, "admin").has_value());
}

TEST(CloudSnapshot, ImportAcceptsAnyKeyOrderAndAMissingAuditLog) {
    SnapshotStore source;
    const Json snap = source.snapshot();
    // Children before parents and the pharmacy id last: references are only checked at the end.
    Json reversed = Json::object();
    std::vector<std::string> keys;
    for (const auto& [key, value] : snap.items()) {
        keys.push_back(key);
    }
    // Reversing the key order puts children before parents and the pharmacy id last, and
    // audit_events is skipped altogether.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
        if (*k != "audit_events") {
            reversed[*k] = snap[*k];
        }
    }
    SetUpStore target;
    target.db->importCloudSnapshot(reversed);
    // A table missing from the snapshot imports as empty instead of being refused.
    EXPECT_EQ(rowCount(*target.db, "audit_events"), 0);
    EXPECT_EQ(rowCount(*target.db, "sale_items"), static_cast<std::int64_t>(snap["sale_items"].size()));
}

TEST(CloudSnapshot, RefusedImportsNameTheFaultAndChangeNothing) {
    SnapshotStore source;
    const Json good = source.snapshot();
    // Returns the good snapshot with one change, serialised to text, because the cases go through
    // importCloudSnapshotText.
    const auto with = [&](const std::function<void(Json&)>& change) {
        Json s = good;
        change(s);
        return s.dump();
    };
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The messages come either from the import's own checks or from the database's constraint
    // errors, passed through as they are; a column name carrying SQL is refused as an unknown
    // column, with its text quoted back unchanged.
    const std::vector<Case> cases = {
        {"no pharmacy id", with([](Json& s) { s.erase("pharmacy_id"); }), "Cloud snapshot is missing a pharmacy id."},
        {"blank pharmacy id", with([](Json& s) { s["pharmacy_id"] = "  "; }),
         "Cloud snapshot is missing a pharmacy id."},
        {"numeric pharmacy id", with([](Json& s) { s["pharmacy_id"] = 5; }),
         "Cloud snapshot is missing a pharmacy id."},
        {"not an object", "[1, 2]", "Cloud snapshot is missing a pharmacy id."},
        {"no pharmacy row", with([](Json& s) { s["pharmacies"] = Json::array(); }),
         "Cloud snapshot does not include its pharmacy record."},
        {"sales as an object", with([](Json& s) { s["sales"] = Json::object(); }),
         "Cloud snapshot field sales is invalid."},
        {"products as text", with([](Json& s) { s["products"] = "none"; }),
         "Cloud snapshot field products is invalid."},
        {"a list in a row", with([](Json& s) { s["users"][0]["role"] = Json::array(); }),
         "Cloud snapshot field users is invalid."},
        {"unknown column", with([](Json& s) { s["users"][0]["nickname"] = "Ama"; }),
         "table users has no column named nickname"},
        {"column name carrying SQL", with([](Json& s) { s["products"][0]["name\") VALUES (1); --"] = 1; }),
         "table products has no column named name\") VALUES (1); --"},
        {"dangling reference", with([](Json& s) { s["sales"][0]["cashier_id"] = "nobody"; }),
         "FOREIGN KEY constraint failed"},
        {"missing required column", with([](Json& s) { s["products"][0].erase("name"); }),
         "NOT NULL constraint failed: products.name"},
        {"cut short", good.dump().substr(0, 400), "Cloud snapshot is not valid JSON."},
    };
    auto& db = *source.db;
    // The state before the loop; every refused case must leave exactly this state behind.
    const std::string before = everything(db);
    for (const auto& c : cases) {
        try {
            // Catching std::exception covers both the import's own StateError and the database's
            // errors.
            db.importCloudSnapshotText(c.text);
            ADD_FAILURE() << c.name << ": imported";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        EXPECT_EQ(everything(db), before) << c.name;
    }
    // The store is still usable afterwards: the good snapshot imports.
    EXPECT_NO_THROW(db.importCloudSnapshot(good));
}

TEST(CloudSnapshot, SnapshotRowsGiveLocalFormAndRefuseANonList) {
    // The products list holds one object row, a number and a null, and sales is given as an object
    // instead of a list.
    const Json snap = Json::parse(R"({"products":[{"id":"p1","is_active":true,"requires_prescription":false,
        "last_seen_at":"x","app_version":"y","price":2.5},7,null],"sales":{}})");
    const auto rows = AppDatabase::snapshotRows(snap, "products");
    // Only the object entry becomes a row; the 7 and the null are skipped.
    ASSERT_EQ(rows.size(), 1u);
    // The cloud-only fields last_seen_at and app_version are dropped, and the other columns keep
    // their order.
    EXPECT_EQ(rows[0].columnNames(), (std::vector<std::string>{"id", "is_active", "requires_prescription", "price"}));
    // JSON booleans become the integers 1 and 0, the form stored locally.
    EXPECT_EQ(std::get<std::int64_t>(*rows[0].find("is_active")), 1);
    EXPECT_EQ(std::get<std::int64_t>(*rows[0].find("requires_prescription")), 0);
    // A table absent from the snapshot gives no rows rather than an error.
    EXPECT_TRUE(AppDatabase::snapshotRows(snap, "audit_events").empty());
    try {
        AppDatabase::snapshotRows(snap, "sales");
        ADD_FAILURE() << "a non-list was read";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Cloud snapshot field sales is invalid.");
    }
}
