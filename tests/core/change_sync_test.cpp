// The change sync's store: the outbox every write fills once recording has started, its pages and
// their acknowledgement, the inbox of pulled rows, their merge, and the join's import.
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/models/adjustment_records.h"
#include "core/db/adjustments_store.h"
#include "core/util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>

using namespace tallymed;
using namespace tallymed::test;
using Json = nlohmann::ordered_json;

namespace {

// Returns the string alternative of a SqlValue and an empty string for any other alternative, so a
// NULL or numeric column reads as "" instead of making std::get throw.
std::string text(const SqlValue& v) {
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
}
// Returns -1 for any alternative other than an integer, so a NULL or text value shows up as -1 in
// an expectation instead of throwing.
std::int64_t integer(const SqlValue& v) {
    return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
}

// The outbox as (table, key) in push order.
std::vector<std::pair<std::string, std::string>> outbox(AppDatabase& db) {
    std::vector<std::pair<std::string, std::string>> out;
    // Ordering by seq puts the rows in the order the push pages read them, so front() and back()
    // in the tests mean first and last to be pushed.
    for (const Row& r : db.query("SELECT table_name, row_key FROM sync_outbox ORDER BY seq")) {
        out.emplace_back(text(r.values()[0]), text(r.values()[1]));
    }
    return out;
}

// Counts queued rows per table and drops the keys. A std::map compares equal regardless of
// insertion order, so each write case only has to list table counts, e.g. a sale as {sales:1,
// sale_items:1, stock_movements:1, stock_batches:1, audit_events:1}.
std::map<std::string, int> tablesIn(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::map<std::string, int> out;
    for (const auto& [table, key] : rows) {
        ++out[table];
    }
    return out;
}

// Every page of the outbox pushed and taken by the cloud; the changes in push order.
std::vector<Json> pushAll(AppDatabase& db, const std::string& pharmacyId, const std::string& device,
                          std::size_t pageSize = 500) {
    std::vector<Json> changes;
    // Each page is acknowledged before the next is asked for. An unacknowledged page is handed out
    // again with the same push id, as the retry test shows, so without the acknowledgement this
    // loop would never end.
    while (auto page = db.nextChangePushPage(pharmacyId, device, pageSize)) {
        // Only the body's "changes" array is kept; its pharmacy_id, device_code and push_id fields
        // are dropped.
        const Json body = Json::parse(page->body);
        for (const Json& change : body["changes"]) {
            changes.push_back(change);
        }
        db.acknowledgeChangePush(*page);
    }
    return changes;
}

// A pull-changes answer carrying `changes` with the cloud's sequences from `firstSeq` on.
std::string pullAnswer(const std::vector<Json>& changes, std::int64_t firstSeq, std::int64_t head, bool more) {
    Json answer = {{"ok", true}, {"changes", Json::array()}};
    // Starts one below firstSeq so that the pre-increment gives the first change firstSeq:
    // firstSeq 4 with three changes numbers them 4, 5, 6 and sets last_seq to 6. With no changes,
    // last_seq is firstSeq - 1.
    std::int64_t seq = firstSeq - 1;
    for (const Json& change : changes) {
        // Only table and row are carried over from each pushed change; the sequence is the cloud's
        // own.
        answer["changes"].push_back({{"seq", ++seq}, {"table", change["table"]}, {"row", change["row"]}});
    }
    answer["last_seq"] = seq;
    answer["more"] = more;
    answer["head"] = head;
    // A fixed pulled_at keeps every answer identical from run to run.
    answer["pulled_at"] = "2025-03-05T09:10:00.000Z";
    return answer.dump();
}

// Batches whose count is not the sum of their movements.
std::int64_t ledgerMismatches(AppDatabase& db) {
    // COALESCE makes a batch with no movements compare against 0. Without it, the SUM would be
    // NULL, `<>` against NULL is never true, and such a batch would never be counted as a
    // mismatch.
    return static_cast<std::int64_t>(
        db.query("SELECT id FROM stock_batches b WHERE quantity_remaining <> (SELECT COALESCE(SUM(quantity), 0) FROM "
                 "stock_movements m WHERE m.batch_id = b.id)")
            .size());
}

// A set-up pharmacy with one product and a batch of 5, recording its changes from now on.
struct ChangeSyncTest : ::testing::Test {
    SetUpStore local;
    std::string productId;
    std::string batchId;
    // The last sequence the simulated cloud has handed out. deliver numbers each page from
    // cloudSeq + 1 and moves it to the page's lastSeq, so deliveries to either register continue
    // one shared sequence.
    std::int64_t cloudSeq = 0;

