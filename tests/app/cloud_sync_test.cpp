// Automatic sync, merge and join of two workstations against the real stand-in over HTTP on
// 127.0.0.1. The sync timer is one the test fires itself: nothing here waits 2 or 30 seconds.
// Every case runs twice: against a cloud announcing the change exchanges and against one that
// speaks only snapshots (the stand-in's --snapshot-only), with the same end checks.
#include "app/app_state.h"
#include "app/cloud/cloud_backend_error.h"
#include "app/cloud/cloud_pharmacy_selection_required.h"
#include "app/cloud/cloud_sync_exception.h"
#include "app/cloud/cloud_workspace_replacement_required.h"
#include "fixtures/app/cloud_dev.h"
#include "fixtures/app/manual_sync_timer.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/util/durable_file.h"
#include "core/util/errors.h"

#include <gtest/gtest.h>

using namespace tallymed;
using namespace tallymed::test;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const waitingText =
    "Waiting for internet. Local changes will sync automatically when this workstation is online.";

// One register: its own database file, controller and sync timer.
struct Workstation {
    explicit Workstation(TestStore& s, const CloudConfig& config) : store(s) {
        state = std::make_unique<AppState>(*store.db, store.clock, config);
        state->useCloudSyncTimer(std::make_unique<ManualSyncTimer>(timer));
        state->initialize();
    }

    TestStore& store;
    ManualSyncTimer::State timer;
    std::unique_ptr<AppState> state;

    // Fires the armed timer and waits for the sync it starts to end.
    void fireSync() {
        ASSERT_TRUE(fire(timer)) << "no sync armed";
        ASSERT_TRUE(waitUntil([&] { return !state->cloudSyncing(); }));
    }
    std::vector<std::string> saleIds() {
        std::vector<std::string> ids;
        for (const auto& r : store.db->query("SELECT id FROM sales ORDER BY id")) {
            ids.push_back(std::get<std::string>(r.values()[0]));
        }
        return ids;
    }
};

enum class Protocol { snapshot, changes };

std::string protocolName(const ::testing::TestParamInfo<Protocol>& info) {
    return info.param == Protocol::changes ? "Changes" : "Snapshot";
}

struct CloudSyncTest : ::testing::TestWithParam<Protocol> {
    SetUpStore storeA;
    TestStore storeB;
    CloudDev cloud{
        Json{{"pharmacies",
              {{{"id", storeA.pharmacy.id}, {"name", "Harbor Lane Pharmacy"}},
               {{"id", "ph_river"}, {"name", "Riverside Pharmacy"}}}},
             {"accounts",
              {{{"id", "u-ama"}, {"email", "ama@example.com"}, {"password", "password1"}, {"name", "Ama Mensah"}},
               {{"id", "u-kofi"}, {"email", "kofi@example.com"}, {"password", "kofi-pass"}},
               {{"id", "u-esi"}, {"email", "esi@example.com"}, {"password", "esi-pass"}, {"name", "Esi Owusu"}}}},
             {"memberships",
              {{{"user", "u-ama"}, {"pharmacy", storeA.pharmacy.id}, {"role", "owner"}},
               {{"user", "u-kofi"}, {"pharmacy", storeA.pharmacy.id}, {"role", "cashier"}},
               {{"user", "u-esi"}, {"pharmacy", storeA.pharmacy.id}, {"role", "cashier"}},
               {{"user", "u-esi"}, {"pharmacy", "ph_river"}, {"role", "manager"}}}}},
        3600, GetParam() == Protocol::snapshot};
    CloudConfig config{cloud.url(), CloudDev::publishableKey, "abcdefghijklmnopqrst", ""};
    std::unique_ptr<Workstation> a;
    std::string productId;
    std::string batchId;

    CloudSyncTest() {
        // B works on its own clock, a minute behind A's, as two computers do.
        storeB.clock.advance(-60s);
        storeB.open();
    }

    // A is set up by hand with a manager whose username is the cloud e-mail; signing in locally
    // with it links the cloud account in the background.
    void setUpA() {
        storeA.addUser("ama@example.com", "admin");
        a = std::make_unique<Workstation>(storeA, config);
        signIn(*a->state, "ama@example.com", "password1");
        ASSERT_TRUE(waitUntil([&] { return a->state->cloudAccountLinked(); }));
        EXPECT_EQ(a->state->cloudStatus().message, "Cloud account session refreshed.");
        // Three changes within the 2 s, through the controller as the screens make them.
        a->state->addProduct(productInput("Amoxicillin", 4.0));
        productId = a->state->products().at(0).product.id;
        storeA.tick();
        a->state->receiveStock(StockReceiptInput{productId, std::nullopt, std::nullopt, std::nullopt, 50, std::nullopt,
                                                 4.0, localNow(storeA.clock)});
        batchId = std::get<std::string>(storeA.db->query("SELECT id FROM stock_batches")[0].values()[0]);
        sell(*a, productId, 1);
    }

    std::unique_ptr<Workstation> joinB(const std::string& deviceCode = "T2") {
        auto b = std::make_unique<Workstation>(storeB, config);
        bool finished = false;
        std::exception_ptr error;
        b->state->joinCloudWorkspace(deviceCode, "kofi@example.com", "kofi-pass", false, std::nullopt,
                                     [&](std::exception_ptr e, std::optional<CloudPullResult>) {
                                         error = e;
                                         finished = true;
                                     });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        EXPECT_FALSE(error) << userMessage(error);
        return b;
    }

    static void sell(Workstation& w, const std::string& productId, std::int64_t units) {
        w.store.tick();
        w.state->completeSale({cartLine(productId, "Amoxicillin", units, 4.0)},
                              cashPayment(4.0 * static_cast<double>(units)));
    }

