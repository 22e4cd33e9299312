#include "fixtures/legacy_schema.h"
#include "fixtures/test_store.h"

#include "core/util/errors.h"
#include "core/util/ids.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Returns the schema objects of one type in rowid order, which is the order they were created in,
// so the expectations below check order as well as membership; SQLite's own internal objects are
// filtered out.
std::vector<std::string> names(AppDatabase& db, const std::string& type) {
    std::vector<std::string> out;
    for (const auto& row : db.query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                                    "ORDER BY rowid",
                                    {type})) {
        // The name column must come back as text; std::get throws if the row holds another kind of
        // value.
        out.push_back(std::get<std::string>(*row.find("name")));
    }
    return out;
}

// Opens its own read-only connection, so the version stamped on the file can be read after the
// store has closed its connection.
int userVersion(const std::filesystem::path& file) {
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    return db.execAndGet("PRAGMA user_version").getInt();
}

// Throws through std::get if the column holds anything but text, so a test fails loudly rather
// than comparing the wrong kind of value.
std::string text(const Row& row, const char* column) { return std::get<std::string>(*row.find(column)); }

// The rows are chosen so one upgrade meets several cases at once. The second pharmacy has no users
// or sales but still gets payment methods seeded. The three roles cover an upper-case admin, a
// manager and an empty role. The four sales spell their payment methods in different ways, and
// each spelling must map to a code.
const char* const legacyRows = R"SQL(
INSERT INTO pharmacies VALUES ('ph1', 'Harbor Lane', NULL, NULL, NULL, NULL, NULL, 'HL', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO pharmacies VALUES ('ph2', 'Second Branch', NULL, NULL, NULL, NULL, NULL, 'SB', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO users (id, pharmacy_id, name, username, password_hash, role, created_at, updated_at)
  VALUES ('u1', 'ph1', 'Ama', 'ama', 'x', 'ADMIN', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000'),
         ('u2', 'ph1', 'Kofi', 'kofi', 'x', 'manager', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000'),
         ('u3', 'ph1', 'Esi', 'esi', 'x', '', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO products (id, pharmacy_id, name, created_at, updated_at) VALUES ('p1', 'ph1', 'Paracetamol 500mg', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO stock_batches (id, pharmacy_id, product_id, batch_number, expiry_date, cost_price, selling_price, quantity_received, quantity_remaining, received_at, created_at, updated_at)
  VALUES ('b1', 'ph1', 'p1', 'LOT-1', '2026-01-31', 1.25, 2.5, 10, 7, '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO stock_movements VALUES ('m1', 'ph1', 'p1', 'b1', 'purchase', 10, 'b1', 'stock_batch', 'Stock received', 'u1', '2024-01-01T08:00:00.000');
INSERT INTO sales (id, pharmacy_id, receipt_number, sale_date, subtotal, total, payment_method, amount_paid, cashier_id, created_at, updated_at)
  VALUES ('s1', 'ph1', 'HL-T1-20240101-0001', '2024-01-01T09:00:00.000', 7.5, 7.5, 'MTN MoMo', 7.5, 'u1', '2024-01-01T09:00:00.000', '2024-01-01T09:00:00.000'),
         ('s2', 'ph1', 'HL-T1-20240101-0002', '2024-01-01T09:10:00.000', 2.5, 2.5, 'momo', 2.5, 'u1', '2024-01-01T09:10:00.000', '2024-01-01T09:10:00.000'),
         ('s3', 'ph1', 'HL-T1-20240101-0003', '2024-01-01T09:20:00.000', 2.5, 2.5, 'Gift Voucher', 2.5, 'u1', '2024-01-01T09:20:00.000', '2024-01-01T09:20:00.000'),
         ('s4', 'ph1', 'HL-T1-20240101-0004', '2024-01-01T09:30:00.000', 2.5, 2.5, 'Bank Transfer', 2.5, 'u1', '2024-01-01T09:30:00.000', '2024-01-01T09:30:00.000');
INSERT INTO sale_items VALUES ('i1', 'ph1', 's1', 'p1', 'b1', 3, 2.5, 7.5, '2024-01-01T09:00:00.000');
)SQL";

} // namespace

TEST(StoreOpening, NewFileGetsTheWholeSchemaAndNoRows) {
    TestStore store;
    // Neither folder level exists yet, so initialize has to create both; the mode check at the end
    // applies to the innermost one.
    const auto dir = store.dir.path() / "nested" / "support";
    AppDatabase db(dir, store.clock);
    db.initialize();
    // The list is in creation order, so a migration step that creates tables in a different order
    // fails here, not only one that leaves a table out.
    EXPECT_EQ(names(db, "table"),
              (std::vector<std::string>{"pharmacies", "users", "app_settings", "suppliers", "products",
                                        "stock_batches", "stock_movements", "sales", "payment_methods", "audit_events",
                                        "sale_items", "refunds", "refund_items", "cash_floats", "day_closings",
                                        "sale_receipt_headers", "sync_outbox", "sync_state", "sync_inbox"}));
    EXPECT_EQ(names(db, "index"),
              (std::vector<std::string>{"idx_products_barcode", "idx_products_name",
                                        "idx_stock_batches_product_expiry", "idx_sales_date", "idx_sale_items_sale",
                                        "idx_stock_movements_product_created", "idx_users_pharmacy_username",
                                        "idx_audit_events_created", "idx_refunds_sale", "idx_refunds_date",
                                        "idx_refund_items_refund", "idx_refund_items_sale_item", "idx_cash_floats_day",
                                        "idx_day_closings_day", "idx_sales_receipt_number", "idx_sync_outbox_row"}));
    // The change sync's flags: one row, recording off until the first change-sync round.
    EXPECT_EQ(db.query("SELECT recording, applying FROM sync_state").size(), 1u);
    EXPECT_EQ(db.query("SELECT 1 FROM sync_state WHERE recording = 0 AND applying = 0").size(), 1u);
    // sync_state is skipped because it is the one table seeded with a row; all the others,
    // app_settings included, must be empty.
    for (const auto& table : names(db, "table")) {
        if (table == "sync_state") {
            continue;
        }
        EXPECT_EQ(db.query("SELECT COUNT(*) AS n FROM " + table).front().values().front(), SqlValue{std::int64_t{0}})
            << table;
    }
    EXPECT_EQ(db.databaseFilePath(), (dir / "tallymed.sqlite").string());
    EXPECT_FALSE(db.usesInMemoryDatabase());
    db.close();
    // The version is read only after close, through a separate connection, so it shows what was
    // committed to the file.
    EXPECT_EQ(userVersion(dir / "tallymed.sqlite"), 6);

    struct stat st {};
    ASSERT_EQ(::stat((dir / "tallymed.sqlite").c_str(), &st), 0);
    // The new file is readable and writable by its owner only, 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // A folder the store creates itself gets 0700; a folder that already exists keeps its mode, as
    // AnExistingFolderKeepsItsPermissions checks.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StoreOpening, InitializeTwiceKeepsOneConnectionAndClosedStoreRefusesEverything) {
    TestStore store;
    auto& db = store.open();
    // A second initialize on an open store must not throw, and the store stays open.
    db.initialize();
    EXPECT_TRUE(db.isOpen());
    db.close();
    // After close, every operation below must throw StateError with exactly this text,
    // databaseFilePath included.
    const std::string message = "Database has not been initialized.";
    auto expectClosed = [&](const std::function<void()>& op) {
        try {
            op();
            // Reached only if the call returned normally; an exception of another type escapes the
            // lambda and fails the test on its own.
            ADD_FAILURE() << "operation ran on a closed store";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), message);
        }
    };
    expectClosed([&] { db.getSetting("setup_completed"); });
    expectClosed([&] { db.loadPharmacy(); });
    expectClosed([&] { db.listUsers("x"); });
    expectClosed([&] { db.authenticateUser("secret1", "admin"); });
    expectClosed([&] { db.listPaymentMethods("x"); });
    expectClosed([&] { db.verifyIntegrity(); });
    expectClosed([&] { db.databaseFilePath(); });
    expectClosed([&] { db.recordAuditEvent(std::nullopt, "x", "backup.create", "x"); });
    expectClosed([&] { db.completeSetup({"A", "a", "secret1"}, "T1", {"P"}); });
}

// A file written at this version before the receipt-number index existed gets it when opened.
// Version 4 had no receipt-number index: without it every sale read the whole history.
TEST(StoreMigration, AVersionFourFileGetsTheReceiptNumberIndex) {
    TestStore store;
    store.open();
    // A current file is turned back into a version-4 one by dropping the index and lowering the
    // stamp, so reopening must run the version-4 step again.
    store.db->execute("DROP INDEX idx_sales_receipt_number");
    store.db->execute("PRAGMA user_version = 4");
    store.db->close();
    auto& db = store.open();
    // The recreated index is the newest object, so it sorts last by rowid.
    EXPECT_EQ(names(db, "index").back(), "idx_sales_receipt_number");
    db.close();
    EXPECT_EQ(userVersion(store.filePath()), 6);
}

TEST(StoreMigration, VersionOneFileKeepsBatchesAndReferences) {
    TestStore store;
    writeLegacyDatabase(store.filePath(), 1, legacyRows);
    auto& db = store.open();

    const auto batch = db.query("SELECT * FROM stock_batches WHERE id = 'b1'");
    ASSERT_EQ(batch.size(), 1u);
    // cost_price survives as a real number, 1.25, and is not turned into text or rounded.
    EXPECT_EQ(*batch.front().find("cost_price"), SqlValue{1.25});
    EXPECT_EQ(*batch.front().find("quantity_remaining"), SqlValue{std::int64_t{7}});
    EXPECT_EQ(text(batch.front(), "expiry_date"), "2026-01-31");

    // cost_price now accepts empty values.
    db.execute("INSERT INTO stock_batches (id, pharmacy_id, product_id, selling_price, quantity_received, "
               "quantity_remaining, received_at, created_at, updated_at) VALUES ('b2', 'ph1', 'p1', 1, 1, 1, "
               "'2024-01-02T08:00:00.000', '2024-01-02T08:00:00.000', '2024-01-02T08:00:00.000')");
    // The two old ones, the two version-3 additions, the version-4 receipt-number index, the six
    // of the refunds and the cash-up and the version-6 outbox index.
    EXPECT_EQ(names(db, "index").size(), 12u);
    // After the upgrade, both tables still declare their reference to stock_batches in their
    // stored SQL.
    for (const char* table : {"stock_movements", "sale_items"}) {
        const auto sql = db.query("SELECT sql FROM sqlite_master WHERE name = ?", {std::string(table)});
        EXPECT_NE(text(sql.front(), "sql").find("REFERENCES stock_batches(id)"), std::string::npos) << table;
    }
    EXPECT_NO_THROW(db.verifyIntegrity());
    const std::vector<std::string> tables = names(db, "table");
    // Guards the iterator arithmetic on the next line, which needs at least eight entries.
    ASSERT_GE(tables.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(tables.end() - 8, tables.end()),
              (std::vector<std::string>{"sale_receipt_headers", "refunds", "refund_items", "cash_floats",
                                        "day_closings", "sync_outbox", "sync_state", "sync_inbox"}))
        << "the version-4 addition, then those of versions 5 and 6";
    db.close();
    EXPECT_EQ(userVersion(store.filePath()), 6);
}

TEST(StoreMigration, VersionTwoFileGetsPermissionsMethodsAndCodes) {
    TestStore store;
    // The last argument gives the version-2 users table a permissions_json column, so a stored
    // permission set can be written into it.
    writeLegacyDatabase(store.filePath(), 2, legacyRows, /*usersHavePermissionsJson=*/true);
    {
        SQLite::Database raw(store.filePath().string(), SQLite::OPEN_READWRITE);
        // Only u1 and u2 get a stored set, so u3 tests the case where the role alone decides.
        raw.exec("UPDATE users SET permissions_json = '[\"pos.sell\"]' WHERE id IN ('u1', 'u2')");
    }
    auto& db = store.open();

    const auto users = db.listUsers("ph1");
    ASSERT_EQ(users.size(), 3u);
    std::map<std::string, AppUser> byId;
    for (const auto& u : users) {
        byId[u.id] = u;
    }
    // "ADMIN" in any case gets the whole admin set whatever it had; others keep a stored set;
    // an empty role counts as admin when no set is stored.
    EXPECT_EQ(byId["u1"].permissions, UserRolePreset::permissionsFor("admin"));
    EXPECT_TRUE(byId["u1"].isActive);
    EXPECT_EQ(byId["u2"].permissions, PermissionSet{"pos.sell"});
    EXPECT_EQ(byId["u3"].permissions, UserRolePreset::permissionsFor("admin"));
    // Users carried over from version 2 are marked with password-hash version 1.
    EXPECT_EQ(db.query("SELECT password_hash_version FROM users WHERE id = 'u2'").front().values().front(),
              SqlValue{std::int64_t{1}});

    // Six payment methods are seeded for every pharmacy, including ph2, which has no users or
    // sales of its own.
    for (const char* pharmacy : {"ph1", "ph2"}) {
        EXPECT_EQ(db.query("SELECT COUNT(*) FROM payment_methods WHERE pharmacy_id = ?", {std::string(pharmacy)})
                      .front()
                      .values()
                      .front(),
                  SqlValue{std::int64_t{6}})
            << pharmacy;
    }

    // Free-text methods map to codes whatever their case or spelling: "MTN MoMo" and "momo" both
    // become mtn_momo, while "Gift Voucher" and "Bank Transfer" become snake_case codes.
    const std::map<std::string, std::string> expectedCodes = {
        {"s1", "mtn_momo"}, {"s2", "mtn_momo"}, {"s3", "gift_voucher"}, {"s4", "bank_transfer"}};
    for (const auto& [id, code] : expectedCodes) {
        EXPECT_EQ(text(db.query("SELECT payment_method_code FROM sales WHERE id = ?", {id}).front(),
                       "payment_method_code"),
                  code)
            << id;
    }
}

TEST(StoreMigration, FailedMigrationLeavesTheFileAtItsOldVersion) {
    TestStore store;
    // A payment_methods table of the wrong shape makes the seeding step fail after the columns were added.
    writeLegacyDatabase(store.filePath(), 2, legacyRows);
    {
        SQLite::Database raw(store.filePath().string(), SQLite::OPEN_READWRITE);
        raw.exec("CREATE TABLE payment_methods (code TEXT)"); // wrong shape: seeding will fail
    }
    // Any exception type is accepted; what matters is that the store ends up closed and the file
    // keeps its old stamp.
    EXPECT_ANY_THROW(store.open());
    EXPECT_FALSE(store.db->isOpen());
    // The stamp stays at 2, so the next open tries the whole upgrade again from the start.
    EXPECT_EQ(userVersion(store.filePath()), 2);
    SQLite::Database raw(store.filePath().string(), SQLite::OPEN_READONLY);
    // The added columns were rolled back with everything else.
    EXPECT_FALSE(raw.execAndGet("SELECT COUNT(*) FROM pragma_table_info('users') WHERE name = 'is_active'").getInt());
}

TEST(StoreIntegrity, ReportsADanglingReferenceWrittenWhileChecksWereOff) {
    SetUpStore store;
    // With foreign keys off, an audit row can name a pharmacy that does not exist; verifyIntegrity
    // must still find it and name the table in its message.
    store.db->execute("PRAGMA foreign_keys = OFF");
    store.db->execute("INSERT INTO audit_events (id, pharmacy_id, event_type, created_at) VALUES ('e', 'nowhere', "
                      "'x', '2025-01-01T00:00:00.000')");
    try {
        store.db->verifyIntegrity();
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Database foreign key check failed: rows in audit_events refer to rows that do not "
                               "exist.");
    }
}

TEST(StoreSettings, ReadWriteAndCount) {
    SetUpStore store;
    auto& db = *store.db;
    EXPECT_EQ(db.getSetting("never_written"), std::nullopt);
    // The raw write stores 'TRUE', and the next line shows that isSetupComplete does not count
    // this spelling as done.
    db.transaction([&] { db.execute("UPDATE app_settings SET value = 'TRUE' WHERE key = 'setup_completed'"); });
    EXPECT_FALSE(db.isSetupComplete());
    db.setWalkthroughCompleted(true);
    // Writing the same flag twice keeps one row, as the count below shows.
    db.setWalkthroughCompleted(true);
    EXPECT_TRUE(db.isWalkthroughComplete());
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM app_settings WHERE key = 'walkthrough_completed'")
                  .front()
                  .values()
                  .front(),
              SqlValue{std::int64_t{1}});
    db.markCloudDirty();
    const auto first = db.getSetting("cloud_dirty_since");
    ASSERT_TRUE(first);
    // Five minutes later a second mark leaves the stored time unchanged, so the setting keeps the
    // time of the first unsynced change.
    store.clock.advance(std::chrono::minutes(5));
    db.markCloudDirty();
    EXPECT_EQ(db.getSetting("cloud_dirty_since"), first) << "the first change time is kept";
}

TEST(StoreAudit, EventsOfOneInstantGetDistinctIds) {
    SetUpStore store;
    auto& db = *store.db;
    // Both events are recorded at the same clock instant, so their ids must differ even though
    // their created_at values match.
    db.recordAuditEvent(store.admin.id, "Created encrypted backup a.tmdbackup", "backup.create", store.pharmacy.id);
    db.recordAuditEvent(std::nullopt, "Restored encrypted backup a.tmdbackup", "backup.restore", store.pharmacy.id);
    const auto rows = db.query("SELECT id, actor_id, created_at FROM audit_events WHERE event_type LIKE 'backup.%'");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("id"), nullptr);
    EXPECT_NE(text(rows[0], "id"), text(rows[1], "id"));
    EXPECT_EQ(text(rows[0], "created_at"), text(rows[1], "created_at"));
    // An absent actor is stored as NULL, not as an empty string.
    EXPECT_TRUE(rows[1].isNull("actor_id"));
}