    ChangeSyncTest() {
        productId = addProduct(local, "Amoxicillin", 4.0);
        batchId = receive(local, productId, 5, "", 4.0);
    }

    const std::string& pharmacyId() const { return local.pharmacy.id; }

    // Recording on, the full queue taken by the cloud.
    std::vector<Json> startAndPush(SetUpStore& store) {
        // The queue is drained right after recording starts, so each test's outbox then holds only
        // the rows its own writes queue. Both calls use the local pharmacy's id even when `store`
        // is another register.
        store.db->startChangeRecording(pharmacyId());
        return pushAll(*store.db, pharmacyId(), "T1");
    }

    ReceiptData sell(TestStore& store, std::int64_t units, const std::string& device = "T1") {
        store.tick();
        // Sells under local's admin and pharmacy whichever store is passed; TwoRegistersTest
        // copies those into remote so its sales belong to the same pharmacy. Units are priced at
        // 4.0 and paid with 100 cash.
        return store.db->completeSale(local.admin, device, {cartLine(productId, "Amoxicillin", units, 4.0)},
                                      cashPayment(100), local.pharmacy, local.pharmacy.id);
    }

    // The cloud hands `changes` to `store` as one pulled page, then the store merges.
    std::int64_t deliver(AppDatabase& store, const std::vector<Json>& changes) {
        // Head is set to the page's last sequence and more to false, so each page claims to be all
        // the cloud holds.
        const auto page = store.stagePulledChanges(
            pullAnswer(changes, cloudSeq + 1, cloudSeq + static_cast<std::int64_t>(changes.size()), false),
            pharmacyId());
        cloudSeq = page.lastSeq;
        // Returns applyStagedChanges' count, which the tests below show counts merged sales (1 for
        // one sale), with rows whose parent is missing left staged.
        return store.applyStagedChanges(pharmacyId());
    }

