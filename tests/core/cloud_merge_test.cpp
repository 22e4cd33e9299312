// The merge of another workstation's snapshot (its new records, its newer edits, its sales and
// receipts), and the cloud marks.
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tallymed;
using namespace tallymed::test;
using Json = nlohmann::ordered_json;

namespace {

// This workstation (a set-up pharmacy with one product and a batch of 5) and a second workstation
// of the same pharmacy that took this one's snapshot and then works on its own clock.
struct MergeTest : ::testing::Test {
    SetUpStore local;
    TestStore remote;
    std::string productId;
    std::string batchId;

    MergeTest() {
        productId = addProduct(local, "Amoxicillin", 4.0);
        batchId = receive(local, productId, 5, "", 4.0);
        remote.clock.advance(std::chrono::seconds(37));
        remote.open().importCloudSnapshot(exportFrom(*local.db));
        remote.db->saveLocalDeviceCode("T2");
    }

    Json exportFrom(AppDatabase& db) {
        return db.exportCloudSnapshot(std::nullopt, "T1", local.pharmacy.id, "windows");
    }
    Json remoteSnapshot() { return exportFrom(*remote.db); }

    ReceiptData sell(TestStore& store, std::int64_t units) {
        store.tick();
        return store.db->completeSale(local.admin, store.db->getSetting("device_code").value_or("T1"),
                                      {cartLine(productId, "Amoxicillin", units, 4.0)}, cashPayment(100),
                                      local.pharmacy, local.pharmacy.id);
    }

    void rename(TestStore& store, const std::string& name, const DateTime& at) {
        store.setNow(at);
        store.db->updateProduct(productInput(name, 4.0), local.pharmacy.id, productId);
    }
    static std::string productName(AppDatabase& db, const std::string& id) {
        return std::get<std::string>(db.query("SELECT name FROM products WHERE id = ?", {id})[0].values()[0]);
    }
    // Batches whose count is not the sum of their movements (receipts, sales, overdraws).
    static std::int64_t ledgerMismatches(AppDatabase& db) {
        return static_cast<std::int64_t>(
            db.query("SELECT id FROM stock_batches b WHERE quantity_remaining <> (SELECT COALESCE(SUM(quantity), 0) "
                     "FROM stock_movements m WHERE m.batch_id = b.id)")
                .size());
    }

    // What a refused merge must leave exactly as it was.
    std::vector<std::int64_t> footprint() {
        std::vector<std::int64_t> out;
        for (const char* table : {"stock_batches", "sales", "stock_movements", "sale_items", "audit_events"}) {
            out.push_back(rowCount(*local.db, table));
        }
        for (const auto& row : local.db->query("SELECT quantity_remaining FROM stock_batches ORDER BY id")) {
            out.push_back(std::get<std::int64_t>(row.values()[0]));
        }
        return out;
    }
};

TEST_F(MergeTest, ARemoteSaleArrivesOnceWithItsRowsAndTakesItsUnitsFromTheLocalBatch) {
    const ReceiptData sale = sell(remote, 3);
    // Every audit event of the other register arrives, not only the sale's.
    remote.db->recordAuditEvent(local.admin.id, "Updated Amoxicillin", "products.update", local.pharmacy.id);
    const Json snapshot = remoteSnapshot();

    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(snapshot), 1);
    EXPECT_EQ(batchRemaining(*local.db, batchId), 2);
    const auto movement = local.db->query("SELECT created_at FROM stock_movements WHERE reference_type = 'sale'");
    ASSERT_EQ(movement.size(), 1u);
    const auto batch = local.db->query("SELECT updated_at FROM stock_batches WHERE id = ?", {batchId});
    EXPECT_EQ(batch[0].values()[0], movement[0].values()[0]);
    EXPECT_EQ(rowCount(*local.db, "sales"), 1);
    EXPECT_EQ(rowCount(*local.db, "sale_items"), 1);
    EXPECT_EQ(local.db->query("SELECT 1 FROM audit_events WHERE details = ?", {"Completed " + sale.sale.receiptNumber})
                  .size(),
              1u);
    EXPECT_EQ(local.db->query("SELECT 1 FROM audit_events WHERE event_type = 'products.update'").size(), 1u);
    EXPECT_EQ(ledgerMismatches(*local.db), 0);
    EXPECT_TRUE(local.db->findSaleIdByReceiptNumber(local.pharmacy.id, sale.sale.receiptNumber));

    // The same snapshot again (and its text form) finds nothing new and writes nothing.
    const auto after = footprint();
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(snapshot), 0);
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshotText(snapshot.dump()), 0);
    EXPECT_EQ(footprint(), after);
}