    bool changes() const { return GetParam() == Protocol::changes; }
    // The function each half of a round calls under the protocol in use.
    std::string pushPath() const {
        return changes() ? "/functions/v1/tallymed-push-changes" : "/functions/v1/tallymed-push-snapshot";
    }
    std::string pullPath() const {
        return changes() ? "/functions/v1/tallymed-pull-changes" : "/functions/v1/tallymed-pull-snapshot";
    }
    // The status after a round that pushed (and, under changes, merged nothing).
    std::string pushedText() const { return changes() ? "Cloud changes pushed." : "Cloud snapshot pushed."; }
    // The status of B after its round met one change of A's: a refused push merged and pushed
    // again, or a push and a pull that merged it.
    std::string mergedText(int records) const {
        const std::string count = std::to_string(records) + (records == 1 ? " remote record" : " remote records");
        return changes() ? "Cloud changes pushed and pulled: " + count + " merged."
                         : "Cloud conflict resolved automatically: " + count + " merged and pushed.";
    }
    // Nothing left to send: under changes the outbox is empty too.
    void expectClean(Workstation& w) {
        EXPECT_FALSE(w.state->cloudDirtySince());
        EXPECT_EQ(w.state->cloudPendingChanges(), 0);
    }

    int pushesLogged() {
        int n = 0;
        for (const auto& r : cloud.requests()) {
            n += r["path"] == pushPath() ? 1 : 0;
        }
        return n;
    }
};

// The cases that are about the whole-snapshot exchanges themselves (revisions, 409, a pulled
// snapshot's pharmacy): run against the snapshot cloud only.
struct CloudSnapshotSyncTest : CloudSyncTest {};
// And the cases about the change exchanges alone.
struct CloudChangesSyncTest : CloudSyncTest {};

TEST_P(CloudSyncTest, TwoWorkstationsSellAndConvergeThroughMergesWithoutLosingOrDoublingASale) {
    setUpA();
    // Three changes within 2 s: one timer, one push.
    EXPECT_EQ(a->timer.armedDelay, 2000ms);
    cloud.clearRequests();
    a->fireSync();
    EXPECT_EQ(pushesLogged(), 1);
    EXPECT_EQ(a->state->cloudStatus().message, pushedText());
    EXPECT_EQ(a->state->cloudSyncProtocol(), changes() ? "changes-v1" : "snapshot");
    EXPECT_EQ(storeA.db->getSetting("cloud_sync_protocol"), a->state->cloudSyncProtocol());
    if (changes()) {
        // The first round queued the whole (small) data set and sent it as one page.
        EXPECT_GT(a->state->cloudLastSequence(), 0);
    } else {
        EXPECT_EQ(a->state->cloudRevision(), 1);
    }
    expectClean(*a);
    EXPECT_EQ(a->timer.armedDelay, 2000ms);
    // Nothing changed on either side: the next check pulls nothing.
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, changes() ? "Cloud changes are already current on this workstation."
                                                         : "Cloud snapshot is already current on this workstation.");

    auto b = joinB("T3");
    AppState& sb = *b->state;
    ASSERT_TRUE(sb.currentUser());
    EXPECT_EQ(sb.currentUser()->username, "kofi@example.com");
    EXPECT_EQ(sb.currentUser()->role, "cashier");
    EXPECT_EQ(sb.deviceCode(), "T3");
    if (changes()) {
        EXPECT_EQ(sb.cloudLastSequence(), a->state->cloudLastSequence());
        // What the join wrote after the import (B's account, its setup marks, the sign-in's
        // audit event) waits for B's first round, like any change.
        EXPECT_GT(sb.cloudPendingChanges(), 0);
    } else {
        EXPECT_EQ(sb.cloudRevision(), 1);
        expectClean(*b);
    }
    EXPECT_EQ(b->saleIds(), a->saleIds());
    EXPECT_EQ(b->timer.armedDelay, 2000ms);

    // Both sell; A pushes first. Snapshots: B's push is refused, merges A's sale and pushes
    // again. Changes: B pushes its sale and pulls A's in the same round.
    sell(*a, productId, 2);
    sell(*b, productId, 3);
    a->fireSync();
    if (!changes()) {
        EXPECT_EQ(a->state->cloudRevision(), 2);
    }
    b->fireSync();
    EXPECT_EQ(sb.cloudStatus().message, mergedText(1));
    EXPECT_EQ(sb.lastAutoMergeCount(), 1);
    if (!changes()) {
        EXPECT_EQ(sb.cloudRevision(), 3);
    }
    expectClean(*b);
    a->fireSync(); // A takes what B added
    if (!changes()) {
        EXPECT_EQ(a->state->cloudRevision(), 3);
    }

    // Two sales on A against one on B: the plural.
    sell(*a, productId, 1);
    sell(*a, productId, 1);
    sell(*b, productId, 4);
    a->fireSync();
    b->fireSync();
    EXPECT_EQ(sb.cloudStatus().message, mergedText(2));
    a->fireSync();

    EXPECT_EQ(a->saleIds().size(), 6u);
    EXPECT_EQ(a->saleIds(), b->saleIds());
    // 50 received; 1 + 2 + 3 + 1 + 1 + 4 sold, on whichever register.
    EXPECT_EQ(batchRemaining(*storeA.db, batchId), 38);
    EXPECT_EQ(batchRemaining(*storeB.db, batchId), 38);
    // What B shows was reloaded after its merges.
    ASSERT_EQ(sb.products().size(), 1u);
    EXPECT_EQ(sb.products()[0].onHand, 38);
}