    // The cloud's overdraw movement for a batch, as it records one.
    Json cloudOverdraw(std::int64_t units, const std::string& createdAt) {
        // The id is built from the batch id, so both registers receive the same row key and keep a
        // single oversold movement. Its quantity is positive: with a batch of 5 and sales of 4 and
        // 3, a quantity of 2 brings the movement sum to 5 - 4 - 3 + 2 = 0.
        return {{"table", "stock_movements"},
                {"row",
                 {{"id", "oversold-" + batchId + "-99"}, {"pharmacy_id", pharmacyId()}, {"product_id", productId},
                  {"batch_id", batchId}, {"movement_type", "oversold"}, {"quantity", units},
                  {"reference_id", nullptr}, {"reference_type", nullptr}, {"notes", "oversold across registers"},
                  {"created_by", local.admin.id}, {"created_at", createdAt}}}};
    }
};

TEST_F(ChangeSyncTest, NothingIsQueuedBeforeRecordingStartsAndStartingQueuesEveryRowOnce) {
    // This sale happens before recording starts, so nothing may be queued for it.
    sell(local, 1);
    EXPECT_EQ(local.db->pendingChangeCount(), 0) << "a workstation on snapshots pays for no outbox";
    EXPECT_FALSE(local.db->changeRecordingStarted());

    const std::int64_t queued = local.db->startChangeRecording(pharmacyId());
    EXPECT_TRUE(local.db->changeRecordingStarted());
    std::int64_t rows = 0;
    // These thirteen tables plus pharmacies and app_settings are the synced tables.
    for (const char* table : {"users", "suppliers", "products", "payment_methods", "stock_batches", "sales",
                              "stock_movements", "sale_items", "refunds", "refund_items", "cash_floats",
                              "day_closings", "audit_events"}) {
        rows += rowCount(*local.db, table);
    }
    // Settings whose key starts with cloud_, and device_code, stay on the workstation and are not
    // queued.
    const std::int64_t sharedSettings =
        integer(local.db->query("SELECT COUNT(*) FROM app_settings WHERE key NOT LIKE 'cloud_%' AND key <> "
                                "'device_code'")[0].values()[0]);
    // The 1 is the pharmacy row, which the next check expects at the head of the queue.
    EXPECT_EQ(queued, 1 + rows + sharedSettings);
    EXPECT_EQ(local.db->pendingChangeCount(), queued);
    const auto queue = outbox(*local.db);
    EXPECT_EQ(queue.front(), (std::pair<std::string, std::string>{"pharmacies", pharmacyId()}));
    for (const auto& [table, key] : queue) {
        EXPECT_FALSE(AppDatabase::localOnlySetting(key)) << key;
    }
    // A second start queues nothing and leaves the queue as it was.
    EXPECT_EQ(local.db->startChangeRecording(pharmacyId()), 0) << "already started";
    EXPECT_EQ(local.db->pendingChangeCount(), queued);
}

// Every write path reaches the outbox through the triggers, in its own transaction.
TEST_F(ChangeSyncTest, EveryWritePathQueuesItsRows) {
    startAndPush(local);
    // Evaluated when the refund case runs, so it picks the sale made by the "sale" case just
    // before it. The cases must keep that order.
    const auto saleId = [&] {
        return text(local.db->query("SELECT id FROM sales ORDER BY created_at DESC LIMIT 1")[0].values()[0]);
    };
    struct Case {
        const char* name;
        std::function<void()> write;
        std::map<std::string, int> tables;
    };
    const std::vector<Case> cases = {
        {"sale", [&] { sell(local, 2); },
         {{"sales", 1}, {"sale_items", 1}, {"stock_movements", 1}, {"stock_batches", 1}, {"audit_events", 1}}},
        {"refund",
         [&] {
             local.tick();
             local.db->refundSale(local.admin, "T1", RefundInput{saleId(), {{productId, 4.0, 1}}, "Wrong item sold"},
                                  local.pharmacy, pharmacyId());
         },
         {{"refunds", 1}, {"refund_items", 1}, {"stock_movements", 1}, {"stock_batches", 1}, {"audit_events", 1}}},
        {"receipt", [&] { receive(local, productId, 7, "", 4.0); },
         {{"stock_batches", 1}, {"stock_movements", 1}, {"audit_events", 1}}},
        {"adjustment",
         [&] {
             local.tick();
             local.db->adjustments().adjustStock(local.admin.id, {batchId, -1, AdjustmentReason::damaged, {}},
                                                 pharmacyId());
         },
         {{"stock_movements", 1}, {"stock_batches", 1}, {"audit_events", 1}}},
        {"product edit", [&] { local.db->updateProduct(productInput("Amoxicillin 500", 4.0), pharmacyId(), productId); },
         {{"products", 1}}},
        {"shared setting", [&] { local.db->setWalkthroughCompleted(true); }, {{"app_settings", 1}}},
        {"workstation setting", [&] { local.db->saveLocalDeviceCode("T9"); }, {}},
    };
    // Draining before each case keeps one case's rows out of the next one's comparison.
    for (const Case& c : cases) {
        pushAll(*local.db, pharmacyId(), "T1");
        local.clock.advance(std::chrono::seconds(1));
        SCOPED_TRACE(c.name);
        c.write();
        const auto queue = outbox(*local.db);
        // Comparing whole maps also fails on any extra table. The workstation setting expects an
        // empty map: writing device_code queues nothing.
        EXPECT_EQ(tablesIn(queue), c.tables) << c.name;
        // Each queued row is one the push can read.
        const auto changes = pushAll(*local.db, pharmacyId(), "T1");
        // Every queued row must come out as one change in the pages; a row the push could not read
        // would shrink this count.
        EXPECT_EQ(changes.size(), queue.size()) << c.name;
    }
}

TEST_F(ChangeSyncTest, ARowChangedTwiceIsQueuedOnceAtItsLastChange) {
    startAndPush(local);
    local.db->updateProduct(productInput("Amoxicillin 250", 4.0), pharmacyId(), productId);
    sell(local, 1);
    // Taken after the sale, so the product's entry sits before the sale's five rows at this point.
    const auto firstSeq = integer(local.db->query("SELECT seq FROM sync_outbox WHERE row_key = ?", {productId})[0].values()[0]);
    local.tick();
    local.db->updateProduct(productInput("Amoxicillin 500", 4.0), pharmacyId(), productId);

    const auto queue = outbox(*local.db);
    EXPECT_EQ(std::count(queue.begin(), queue.end(), std::pair<std::string, std::string>{"products", productId}), 1);
    // The second edit moved the product's single entry behind the sale's rows, which is why it is
    // last.
    EXPECT_EQ(queue.back(), (std::pair<std::string, std::string>{"products", productId}));
    EXPECT_GT(integer(local.db->query("SELECT seq FROM sync_outbox WHERE row_key = ?", {productId})[0].values()[0]),
              firstSeq);
    // The page carries the row as it is now.
    const auto changes = pushAll(*local.db, pharmacyId(), "T1");
    // The page reads the row at push time, so only the later name is ever sent.
    EXPECT_EQ(changes.back()["row"]["name"], "Amoxicillin 500");
}

TEST_F(ChangeSyncTest, PagesAreBoundedAndARetryKeepsItsPushIdWhileALaterChangeStaysQueued) {
    startAndPush(local);
    EXPECT_FALSE(local.db->nextChangePushPage(pharmacyId(), "T1", 2)) << "nothing waits";
    sell(local, 1); // five rows: sale, item, movement, batch, event

    // With a page size of 2, the first two of the sale's five rows are taken, the sale row first.
    const auto page = local.db->nextChangePushPage(pharmacyId(), "T1", 2);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rowCount, 2);
    const Json body = Json::parse(page->body);
    EXPECT_EQ(body["pharmacy_id"], pharmacyId());
    EXPECT_EQ(body["device_code"], "T1");
    EXPECT_EQ(body["push_id"], page->pushId);
    ASSERT_EQ(body["changes"].size(), 2u);
    EXPECT_EQ(body["changes"][0]["table"], "sales");
    EXPECT_EQ(body["changes"][0]["row"]["pharmacy_id"], pharmacyId());