// Two registers together sold more than the batch held: both sales stand, the batch stops at 0 and
// the overdraw is a movement of its own, so the count is still the sum of the batch's movements.
TEST_F(MergeTest, TwoRegistersSellingTheSameLastUnitsKeepBothSalesAndRecordTheOverdraw) {
    sell(local, 4); // 1 left here
    sell(remote, 3);
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(remoteSnapshot()), 1);
    EXPECT_EQ(rowCount(*local.db, "sales"), 2);
    EXPECT_EQ(batchRemaining(*local.db, batchId), 0);
    const auto overdraw = local.db->query(
        "SELECT quantity, notes, created_by FROM stock_movements WHERE movement_type = 'oversold' AND batch_id = ?",
        {batchId});
    ASSERT_EQ(overdraw.size(), 1u);
    EXPECT_EQ(overdraw[0].values()[0], SqlValue{std::int64_t{2}});
    EXPECT_EQ(overdraw[0].values()[1], SqlValue{std::string("oversold across registers")});
    EXPECT_EQ(ledgerMismatches(*local.db), 0);

    // The other register takes this one's sale and the overdraw in turn: the overdraw is not
    // recorded twice, and both files agree. The same merge again changes nothing.
    EXPECT_EQ(remote.db->mergeCloudAppendOnlySnapshot(exportFrom(*local.db)), 1);
    EXPECT_EQ(batchRemaining(*remote.db, batchId), 0);
    EXPECT_EQ(rowCount(*remote.db, "stock_movements"), rowCount(*local.db, "stock_movements"));
    EXPECT_EQ(ledgerMismatches(*remote.db), 0);
    const auto after = footprint();
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(remoteSnapshot()), 0);
    EXPECT_EQ(footprint(), after);
}

// Records created on the other register arrive before what refers to them: its new product, the
// supplier and the receipt of it, and a sale of it, in one merge.
TEST_F(MergeTest, RecordsCreatedElsewhereArriveWithTheReceiptsAndSalesThatUseThem) {
    remote.tick();
    const std::string ibuprofen = remote.db->addProduct(productInput("Ibuprofen", 3.0), local.pharmacy.id);
    remote.tick();
    const std::string supplier = remote.db->addSupplier(SupplierInput{"MedSupply", "", "", ""}, local.pharmacy.id);
    remote.tick();
    const std::string batch = remote.db->receiveStock(
        local.admin.id,
        StockReceiptInput{ibuprofen, supplier, std::nullopt, std::nullopt, 10, std::nullopt, 3.0, localNow(remote.clock)},
        local.pharmacy.id);
    remote.tick();
    remote.db->completeSale(local.admin, "T2", {cartLine(ibuprofen, "Ibuprofen", 3, 3.0)}, cashPayment(9),
                            local.pharmacy, local.pharmacy.id);

    // Product, supplier, batch and sale.
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(remoteSnapshot()), 4);
    EXPECT_EQ(productName(*local.db, ibuprofen), "Ibuprofen");
    EXPECT_EQ(batchRemaining(*local.db, batch), 7);
    EXPECT_EQ(rowCount(*local.db, "sales"), 1);
    EXPECT_EQ(ledgerMismatches(*local.db), 0);
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(remoteSnapshot()), 0);
}

// A record both registers hold keeps the newer edit, whichever register merges; a tie goes to the
// cloud's copy; a deletion is an edit like any other.
TEST_F(MergeTest, TheNewerEditWinsOnBothRegistersAndATieGoesToTheCloud) {
    struct Case {
        const char* name;
        DateTime localAt;
        DateTime remoteAt;
        const char* expected;
    };
    const Case cases[] = {
        {"the other register edited later", DateTime{2025, 3, 5, 10, 0, 0}, DateTime{2025, 3, 5, 10, 5, 0},
         "Amoxil remote"},
        {"this register edited later", DateTime{2025, 3, 5, 10, 15, 0}, DateTime{2025, 3, 5, 10, 10, 0},
         "Amoxil local"},
    };
    for (const Case& c : cases) {
        rename(local, "Amoxil local", c.localAt);
        rename(remote, "Amoxil remote", c.remoteAt);
        const Json fromLocal = exportFrom(*local.db);
        local.db->mergeCloudAppendOnlySnapshot(remoteSnapshot());
        remote.db->mergeCloudAppendOnlySnapshot(fromLocal);
        EXPECT_EQ(productName(*local.db, productId), c.expected) << c.name;
        EXPECT_EQ(productName(*remote.db, productId), c.expected) << c.name;
    }

    const std::string stamp = "2025-03-05T11:00:00.000000";
    local.db->execute("UPDATE products SET name = 'Tie local', updated_at = ? WHERE id = ?", {stamp, productId});
    remote.db->execute("UPDATE products SET name = 'Tie cloud', updated_at = ? WHERE id = ?", {stamp, productId});
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(remoteSnapshot()), 1);
    EXPECT_EQ(productName(*local.db, productId), "Tie cloud");

    remote.db->execute("UPDATE products SET deleted_at = ?, updated_at = ? WHERE id = ?",
                       {std::string("2025-03-05T12:00:00.000000"), std::string("2025-03-05T12:00:00.000000"),
                        productId});
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(remoteSnapshot()), 1);
    EXPECT_FALSE(local.db->query("SELECT 1 FROM products WHERE id = ? AND deleted_at IS NOT NULL", {productId}).empty());
}