TEST_P(CloudSyncTest, OfflineTheChangeWaitsWithItsFirstTimeAndIsRetriedEvery30Seconds) {
    setUpA();
    const auto firstChange = a->state->cloudDirtySince();
    ASSERT_TRUE(firstChange);
    cloud.stop();
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, waitingText);
    EXPECT_EQ(a->state->cloudStatus().state, CloudConnectionState::unavailable);
    EXPECT_EQ(a->timer.armedDelay, 30000ms);

    // Signing in with the e-mail while offline works locally; the cloud session waits.
    signIn(*a->state, "ama@example.com", "password1");
    ASSERT_TRUE(waitUntil([&] { return a->state->cloudStatus().message != waitingText; }));
    EXPECT_EQ(a->state->cloudStatus().message,
              "Signed in locally. Cloud session could not be refreshed: Cloud sync could not complete from this "
              "workstation.");
    EXPECT_TRUE(a->state->cloudAccountLinked());

    storeA.clock.advance(30s);
    sell(*a, productId, 1);
    EXPECT_EQ(a->state->cloudDirtySince(), firstChange);
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, waitingText);
    EXPECT_EQ(a->timer.armedDelay, 30000ms);

    cloud.restart();
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, pushedText());
    expectClean(*a);
    EXPECT_EQ(a->timer.armedDelay, 2000ms);
}

TEST_P(CloudSyncTest, ManualPushAndPullRunInTheBusyWrapperAndAPullKeepsPendingChanges) {
    setUpA();
    AppState& s = *a->state;
    std::optional<CloudPushResult> pushed;
    s.pushCloudSnapshot([&](std::exception_ptr e, std::optional<CloudPushResult> r) {
        EXPECT_FALSE(e) << userMessage(e);
        pushed = r;
    });
    EXPECT_TRUE(s.busy());
    EXPECT_FALSE(a->timer.armedDelay);
    ASSERT_TRUE(waitUntil([&] { return pushed.has_value(); }));
    if (changes()) {
        EXPECT_EQ(pushed->message, "Cloud changes pushed.");
    } else {
        EXPECT_EQ(pushed->productCount(), 1);
        EXPECT_EQ(pushed->saleCount(), 1);
    }
    expectClean(*a);
    EXPECT_FALSE(s.busy());

    // A local change not yet pushed survives a manual pull, and the workstation stays changed so
    // that the next push carries it.
    storeA.tick();
    s.addProduct(productInput("Paracetamol"));
    ASSERT_TRUE(s.cloudDirtySince());
    std::optional<CloudPullResult> pulled;
    s.pullCloudSnapshot([&](std::exception_ptr e, std::optional<CloudPullResult> r) {
        EXPECT_FALSE(e) << userMessage(e);
        pulled = r;
    });
    ASSERT_TRUE(waitUntil([&] { return pulled.has_value(); }));
    EXPECT_EQ(s.products().size(), 2u);
    EXPECT_TRUE(s.cloudDirtySince());
    EXPECT_EQ(s.cloudStatus().message,
              changes() ? "Cloud changes are already current on this workstation." : "Cloud snapshot pulled.");
    EXPECT_EQ(s.currentUser()->username, "ama@example.com");
    if (changes()) {
        // The new product waits in the outbox for the next push.
        EXPECT_EQ(s.cloudPendingChanges(), 1);
    }

    // A manual push the cloud refuses is not merged: its message is the controller's last error.
    sell(*a, productId, 1);
    if (changes()) {
        cloud.override(pushPath(), 503, R"({"error":"Cloud is busy."})");
    } else {
        cloud.override(pushPath(), 409, R"({"error":"Cloud snapshot conflict"})");
    }
    std::exception_ptr refused;
    bool finished = false;
    s.pushCloudSnapshot([&](std::exception_ptr e, std::optional<CloudPushResult>) {
        refused = e;
        finished = true;
    });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(userMessage(refused), changes() ? "Cloud is busy."
                                              : "Cloud has newer changes. Pull the latest cloud snapshot before "
                                                "pushing local changes.");
    EXPECT_EQ(s.errorMessage(), userMessage(refused));
    EXPECT_TRUE(s.cloudDirtySince());
    if (changes()) {
        EXPECT_GT(s.cloudPendingChanges(), 0);
    }

    // Without "settings.view" the guard refuses before anything is busy.
    signInWithPermissions(s, storeA, "till", "cashier", {AppPermission::posSell});
    finished = false;
    s.pushCloudSnapshot([&](std::exception_ptr e, std::optional<CloudPushResult>) {
        refused = e;
        finished = true;
    });
    EXPECT_FALSE(s.busy());
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(userMessage(refused), "You do not have permission to view settings.");
}

TEST_P(CloudSyncTest, JoinRefusesASetUpWorkstationAndTwoRegistersOversellingKeepBothSales) {
    setUpA();
    a->fireSync();
    bool finished = false;
    std::exception_ptr error;
    a->state->joinCloudWorkspace("T2", "kofi@example.com", "kofi-pass", false, std::nullopt,
                                 [&](std::exception_ptr e, std::optional<CloudPullResult>) {
                                     error = e;
                                     finished = true;
                                 });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(userMessage(error), "This workstation is already set up.");

    // Both registers sell the last units of the batch: both sales stand everywhere, the batch
    // stops at 0 and the overdraw is recorded once, as a movement of its own.
    auto b = joinB();
    sell(*a, productId, 49);
    sell(*b, productId, 49);
    a->fireSync();
    b->fireSync();
    if (changes()) {
        // The cloud met the overdraw and recorded it; B pulled it with A's sale.
        EXPECT_EQ(b->state->cloudStatus().message, mergedText(1) + " The cloud recorded 1 oversold batch.");
    } else {
        EXPECT_EQ(b->state->cloudStatus().message, mergedText(1));
    }
    expectClean(*b);
    a->fireSync();
    for (Workstation* w : {a.get(), b.get()}) {
        EXPECT_EQ(batchRemaining(*w->store.db, batchId), 0);
        EXPECT_EQ(w->saleIds().size(), 3u);
        const auto overdraw = w->store.db->query(
            "SELECT quantity FROM stock_movements WHERE movement_type = 'oversold' AND notes = 'oversold across "
            "registers'");
        ASSERT_EQ(overdraw.size(), 1u);
        EXPECT_EQ(overdraw[0].values()[0], SqlValue{std::int64_t{49}});
    }
    EXPECT_EQ(a->saleIds(), b->saleIds());
}