    // The answer was lost: the same page again, same id.
    const auto retry = local.db->nextChangePushPage(pharmacyId(), "T1", 2);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->pushId, page->pushId);
    EXPECT_EQ(retry->body, page->body);

    // The sale's row is written again while the page is on its way: it moves past the page.
    local.db->execute("UPDATE sales SET payment_reference = 'late' WHERE id = ?", {body["changes"][0]["row"]["id"].get<std::string>()});
    const auto third = local.db->nextChangePushPage(pharmacyId(), "T1", 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->pushId, page->pushId);
    EXPECT_EQ(third->rowCount, 1);
    // Acknowledging removes only the row still inside the page: 5 - 1 = 4 stay pending, the sale
    // row now last among them.
    local.db->acknowledgeChangePush(*page);
    EXPECT_EQ(local.db->pendingChangeCount(), 4);
    EXPECT_EQ(outbox(*local.db).back().first, "sales");

    const auto next = local.db->nextChangePushPage(pharmacyId(), "T1", 2);
    ASSERT_TRUE(next);
    // A page after an acknowledgement gets a fresh push id and starts beyond the acknowledged
    // sequences.
    EXPECT_NE(next->pushId, page->pushId);
    EXPECT_GT(next->firstSeq, page->lastSeq);
    // The four remaining rows in pages of two, ending with the sale row carrying its late
    // reference.
    const auto rest = pushAll(*local.db, pharmacyId(), "T1", 2);
    EXPECT_EQ(rest.size(), 4u);
    EXPECT_EQ(rest.back()["row"]["payment_reference"], "late");
    EXPECT_EQ(local.db->pendingChangeCount(), 0);
}