TEST(StoreOpening, AnExistingFolderKeepsItsPermissions) {
    TempDir dir;
    const auto shared = dir / "shared";
    std::filesystem::create_directory(shared);
    // 0755 is set explicitly so the test does not depend on the process umask.
    std::filesystem::permissions(shared, std::filesystem::perms(0755), std::filesystem::perm_options::replace);
    auto db = AppDatabase::forFile(shared / "copy.sqlite");
    db->initialize();
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((shared / "copy.sqlite").c_str(), &st), 0);
    // The folder keeps its 0755, but the database file inside it is still created with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StoreAudit, ATakenIdIsSteppedPastInsteadOfFailingTheWrite) {
    SetUpStore store;
    auto& db = *store.db;
    const TimePoint t = store.clock.now();
    const std::string details = "Received 10 units";
    // An older event already holds the id this one would get.
    db.execute("INSERT INTO audit_events (id, pharmacy_id, event_type, details, created_at) VALUES (?, ?, 'x', 'x', "
               "'2025-01-01T00:00:00.000')",
               {makeId(t + std::chrono::microseconds{stableTextHash(details)}), store.pharmacy.id});
    // Running inside a transaction shows that the collision is handled without failing the
    // surrounding write.
    db.transaction([&] { db.recordAuditEvent(store.admin.id, details, "stock.receive", store.pharmacy.id); });
    const auto rows = db.query("SELECT id FROM audit_events WHERE event_type = 'stock.receive'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(text(rows.front(), "id"), makeId(t + std::chrono::microseconds{stableTextHash(details) + 1}));
}