// A manager's adjustment on one register while the other sells: the merge carries it over as a
// movement of its own and the batch moves by it once, on both, through any number of rounds.
TEST_P(CloudSyncTest, AnAdjustmentOnOneRegisterMovesTheBatchOnTheOtherOnce) {
    setUpA();
    a->fireSync();
    auto b = joinB();
    a->store.tick();
    a->state->adjustStock(StockAdjustmentInput{batchId, -5, AdjustmentReason::damaged, "Dropped carton"});
    sell(*b, productId, 3);
    a->fireSync();
    b->fireSync();
    EXPECT_EQ(b->state->cloudStatus().message, mergedText(1));
    a->fireSync();
    // Rounds with nothing new must not replay the adjustment.
    b->fireSync();
    a->fireSync();
    for (Workstation* w : {a.get(), b.get()}) {
        SCOPED_TRACE(w == a.get() ? "register A" : "register B");
        // 50 received, 1 sold on A, 5 damaged on A, 3 sold on B.
        EXPECT_EQ(batchRemaining(*w->store.db, batchId), 41);
        const auto adjustments = w->store.db->query(
            "SELECT quantity, reference_id, notes FROM stock_movements WHERE movement_type = 'adjustment'");
        ASSERT_EQ(adjustments.size(), 1u);
        EXPECT_EQ(adjustments[0].values()[0], SqlValue{std::int64_t{-5}});
        EXPECT_EQ(adjustments[0].values()[1], SqlValue{std::string("damaged")});
        EXPECT_EQ(adjustments[0].values()[2], SqlValue{std::string("Dropped carton")});
    }

    // A count on A while B is idle: B takes the count (the newer snapshot whole, or the change).
    a->store.tick();
    EXPECT_EQ(a->state->postCount({CountLine{batchId, 44, std::nullopt}}, std::nullopt), 1);
    a->fireSync();
    b->fireSync();
    EXPECT_EQ(batchRemaining(*storeB.db, batchId), 44);
    EXPECT_EQ(b->state->products().at(0).onHand, 44);
    EXPECT_EQ(a->saleIds(), b->saleIds());
}

// The login screen's cloud path: an e-mail no local account accepts signs in at the cloud. Two
// pharmacies ask for a choice; another pharmacy than the local one asks before replacing anything.
TEST_P(CloudSyncTest, CloudSignInAsksForAChoiceAndForConsentBeforeReplacingTheWorkspace) {
    setUpA();
    a->fireSync();
    AppState& s = *a->state;
    s.signOut();
    const auto attempt = [&](bool replace, std::optional<std::string> pharmacy) {
        bool finished = false;
        std::exception_ptr error;
        s.signIn(AppState::SignInRequest{"esi@example.com", "esi-pass", replace, std::move(pharmacy)},
                 [&](std::exception_ptr e) {
                     error = e;
                     finished = true;
                 });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return error;
    };
    // A wrong password reads as the account service words it, never as a failed save.
    bool refusedFinished = false;
    s.signIn(AppState::SignInRequest{"esi@example.com", "not-esis", false, std::nullopt},
             [&](std::exception_ptr) { refusedFinished = true; });
    ASSERT_TRUE(waitUntil([&] { return refusedFinished; }));
    EXPECT_EQ(s.errorMessage(), "Invalid login credentials");
    EXPECT_FALSE(s.currentUser());

    std::exception_ptr error = attempt(false, std::nullopt);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const CloudPharmacySelectionRequired& e) {
        EXPECT_EQ(e.session().memberships.size(), 2u);
    } catch (...) {
        ADD_FAILURE() << userMessage(error);
    }
    EXPECT_EQ(s.errorMessage(), "Select a pharmacy workspace to continue.");
    error = attempt(false, std::string("ph_river"));
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const CloudWorkspaceReplacementRequired& e) {
        EXPECT_EQ(e.pharmacyId(), "ph_river");
    } catch (...) {
        ADD_FAILURE() << userMessage(error);
    }
    EXPECT_EQ(s.errorMessage(),
              "This workstation already has Harbor Lane Pharmacy. Confirm before switching to Riverside Pharmacy.");
    EXPECT_EQ(userMessage(attempt(false, std::string("ph_nowhere"))),
              "Selected pharmacy is not assigned to this account.");
    // Nothing local moved, the stored session included.
    EXPECT_EQ(rowCount(*storeA.db, "products"), 1);
    EXPECT_EQ(s.pharmacy()->id, storeA.pharmacy.id);
    EXPECT_EQ(storeA.db->getSetting("cloud_user_id"), "u-ama");
    EXPECT_FALSE(s.currentUser());

    // Confirmed: the cloud pharmacy (empty so far) replaces the local workspace, and what was here
    // is kept in a copy beside the database that the status names.
    EXPECT_FALSE(attempt(true, std::string("ph_river")));
    EXPECT_EQ(s.pharmacy()->id, "ph_river");
    ASSERT_TRUE(s.replacedWorkspaceCopy());
    EXPECT_EQ(s.replacedWorkspaceCopy()->parent_path(), std::filesystem::absolute(storeA.filePath()).parent_path());
    EXPECT_NE(s.cloudStatus().message.find(pathToUtf8(*s.replacedWorkspaceCopy())), std::string::npos);
    {
        const auto kept = AppDatabase::forFile(*s.replacedWorkspaceCopy(), AppDatabase::OpenMode::read);
        kept->initialize();
        EXPECT_EQ(kept->loadPharmacy()->id, storeA.pharmacy.id);
        EXPECT_EQ(rowCount(*kept, "sales"), 1);
    }
    EXPECT_EQ(s.currentUser()->username, "esi@example.com");
    EXPECT_EQ(s.currentUser()->role, "manager");
    EXPECT_TRUE(s.products().empty());
    EXPECT_EQ(storeA.db->getSetting("cloud_pharmacy_id"), "ph_river");
    EXPECT_EQ(storeA.db->getSetting("device_code"), "T1");
    EXPECT_EQ(s.paymentMethods().size(), 6u);
}