// The snapshot exchanges write what came from the cloud with `applying` set too.
TEST_F(ChangeSyncTest, RowsFromASnapshotMergeOrImportAreNotQueued) {
    startAndPush(local);
    TestStore remote;
    remote.clock.advance(std::chrono::seconds(37));
    // The remote store starts from local's snapshot, so its later sale refers to rows local
    // already has.
    remote.open().importCloudSnapshot(local.db->exportCloudSnapshot(std::nullopt, "T1", pharmacyId(), "windows"));
    sell(remote, 2, "T2");
    const Json snapshot = remote.db->exportCloudSnapshot(std::nullopt, "T2", pharmacyId(), "windows");

    // The merge returns 1 for the remote's one sale and queues none of the rows it writes.
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(snapshot), 1);
    EXPECT_EQ(local.db->pendingChangeCount(), 0);
    local.db->importCloudSnapshot(snapshot);
    EXPECT_EQ(local.db->pendingChangeCount(), 0);
    // The recording flag survives a full import, and so do the triggers, as the sale after it
    // shows.
    EXPECT_TRUE(local.db->changeRecordingStarted()) << "kept across the import";
    sell(local, 1);
    EXPECT_EQ(tablesIn(outbox(*local.db)).count("sales"), 1u) << "recording goes on after the import";
}

// A second register of the pharmacy, joined from this one's data through the cloud.
struct TwoRegistersTest : ChangeSyncTest {
    SetUpStore remote;

    TwoRegistersTest() {
        remote.clock.advance(std::chrono::seconds(37));
        // The remote receives local's whole first queue as one pulled page numbered 1..N, and
        // cloudSeq is set to N so later deliveries continue at N + 1.
        const auto everything = startAndPush(local);
        remote.db->stagePulledChanges(pullAnswer(everything, 1, static_cast<std::int64_t>(everything.size()), false),
                                      pharmacyId());
        cloudSeq = static_cast<std::int64_t>(everything.size());
        // Saved before the import; the test below checks that the join keeps this workstation
        // setting.
        remote.db->saveLocalDeviceCode("T2");
        remote.db->importStagedChanges(pharmacyId());
        // Its own setup is gone: it works as the pharmacy's administrator from here on.
        remote.pharmacy = local.pharmacy;
        remote.admin = local.admin;
    }
};

TEST_F(TwoRegistersTest, AJoinReplacesTheWorkspaceKeepsItsOwnSettingsAndRecordsFromThen) {
    AppDatabase& db = *remote.db;
    EXPECT_EQ(db.loadPharmacy()->id, pharmacyId());
    EXPECT_EQ(db.getSetting("device_code"), "T2");
    EXPECT_TRUE(db.isSetupComplete());
    EXPECT_EQ(batchRemaining(db, batchId), 5);
    // Each listed table must hold as many rows on the joined register as on the source.
    for (const char* table : {"users", "products", "stock_batches", "stock_movements", "payment_methods",
                              "audit_events"}) {
        EXPECT_EQ(rowCount(db, table), rowCount(*local.db, table)) << table;
    }
    EXPECT_EQ(db.stagedChangeCount(), 0);
    EXPECT_EQ(db.pendingChangeCount(), 0) << "what came from the cloud is not queued back";
    EXPECT_TRUE(db.changeRecordingStarted());
    // The joined register's pull position equals the last sequence of the page it imported.
    EXPECT_EQ(db.pulledChangeSeq(), cloudSeq);
    EXPECT_NO_THROW(db.verifyIntegrity());
    // The setup the join marked travels no further; the first sale does.
    sell(remote, 1, "T2");
    EXPECT_EQ(tablesIn(outbox(db)).count("sales"), 1u);
    // The pharmacy row the join wrote is not queued, though it is queued first when recording
    // starts on its own.
    EXPECT_EQ(tablesIn(outbox(db)).count("pharmacies"), 0u);
}