// A register whose clock runs behind edits a product after taking the other register's copy: its
// edit is the later one and must not lose to the earlier copy's clock time.
TEST_F(MergeTest, AnEditAfterACopyFromAClockAheadStillWins) {
    rename(remote, "Amoxil ahead", DateTime{2025, 3, 5, 11, 0, 0});
    local.db->mergeCloudAppendOnlySnapshot(remoteSnapshot());
    ASSERT_EQ(productName(*local.db, productId), "Amoxil ahead");
    rename(local, "Amoxil after", DateTime{2025, 3, 5, 10, 30, 0});
    remote.db->mergeCloudAppendOnlySnapshot(exportFrom(*local.db));
    local.db->mergeCloudAppendOnlySnapshot(remoteSnapshot());
    EXPECT_EQ(productName(*remote.db, productId), "Amoxil after");
    EXPECT_EQ(productName(*local.db, productId), "Amoxil after");
}

TEST_F(MergeTest, ANewRemoteBatchKeepsTheCloudsUnitsLeftWhileLocalSalesStand) {
    remote.tick();
    // Dated, so the remote sale takes its units from it first.
    const std::string remoteBatch =
        remote.db->receiveStock(local.admin.id,
                                StockReceiptInput{productId, std::nullopt, std::nullopt, DateTime{2026, 6, 30}, 10,
                                                  std::nullopt, 4.0, localNow(remote.clock)},
                                local.pharmacy.id);
    sell(remote, 8);
    sell(local, 2);

    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshotText(remoteSnapshot().dump()), 2);
    EXPECT_EQ(batchRemaining(*local.db, remoteBatch), 2);
    EXPECT_EQ(batchRemaining(*local.db, batchId), 3);
    EXPECT_EQ(local.db
                  ->query("SELECT 1 FROM stock_movements WHERE reference_type = 'stock_batch' AND batch_id = ?",
                          {remoteBatch})
                  .size(),
              1u);
}

// Each broken snapshot (a row whose parent neither side has) is refused with its message and
// leaves this workstation as it was.
TEST_F(MergeTest, RefusedSnapshotsNameWhatIsWrongAndWriteNothing) {
    sell(remote, 1);
    remote.clock.advance(std::chrono::seconds(1));
    const std::string newBatch =
        remote.db->receiveStock(local.admin.id,
                                StockReceiptInput{productId, std::nullopt, std::nullopt, std::nullopt, 4, std::nullopt,
                                                  4.0, localNow(remote.clock)},
                                local.pharmacy.id);
    const Json good = remoteSnapshot();
    // The remote's one sale, and its new batch with that batch's receipt movement.
    const auto rowsOf = [&](Json& s, const char* table, const char* type = nullptr) -> Json& {
        for (Json& row : s[table]) {
            const bool newBatchRow =
                std::string(table) == "stock_batches" ? row["id"] == newBatch : row.value("batch_id", "") == newBatch;
            if (type == nullptr ? (std::string(table) == "sales" || newBatchRow)
                                : row["reference_type"] == type && (std::string(type) == "sale" || newBatchRow)) {
                return row;
            }
        }
        throw std::logic_error("no row");
    };
    struct Case {
        const char* message;
        std::function<void(Json&)> breakIt;
    };
    const std::vector<Case> cases = {
        {"Cloud snapshot is missing a pharmacy id.", [](Json& s) { s["pharmacy_id"] = " "; }},
        {"Cloud snapshot is for a different pharmacy.", [](Json& s) { s["pharmacy_id"] = "ph_other"; }},
        {"Cloud snapshot field sales is invalid.", [](Json& s) { s["sales"] = Json::object(); }},
        {"Cloud sale references a cashier this workstation does not know.",
         [&](Json& s) { rowsOf(s, "sales")["cashier_id"] = "u-elsewhere"; }},
        {"Cloud sale references a stock batch this workstation does not know.",
         [&](Json& s) { rowsOf(s, "stock_movements", "sale")["batch_id"] = "b-elsewhere"; }},
        {"Cloud stock receipt references a product this workstation does not know.",
         [&](Json& s) { rowsOf(s, "stock_batches")["product_id"] = "p-elsewhere"; }},
        {"Cloud stock receipt references a supplier this workstation does not know.",
         [&](Json& s) { rowsOf(s, "stock_batches")["supplier_id"] = "s-elsewhere"; }},
        {"Cloud stock receipt references a user this workstation does not know.",
         [&](Json& s) { rowsOf(s, "stock_movements", "stock_batch")["created_by"] = "u-elsewhere"; }},
    };
    const auto before = footprint();
    for (const auto& c : cases) {
        Json broken = good;
        c.breakIt(broken);
        try {
            local.db->mergeCloudAppendOnlySnapshot(broken);
            ADD_FAILURE() << "merged: " << c.message;
        } catch (const StateError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(footprint(), before) << c.message;
    }
    // A field that is no column of its table fails like any database error, also with nothing written.
    Json unknownColumn = good;
    rowsOf(unknownColumn, "sales")["tip"] = 1;
    EXPECT_ANY_THROW(local.db->mergeCloudAppendOnlySnapshot(unknownColumn));
    EXPECT_EQ(footprint(), before);
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(good), 2);
}