// The cashier never waits for the cloud, so sales happen while a sync is on its way. One made after
// the push took its snapshot keeps the workstation changed; one made while an automatic pull is on
// its way is not replaced by the pulled snapshot: the pull is merged instead.
TEST_P(CloudSyncTest, ASaleMadeWhileASyncIsOnItsWayIsNeitherForgottenNorWiped) {
    setUpA();
    a->fireSync();
    // Lets the sync take its snapshot and send it; the stand-in holds the answer back meanwhile.
    const auto sellWhileOnItsWay = [&](const std::string& path) {
        cloud.override(path, 0, "", 1500);
        ASSERT_TRUE(fire(a->timer));
        ASSERT_FALSE(waitUntil([] { return false; }, 400));
        ASSERT_TRUE(a->state->cloudSyncing());
        sell(*a, productId, 1);
        ASSERT_TRUE(waitUntil([&] { return !a->state->cloudSyncing(); }));
    };

    sell(*a, productId, 1);
    sellWhileOnItsWay(pushPath());
    EXPECT_EQ(a->state->cloudStatus().message, pushedText());
    if (changes()) {
        // The round sends pages until the outbox is empty: the sale made meanwhile went with it.
        expectClean(*a);
    } else {
        EXPECT_EQ(a->state->cloudRevision(), 2);
        EXPECT_TRUE(a->state->cloudDirtySince());
        a->fireSync();
        expectClean(*a);
    }

    // B sells under the manager's account, as A does.
    auto b = joinB();
    b->state->signOut();
    signIn(*b->state, "ama@example.com", "password1");
    sell(*b, productId, 1);
    b->fireSync();
    sellWhileOnItsWay(pullPath());
    EXPECT_EQ(a->saleIds().size(), 5u);
    if (!changes()) {
        EXPECT_EQ(a->state->cloudRevision(), 4);
    }
    EXPECT_TRUE(a->state->cloudDirtySince());
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, pushedText());
    b->fireSync();
    EXPECT_EQ(a->saleIds().size(), 5u);
    EXPECT_EQ(a->saleIds(), b->saleIds());
}

// A product added and received on one register while the other has a sale of its own: the other
// merges the product with its receipt instead of refusing, and the first keeps it after taking the
// merged snapshot back.
TEST_P(CloudSyncTest, AProductCreatedOnOneRegisterReachesTheOtherAndSurvivesItsPush) {
    setUpA();
    a->fireSync();
    auto b = joinB();
    a->state->addProduct(productInput("Ibuprofen", 3.0));
    std::string ibuprofen;
    for (const auto& p : a->state->products()) {
        if (p.product.name == "Ibuprofen") {
            ibuprofen = p.product.id;
        }
    }
    ASSERT_FALSE(ibuprofen.empty());
    // A second later: ids are made from the time, and the last sale's rows took the next moments.
    storeA.clock.advance(1s);
    a->state->receiveStock(StockReceiptInput{ibuprofen, std::nullopt, std::nullopt, std::nullopt, 10, std::nullopt,
                                             3.0, localNow(storeA.clock)});
    sell(*b, productId, 1);
    a->fireSync();
    b->fireSync();
    EXPECT_EQ(b->state->cloudStatus().message, mergedText(2));
    a->fireSync();
    for (Workstation* w : {a.get(), b.get()}) {
        const auto row = w->store.db->query(
            "SELECT SUM(quantity_remaining) FROM stock_batches WHERE product_id = ?", {ibuprofen});
        EXPECT_EQ(row[0].values()[0], SqlValue{std::int64_t{10}});
        EXPECT_EQ(w->state->products().size(), 2u);
    }
    EXPECT_EQ(a->saleIds(), b->saleIds());
    EXPECT_EQ(a->saleIds().size(), 2u);
}