TEST_F(ChangeSyncTest, AJoinWithoutItsPharmacyRecordChangesNothing) {
    TestStore fresh;
    fresh.open();
    const std::string row = R"({"id":"u1","pharmacy_id":")" + pharmacyId() +
                            R"(","name":"A","username":"a","role":"admin","is_active":true,"created_at":"x","updated_at":"x"})";
    fresh.db->stagePulledChanges(R"({"ok":true,"changes":[{"seq":1,"table":"users","row":)" + row +
                                     R"(}],"last_seq":1,"more":false,"head":1})",
                                 pharmacyId());
    // A staged page without its pharmacy row is refused as a whole: the staged row stays, no user
    // is written and recording stays off.
    EXPECT_THROW(fresh.db->importStagedChanges(pharmacyId()), StateError);
    EXPECT_EQ(fresh.db->stagedChangeCount(), 1);
    EXPECT_EQ(rowCount(*fresh.db, "users"), 0);
    EXPECT_FALSE(fresh.db->changeRecordingStarted());
}

TEST_F(TwoRegistersTest, ARemoteSaleMergesOnceAndIsNotQueuedBack) {
    sell(remote, 2, "T2");
    const auto changes = pushAll(*remote.db, pharmacyId(), "T2");
    // The remote's sale arrives as several rows but counts as one.
    EXPECT_EQ(deliver(*local.db, changes), 1) << "one sale, counted as the snapshot merge counts";
    // 5 units less the remote's 2 leaves 3.
    EXPECT_EQ(batchRemaining(*local.db, batchId), 3);
    EXPECT_EQ(rowCount(*local.db, "sales"), 1);
    EXPECT_EQ(local.db->pendingChangeCount(), 0);
    EXPECT_EQ(local.db->stagedChangeCount(), 0);
    EXPECT_EQ(ledgerMismatches(*local.db), 0);
    // The same rows again (a page pulled twice) change nothing.
    EXPECT_EQ(deliver(*local.db, changes), 0);
    EXPECT_EQ(batchRemaining(*local.db, batchId), 3);
    EXPECT_EQ(local.db->pendingChangeCount(), 0);
}

TEST_F(TwoRegistersTest, AChildStagedBeforeItsParentIsAppliedOnceTheParentArrives) {
    remote.tick();
    const std::string newProduct = addProduct(remote, "Paracetamol", 2.0);
    const std::string newBatch = receive(remote, newProduct, 12, "", 2.0);
    const auto changes = pushAll(*remote.db, pharmacyId(), "T2");
    std::vector<Json> parents;
    std::vector<Json> children;
    // Splits the remote's pushed rows into the product row and everything else, so the children
    // can arrive first.
    for (const Json& change : changes) {
        (change["table"] == "products" ? parents : children).push_back(change);
    }
    ASSERT_EQ(parents.size(), 1u);

    deliver(*local.db, children);
    // Only the fixture's own batch exists; the new batch cannot be written without its product.
    EXPECT_EQ(rowCount(*local.db, "stock_batches"), 1) << "the batch waits for its product";
    EXPECT_EQ(local.db->stagedChangeCount(), 2) << "the batch and its receipt movement stay staged";
    EXPECT_EQ(local.db->pendingChangeCount(), 0);

    EXPECT_EQ(deliver(*local.db, parents), 2) << "the product, then the batch that waited";
    EXPECT_EQ(local.db->stagedChangeCount(), 0);
    EXPECT_EQ(batchRemaining(*local.db, newBatch), 12);
    EXPECT_EQ(ledgerMismatches(*local.db), 0);
    EXPECT_NO_THROW(local.db->verifyIntegrity());
}