TEST_F(MergeTest, SyncMarksAndTheAccountSessionKeepTheirSettings) {
    const auto setting = [&](const char* key) { return local.db->getSetting(key); };
    local.db->execute("INSERT INTO app_settings (key, value) VALUES ('cloud_sync_key', 'old')");
    local.db->saveCloudAccountSession(" access ", local.pharmacy.id, "  ", " u-ama ");
    EXPECT_EQ(setting("cloud_access_token"), "access");
    EXPECT_EQ(setting("cloud_refresh_token"), std::nullopt);
    EXPECT_EQ(setting("cloud_user_id"), "u-ama");
    EXPECT_EQ(setting("cloud_sync_key"), std::nullopt);

    local.db->markCloudDirty();
    const auto dirty = setting("cloud_dirty_since");
    local.db->markCloudMerged("2025-03-05T09:10:00.000Z", 7);
    EXPECT_EQ(setting("cloud_revision"), "7");
    EXPECT_EQ(setting("cloud_dirty_since"), dirty);
    local.db->markCloudPushed("2025-03-05T09:11:00.000Z", 8, std::string("2025-03-05T09:10:30.000"));
    EXPECT_EQ(setting("cloud_dirty_since"), "2025-03-05T09:10:30.000");
    local.db->markCloudPushed("2025-03-05T09:12:00.000Z", 9);
    EXPECT_EQ(setting("cloud_dirty_since"), std::nullopt);
    EXPECT_EQ(setting("cloud_last_pushed_at"), "2025-03-05T09:12:00.000Z");
    local.db->markCloudDirty();
    local.db->markCloudPulled("2025-03-05T09:13:00.000Z", 10);
    EXPECT_EQ(setting("cloud_revision"), "10");
    EXPECT_EQ(setting("cloud_last_pulled_at"), "2025-03-05T09:13:00.000Z");
    EXPECT_EQ(setting("cloud_dirty_since"), std::nullopt);
}

TEST_F(MergeTest, ACloudUserBecomesALocalAccountWithItsRolePresetAndCloudPassword) {
    AppUser user =
        local.db->cacheCloudUser(" ama@example.com ", "  ", "cloud-pass", local.pharmacy.id, "cashier", "u-ama");
    EXPECT_EQ(user.name, "ama@example.com");
    EXPECT_EQ(user.username, "ama@example.com");
    EXPECT_EQ(user.role, "cashier");
    EXPECT_EQ(user.permissions, UserRolePreset::permissionsFor("cashier"));
    local.tick();
    // Signing in again as owner updates the same row: name, role preset and password follow the cloud.
    user = local.db->cacheCloudUser("ama@example.com", "Ama Mensah", "new-pass", local.pharmacy.id, "owner", "u-ama");
    EXPECT_EQ(user.name, "Ama Mensah");
    EXPECT_EQ(user.role, "admin");
    EXPECT_EQ(rowCount(*local.db, "users"), 2);
    local.tick();
    EXPECT_TRUE(local.db->authenticateUser("new-pass", "ama@example.com"));
    EXPECT_EQ(local.db->query("SELECT 1 FROM audit_events WHERE event_type = 'auth.cloud_sign_in'").size(), 2u);

    local.db->execute("DELETE FROM app_settings WHERE key IN ('currency', 'setup_completed')");
    local.db->setWalkthroughCompleted(true);
    local.db->markSetupCompleteFromCloud();
    EXPECT_TRUE(local.db->isSetupComplete());
    EXPECT_FALSE(local.db->isWalkthroughComplete());
    EXPECT_EQ(local.db->getSetting("currency"), "GHS");
}

} // namespace