// The cloud kept a push whose answer never came back. The same payload sent again gets the earlier
// answer; a changed one is refused, finds nothing to merge, and goes out on the pulled revision.
TEST_P(CloudSnapshotSyncTest, APushWhoseAnswerWasLostRecoversOnTheNextRound) {
    setUpA();
    CloudTimeouts quick;
    quick.function = 300ms;
    a->state->useCloudTimeouts(quick);
    const auto pushesAnswered = [&] {
        int answered = 0;
        for (const auto& r : cloud.requests()) {
            answered += r["path"] == "/functions/v1/tallymed-push-snapshot" && r["status"] == 200 ? 1 : 0;
        }
        return answered;
    };
    // The stand-in holds the push past the client's limit, then stores it and answers nobody.
    const auto loseTheAnswer = [&] {
        const int before = pushesAnswered();
        cloud.override("/functions/v1/tallymed-push-snapshot", 0, "", 900);
        a->fireSync();
        EXPECT_EQ(a->state->cloudStatus().message, CloudSyncException::timeoutMessage);
        EXPECT_TRUE(a->state->cloudDirtySince());
        ASSERT_TRUE(waitUntil([&] { return pushesAnswered() > before; }));
    };

    loseTheAnswer();
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, "Cloud snapshot pushed.");
    EXPECT_EQ(a->state->cloudRevision(), 1);
    EXPECT_FALSE(a->state->cloudDirtySince());

    sell(*a, productId, 1);
    loseTheAnswer();
    sell(*a, productId, 1);
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, "Cloud snapshot pushed.");
    EXPECT_EQ(a->state->cloudRevision(), 3);
    EXPECT_FALSE(a->state->cloudDirtySince());
    auto b = joinB();
    EXPECT_EQ(b->saleIds(), a->saleIds());
    EXPECT_EQ(a->saleIds().size(), 3u);
}

// Signing in at the login screen with a cloud e-mail of this same pharmacy merges the cloud's copy
// and keeps the sale not yet pushed, which the next round then pushes.
TEST_P(CloudSyncTest, CloudSignInForThisPharmacyKeepsTheUnsyncedSale) {
    setUpA();
    a->fireSync();
    sell(*a, productId, 2);
    const auto before = a->saleIds();
    ASSERT_TRUE(a->state->cloudDirtySince());
    a->state->signOut();
    bool finished = false;
    std::exception_ptr error;
    a->state->signIn(AppState::SignInRequest{"kofi@example.com", "kofi-pass", false, std::nullopt},
                     [&](std::exception_ptr e) {
                         error = e;
                         finished = true;
                     });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_FALSE(error) << userMessage(error);
    EXPECT_EQ(a->state->currentUser()->username, "kofi@example.com");
    EXPECT_EQ(a->saleIds(), before);
    // The sign-in's own writes (the cloud account here) keep it changed; under changes the sale
    // already went up with the sign-in.
    EXPECT_TRUE(a->state->cloudDirtySince());
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, pushedText());
    expectClean(*a);
    auto b = joinB();
    EXPECT_EQ(b->saleIds(), before);
}

// A result that lands after its moment writes nothing: a slowed pull that lands after sign-out
// neither imports nor signs anybody in.
TEST_P(CloudSyncTest, APullLandingAfterSignOutLeavesNobodySignedInAndWritesNothing) {
    setUpA();
    a->fireSync();
    auto b = joinB();
    sell(*b, productId, 1);
    b->fireSync();
    const std::int64_t lastSequenceBefore = a->state->cloudLastSequence();
    cloud.clearRequests();
    cloud.override(pullPath(), 0, "", 800);
    ASSERT_TRUE(fire(a->timer));
    waitUntil([] { return false; }, 300);
    ASSERT_TRUE(a->state->cloudSyncing());
    a->state->signOut();
    EXPECT_FALSE(a->state->cloudSyncing());
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : cloud.requests()) {
            if (r["path"] == pullPath()) {
                return true;
            }
        }
        return false;
    }));
    // The answer has been sent; the event loop delivers it.
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(a->state->currentUser());
    EXPECT_EQ(a->saleIds().size(), 1u);
    if (changes()) {
        EXPECT_EQ(a->state->cloudLastSequence(), lastSequenceBefore);
    } else {
        EXPECT_EQ(a->state->cloudRevision(), 1);
    }
}

// Sessions that expire within the margin are refreshed before every call, and refresh tokens
// rotate. A sale made while such a push is on its way must not put the spent token back.
TEST_P(CloudSyncTest, ASaleDuringAPushThatRefreshedTheSessionKeepsTheNewSession) {
    // Token expiry is judged on this register's clock against the stand-in's real time.
    storeA.clock.set(SystemClock::instance().now());
    cloud.setTokenLifetime(30);
    setUpA();
    cloud.override(pushPath(), 0, "", 800);
    ASSERT_TRUE(fire(a->timer));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : cloud.requests()) {
            if (r.value("grant_type", "") == "refresh_token") {
                return true;
            }
        }
        return false;
    })) << cloud.requests().dump();
    waitUntil([] { return false; }, 200);
    sell(*a, productId, 1);
    ASSERT_TRUE(waitUntil([&] { return !a->state->cloudSyncing(); }));
    EXPECT_EQ(a->state->cloudStatus().message, pushedText());
    a->fireSync();
    // Under changes the sale made during the push went up in that same round.
    EXPECT_EQ(a->state->cloudStatus().message,
              changes() ? "Cloud changes are already current on this workstation." : pushedText());
    expectClean(*a);
    EXPECT_EQ(storeA.db->getSetting("cloud_refresh_token"), a->state->cloudRefreshToken());
}

// A refresh token the account service refuses cannot come good by retrying: the status asks for a
// sign-in, not a network retry, and the stored pair is left as it was.
TEST_P(CloudSyncTest, ARefusedSessionRefreshAsksForASignIn) {
    // Token expiry is judged on this register's clock against the stand-in's real time; a session
    // this short is refreshed before every call.
    storeA.clock.set(SystemClock::instance().now());
    cloud.setTokenLifetime(30);
    setUpA();
    const auto storedRefresh = storeA.db->getSetting("cloud_refresh_token");
    cloud.override("/auth/v1/token", 400,
                   R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})", 0, 5);
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, "Sign in again to resume cloud sync.");
    EXPECT_TRUE(a->state->cloudDirtySince());
    EXPECT_EQ(storeA.db->getSetting("cloud_refresh_token"), storedRefresh);
}