// Both registers sell the same last units; the cloud records the overdraw. Whatever order the rows
// reach each register, both batches end at 0 and no register writes an overdraw of its own.
TEST_F(TwoRegistersTest, TheSameLastUnitsSoldTwiceEndAtZeroInEitherArrivalOrder) {
    sell(local, 4);
    // Local ends at 5 - 4 = 1 and remote at 5 - 3 = 2 before any exchange.
    sell(remote, 3, "T2");
    const auto fromLocal = pushAll(*local.db, pharmacyId(), "T1");
    const auto fromRemote = pushAll(*remote.db, pharmacyId(), "T2");
    const Json overdraw = cloudOverdraw(2, "2025-03-05T09:08:00.000");

    // This register: the other's sale, then the cloud's overdraw.
    deliver(*local.db, fromRemote);
    // Applying the remote's sale of 3 to a batch holding 1 stops at 0, and the register writes no
    // oversold movement of its own.
    EXPECT_EQ(batchRemaining(*local.db, batchId), 0);
    deliver(*local.db, {overdraw});
    // The other register: the overdraw first, then this register's sale.
    deliver(*remote.db, {overdraw});
    // The overdraw comes first on this register: 2 + 2 = 4, and local's sale of 4 then brings it
    // to 0.
    EXPECT_EQ(batchRemaining(*remote.db, batchId), 4);
    deliver(*remote.db, fromLocal);

    for (AppDatabase* db : {local.db.get(), remote.db.get()}) {
        EXPECT_EQ(batchRemaining(*db, batchId), 0);
        EXPECT_EQ(rowCount(*db, "sales"), 2);
        EXPECT_EQ(ledgerMismatches(*db), 0);
        // Both registers hold only the cloud's overdraw row, the one id cloudOverdraw builds.
        EXPECT_EQ(db->query("SELECT 1 FROM stock_movements WHERE movement_type = 'oversold'").size(), 1u);
        EXPECT_EQ(db->stagedChangeCount(), 0);
        EXPECT_EQ(db->pendingChangeCount(), 0);
    }
}