// A manual pull asked for while an automatic round is on its way starts when that round ends.
TEST_P(CloudSyncTest, AManualPullWaitsForTheRoundOnItsWay) {
    setUpA();
    cloud.clearRequests();
    cloud.override(pushPath(), 0, "", 600);
    ASSERT_TRUE(fire(a->timer));
    waitUntil([] { return false; }, 200);
    ASSERT_TRUE(a->state->cloudSyncing());
    std::optional<CloudPullResult> pulled;
    a->state->pullCloudSnapshot([&](std::exception_ptr e, std::optional<CloudPullResult> r) {
        EXPECT_FALSE(e) << userMessage(e);
        pulled = r;
    });
    ASSERT_TRUE(waitUntil([&] { return pulled.has_value(); }));
    std::vector<std::string> order;
    for (const auto& r : cloud.requests()) {
        const std::string path = r["path"];
        if (path.rfind("/functions/v1/", 0) == 0) {
            order.push_back(path.substr(14));
        }
    }
    if (changes()) {
        // The round pushes and pulls; the manual pull comes after it.
        EXPECT_EQ(order, (std::vector<std::string>{"tallymed-push-changes", "tallymed-pull-changes",
                                                   "tallymed-pull-changes"}));
        EXPECT_EQ(a->state->cloudStatus().message, "Cloud changes are already current on this workstation.");
    } else {
        EXPECT_EQ(order, (std::vector<std::string>{"tallymed-push-snapshot", "tallymed-pull-snapshot"}));
        EXPECT_EQ(pulled->revision, 1);
        EXPECT_EQ(a->state->cloudStatus().message, "Cloud snapshot pulled.");
    }
}

// A pull answer naming another pharmacy is refused before anything is written.
TEST_P(CloudSnapshotSyncTest, ASnapshotOfAnotherPharmacyIsRefused) {
    setUpA();
    a->fireSync();
    cloud.override("/functions/v1/tallymed-pull-snapshot", 200,
                   R"({"ok":true,"revision":9,"pulled_at":"2026-01-01T00:00:00Z","pharmacy_id":"ph_river",)"
                   R"("pharmacies":[{"id":"ph_river","name":"Riverside","created_at":"x","updated_at":"x"}]})");
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, "Cloud snapshot is for a different pharmacy.");
    EXPECT_EQ(a->state->pharmacy()->id, storeA.pharmacy.id);
    EXPECT_EQ(a->state->cloudRevision(), 1);
    EXPECT_EQ(a->saleIds().size(), 1u);
}

// What a failed join or cloud sign-in leaves as the controller's error: the account service's own
// sentence when it refused the account, a cloud sentence for everything else that is not written
// for the counter.
TEST_P(CloudSyncTest, ARefundOnOneRegisterReachesTheOtherAndPutsItsUnitsBackOnce) {
    setUpA();
    a->fireSync();
    auto b = joinB();
    const std::string firstSale = a->saleIds().at(0);

    // A refunds the morning's unit while B sells three; B's push meets A's and merges it.
    a->store.tick();
    const RefundReceiptData refund =
        a->state->refundSale(RefundInput{firstSale, {{productId, 4.0, 1}}, "Unopened pack returned"});
    sell(*b, productId, 3);
    a->fireSync();
    b->fireSync();
    a->fireSync();
    // Another round on each moves nothing twice.
    b->fireSync();
    a->fireSync();

    for (TestStore* store : {static_cast<TestStore*>(&storeA), &storeB}) {
        SCOPED_TRACE(store == &storeA ? "A" : "B");
        // 50 received, 1 and 3 sold, 1 back.
        EXPECT_EQ(batchRemaining(*store->db, batchId), 47);
        const auto refunds = store->db->query("SELECT refund_number, sale_id FROM refunds");
        ASSERT_EQ(refunds.size(), 1u);
        EXPECT_EQ(std::get<std::string>(refunds[0].values()[0]), refund.refund.refundNumber);
        EXPECT_EQ(std::get<std::string>(refunds[0].values()[1]), firstSale);
        EXPECT_EQ(store->db->query("SELECT 1 FROM stock_movements WHERE movement_type = 'refund'").size(), 1u);
    }
    EXPECT_EQ(b->state->products().at(0).onHand, 47);
    EXPECT_EQ(b->state->loadSaleRefundState(firstSale).lines.at(0).remainingQuantity(), 0);
}

// The health answer chooses the exchanges, and under changes a sale costs what the sale costs:
// after the first round sent a register's history (in pages, with progress), one more sale goes
// up as one small push-changes call. A cloud without the capability is never asked for changes
// and still gets the whole snapshot each time.
TEST_P(CloudSyncTest, OneSaleOnARegisterWithHistorySendsWhatTheSaleCosts) {
    setUpA();
    // A second apart: ids are made from the time, and a sale's rows take the next moments.
    storeA.clock.advance(1s);
    a->state->receiveStock(StockReceiptInput{productId, std::nullopt, std::nullopt, std::nullopt, 1000, std::nullopt,
                                             4.0, localNow(storeA.clock)});
    storeA.clock.advance(1s);
    for (int i = 0; i < 150; ++i) {
        sell(*a, productId, 1);
    }
    std::vector<CloudProgress> progress;
    QObject::connect(a->state.get(), &AppState::changed, a->state.get(), [&] {
        if (const auto& p = a->state->cloudProgress(); p && (progress.empty() || progress.back() != *p)) {
            progress.push_back(*p);
        }
    });
    a->fireSync();
    ASSERT_EQ(a->state->cloudStatus().message, pushedText());
    expectClean(*a);
    EXPECT_FALSE(a->state->cloudProgress()) << "no progress once the round ended";
    if (changes()) {
        // More than one page went up, and the bar counted them to the end.
        EXPECT_GT(pushesLogged(), 1);
        ASSERT_FALSE(progress.empty());
        bool advanced = false;
        for (const auto& p : progress) {
            EXPECT_LE(p.done, p.total) << p.label;
            advanced = advanced || (p.label == "Sending changes to the cloud..." && p.done > 0);
        }
        EXPECT_TRUE(advanced) << "the bar moved on after the first page";
    }

    cloud.clearRequests();
    sell(*a, productId, 1);
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, pushedText());
    expectClean(*a);
    std::vector<std::pair<std::string, std::int64_t>> calls;
    for (const auto& r : cloud.requests()) {
        const std::string path = r["path"];
        if (path.rfind("/functions/v1/", 0) == 0) {
            calls.emplace_back(path.substr(14), r["bytes"].get<std::int64_t>());
        }
    }
    if (changes()) {
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].first, "tallymed-push-changes");
        EXPECT_LT(calls[0].second, 16 * 1024) << "the sale alone, not the history";
        EXPECT_EQ(calls[1].first, "tallymed-pull-changes");
    } else {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, "tallymed-push-snapshot");
        EXPECT_GT(calls[0].second, 16 * 1024) << "the whole history again";
    }

    // The other register gets every sale either way.
    auto b = joinB();
    EXPECT_EQ(b->saleIds(), a->saleIds());
    EXPECT_EQ(b->saleIds().size(), 152u);
}

// A push-changes answer lost on its way: the page stays queued with its push id, and the next
// round sends the very same request, which the cloud answers as before without applying it twice.
TEST_P(CloudChangesSyncTest, APushOfChangesWhoseAnswerWasLostIsSentAgainWithTheSamePushId) {
    setUpA();
    a->fireSync();
    CloudTimeouts quick;
    quick.function = 300ms;
    a->state->useCloudTimeouts(quick);
    sell(*a, productId, 2);
    cloud.clearRequests();
    cloud.override(pushPath(), 0, "", 900);
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, CloudSyncException::timeoutMessage);
    EXPECT_TRUE(a->state->cloudDirtySince());
    const std::int64_t waiting = a->state->cloudPendingChanges();
    EXPECT_GT(waiting, 0);
    const auto page = storeA.db->getSetting("cloud_changes_push_page");
    ASSERT_TRUE(page) << "the page sent is remembered until acknowledged";
    const auto pushes = [&] {
        std::vector<Json> out;
        for (const auto& r : cloud.requests()) {
            if (r["path"] == pushPath()) {
                out.push_back(r);
            }
        }
        return out;
    };
    // The cloud took the page and answered after the client gave up.
    ASSERT_TRUE(waitUntil([&] { return !pushes().empty() && pushes()[0]["status"] == 200; }));

    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, pushedText());
    expectClean(*a);
    EXPECT_FALSE(storeA.db->getSetting("cloud_changes_push_page"));
    const auto sent = pushes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["status"], 200);
    EXPECT_EQ(sent[1]["bytes"], sent[0]["bytes"]) << "the same page and push id again";

    auto b = joinB();
    EXPECT_EQ(b->saleIds(), a->saleIds());
    EXPECT_EQ(a->saleIds().size(), 2u);
    EXPECT_EQ(batchRemaining(*storeB.db, batchId), 47);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, CloudSyncTest, ::testing::Values(Protocol::snapshot, Protocol::changes),
                         protocolName);
INSTANTIATE_TEST_SUITE_P(SnapshotOnly, CloudSnapshotSyncTest, ::testing::Values(Protocol::snapshot), protocolName);
INSTANTIATE_TEST_SUITE_P(ChangesOnly, CloudChangesSyncTest, ::testing::Values(Protocol::changes), protocolName);

TEST(CloudJoinFailureText, AccountRefusalsKeepTheirWordsOtherFailuresGetTheCloudSentence) {
    const std::string couldNotComplete = "Cloud sync could not complete from this workstation.";
    const struct {
        const char* name;
        std::exception_ptr error;
        std::string expected;
    } cases[] = {
        {"wrong password",
         std::make_exception_ptr(CloudBackendError("Invalid login credentials", 400, "invalid_credentials")),
         "Invalid login credentials"},
        {"throttled",
         std::make_exception_ptr(CloudBackendError("Request rate limit reached", 429, "over_request_rate_limit")),
         "Request rate limit reached"},
        {"refusal without words", std::make_exception_ptr(CloudBackendError("  ", 400, "")), couldNotComplete},
        {"table read refused", std::make_exception_ptr(CloudBackendError("JWT expired", 401, "PGRST301")),
         couldNotComplete},
        {"no network", std::make_exception_ptr(CloudBackendError("Connection refused", 0, "network")),
         couldNotComplete},
        {"server error", std::make_exception_ptr(CloudBackendError("upstream crashed", 500, "")), couldNotComplete},
        {"function error", std::make_exception_ptr(CloudSyncException::timedOut()), CloudSyncException::timeoutMessage},
        {"precondition", std::make_exception_ptr(StateError("This account is not assigned to a pharmacy.")),
         "This account is not assigned to a pharmacy."},
        {"unreadable snapshot", std::make_exception_ptr(FormatError("products[3].price is not a number")),
         couldNotComplete},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CloudSyncController::joinFailureText(c.error), c.expected) << c.name;
    }
}

} // namespace