TEST_F(ChangeSyncTest, AMalformedAnswerStagesNothing) {
    const std::string row = R"({"id":"x1","pharmacy_id":")" + pharmacyId() + R"(","name":"N"})";
    const std::string change = R"({"seq":3,"table":"products","row":)" + row + "}";
    const std::string tail = R"(,"last_seq":3,"more":false,"head":3})";
    // An empty page with more set moves the pull position to 2 first, so each rejected answer can
    // be checked to leave it there.
    local.db->stagePulledChanges(R"({"ok":true,"changes":[],"last_seq":2,"more":true,"head":3})", pharmacyId());
    ASSERT_EQ(local.db->pulledChangeSeq(), 2);
    const std::vector<std::pair<const char*, std::string>> answers = {
        {"not JSON", "{\"ok\":true,"},
        {"a list", "[]"},
        {"no changes", R"({"ok":true,"last_seq":3,"more":false,"head":3})"},
        {"no sequence", R"({"ok":true,"changes":[{"table":"products","row":)" + row + "}]" + tail},
        {"sequence past the page", R"({"ok":true,"changes":[{"seq":4,"table":"products","row":)" + row + "}]" + tail},
        {"unknown table", R"({"ok":true,"changes":[{"seq":3,"table":"sync_outbox","row":)" + row + "}]" + tail},
        {"other pharmacy", R"({"ok":true,"changes":[{"seq":3,"table":"products","row":{"id":"x1","pharmacy_id":"other"}}])" + tail},
        {"nested value", R"({"ok":true,"changes":[{"seq":3,"table":"products","row":{"id":{"a":1},"pharmacy_id":")" +
                             pharmacyId() + R"("}}])" + tail},
        {"no more flag", R"({"ok":true,"changes":[)" + change + R"(],"last_seq":3,"head":3})"},
        {"good rows after a bad one", R"({"ok":true,"changes":[)" + change + R"(,{"seq":2}])" + tail},
    };
    // Only std::runtime_error is caught; any other exception type escapes and fails the test. The
    // message must name the cloud changes answer.
    for (const auto& [name, answer] : answers) {
        try {
            local.db->stagePulledChanges(answer, pharmacyId());
            ADD_FAILURE() << name << " was staged";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("Cloud changes answer"), std::string::npos) << name << ": " << e.what();
        }
        EXPECT_EQ(local.db->stagedChangeCount(), 0) << name;
        EXPECT_EQ(local.db->pulledChangeSeq(), 2) << name;
    }
    // The same change with a complete tail is accepted, staging one row and moving the pull
    // position to 3.
    const auto page = local.db->stagePulledChanges(R"({"ok":true,"changes":[)" + change + "]" + tail, pharmacyId());
    EXPECT_EQ(page.count, 1);
    EXPECT_EQ(page.lastSeq, 3);
    EXPECT_EQ(page.head, 3);
    EXPECT_FALSE(page.more);
    EXPECT_EQ(local.db->pulledChangeSeq(), 3);
}

TEST(ChangeSyncUpgrade, AVersionFiveFileGetsTheOutboxWithRecordingOff) {
    SetUpStore store;
    const std::string productId = addProduct(store, "Amoxicillin", 4.0);
    const auto path = store.filePath();
    // Closed so that the raw connection below can rewrite the file without the store holding it
    // open.
    store.db->close();
    {
        // Strips the file back to the version-5 layout: no sync triggers, no sync tables,
        // user_version 5.
        SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE);
        SQLite::Statement triggers(raw, "SELECT name FROM sqlite_master WHERE type = 'trigger'");
        std::vector<std::string> names;
        while (triggers.executeStep()) {
            names.push_back(triggers.getColumn(0).getString());
        }
        ASSERT_EQ(names.size(), 30u) << "an insert and an update trigger for each of the 15 synced tables";
        for (const auto& name : names) {
            raw.exec("DROP TRIGGER " + name);
        }
        raw.exec("DROP TABLE sync_outbox");
        raw.exec("DROP TABLE sync_state");
        raw.exec("DROP TABLE sync_inbox");
        raw.exec("PRAGMA user_version = 5");
    }
    // Re-initialising upgrades the file to version 6, recreates all 30 triggers and adds one
    // sync_state row with recording and applying both 0.
    store.db->initialize();
    AppDatabase& db = *store.db;
    EXPECT_EQ(integer(db.query("PRAGMA user_version")[0].values()[0]), 6);
    EXPECT_EQ(integer(db.query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'")[0].values()[0]), 30);
    const auto state = db.query("SELECT recording, applying FROM sync_state");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].values(), (std::vector<SqlValue>{std::int64_t{0}, std::int64_t{0}}));
    EXPECT_EQ(db.pendingChangeCount(), 0);
    EXPECT_EQ(db.stagedChangeCount(), 0);

    // The upgraded file records like a new one once started.
    EXPECT_GT(db.startChangeRecording(store.pharmacy.id), 0);
    pushAll(db, store.pharmacy.id, "T1");
    db.updateProduct(productInput("Amoxicillin 500", 4.0), store.pharmacy.id, productId);
    EXPECT_EQ(outbox(db), (std::vector<std::pair<std::string, std::string>>{{"products", productId}}));
}

} // namespace
