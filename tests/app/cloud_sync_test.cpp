// Automatic sync, merge and join of two workstations against the real stand-in over HTTP on
// 127.0.0.1. The sync timer is one the test fires itself: nothing here waits 2 or 30 seconds.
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

struct CloudSyncTest : ::testing::Test {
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
               {{"user", "u-esi"}, {"pharmacy", "ph_river"}, {"role", "manager"}}}}}};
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

    int pushesLogged() {
        int n = 0;
        for (const auto& r : cloud.requests()) {
            n += r["path"] == "/functions/v1/tallymed-push-snapshot" ? 1 : 0;
        }
        return n;
    }
};

TEST_F(CloudSyncTest, TwoWorkstationsSellAndConvergeThroughMergesWithoutLosingOrDoublingASale) {
    setUpA();
    // Three changes within 2 s: one timer, one push.
    EXPECT_EQ(a->timer.armedDelay, 2000ms);
    cloud.clearRequests();
    a->fireSync();
    EXPECT_EQ(pushesLogged(), 1);
    EXPECT_EQ(a->state->cloudStatus().message, "Cloud snapshot pushed.");
    EXPECT_EQ(a->state->cloudRevision(), 1);
    EXPECT_FALSE(a->state->cloudDirtySince());
    EXPECT_EQ(a->timer.armedDelay, 2000ms);
    // Nothing changed on either side: the next check pulls nothing.
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message, "Cloud snapshot is already current on this workstation.");

    auto b = joinB("T3");
    AppState& sb = *b->state;
    ASSERT_TRUE(sb.currentUser());
    EXPECT_EQ(sb.currentUser()->username, "kofi@example.com");
    EXPECT_EQ(sb.currentUser()->role, "cashier");
    EXPECT_EQ(sb.deviceCode(), "T3");
    EXPECT_EQ(sb.cloudRevision(), 1);
    EXPECT_FALSE(sb.cloudDirtySince());
    EXPECT_EQ(b->saleIds(), a->saleIds());
    EXPECT_EQ(b->timer.armedDelay, 2000ms);

    // Both sell; A pushes first, so B's push is refused, merges A's sale and pushes again.
    sell(*a, productId, 2);
    sell(*b, productId, 3);
    a->fireSync();
    EXPECT_EQ(a->state->cloudRevision(), 2);
    b->fireSync();
    EXPECT_EQ(sb.cloudStatus().message, "Cloud conflict resolved automatically: 1 remote record merged and pushed.");
    EXPECT_EQ(sb.lastAutoMergeCount(), 1);
    EXPECT_EQ(sb.cloudRevision(), 3);
    EXPECT_FALSE(sb.cloudDirtySince());
    a->fireSync(); // A is clean and the cloud newer: A takes the merged snapshot
    EXPECT_EQ(a->state->cloudRevision(), 3);

    // Two sales on A against one on B: the plural.
    sell(*a, productId, 1);
    sell(*a, productId, 1);
    sell(*b, productId, 4);
    a->fireSync();
    b->fireSync();
    EXPECT_EQ(sb.cloudStatus().message, "Cloud conflict resolved automatically: 2 remote records merged and pushed.");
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

TEST_F(CloudSyncTest, OfflineTheChangeWaitsWithItsFirstTimeAndIsRetriedEvery30Seconds) {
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
    EXPECT_EQ(a->state->cloudStatus().message, "Cloud snapshot pushed.");
    EXPECT_FALSE(a->state->cloudDirtySince());
    EXPECT_EQ(a->timer.armedDelay, 2000ms);
}

TEST_F(CloudSyncTest, ManualPushAndPullRunInTheBusyWrapperAndAPullReplacesPendingChanges) {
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
    EXPECT_EQ(pushed->productCount(), 1);
    EXPECT_EQ(pushed->saleCount(), 1);
    EXPECT_FALSE(s.busy());

    // A local change not yet pushed is replaced by the cloud's copy on a manual pull.
    storeA.tick();
    s.addProduct(productInput("Paracetamol"));
    ASSERT_TRUE(s.cloudDirtySince());
    std::optional<CloudPullResult> pulled;
    s.pullCloudSnapshot([&](std::exception_ptr e, std::optional<CloudPullResult> r) {
        EXPECT_FALSE(e) << userMessage(e);
        pulled = r;
    });
    ASSERT_TRUE(waitUntil([&] { return pulled.has_value(); }));
    EXPECT_EQ(s.products().size(), 1u);
    EXPECT_FALSE(s.cloudDirtySince());
    EXPECT_EQ(s.cloudStatus().message, "Cloud snapshot pulled.");
    EXPECT_EQ(s.currentUser()->username, "ama@example.com");

    // A manual push the cloud refuses is not merged: its message is the controller's last error.
    sell(*a, productId, 1);
    cloud.override("/functions/v1/tallymed-push-snapshot", 409, R"({"error":"Cloud snapshot conflict"})");
    std::exception_ptr refused;
    bool finished = false;
    s.pushCloudSnapshot([&](std::exception_ptr e, std::optional<CloudPushResult>) {
        refused = e;
        finished = true;
    });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(userMessage(refused),
              "Cloud has newer changes. Pull the latest cloud snapshot before pushing local changes.");
    EXPECT_EQ(s.errorMessage(), userMessage(refused));
    EXPECT_TRUE(s.cloudDirtySince());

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

TEST_F(CloudSyncTest, JoinRefusesASetUpWorkstationAndAMergeThatWouldMakeStockNegative) {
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

    // Both registers sell the last units of the batch: the later one cannot merge the other's
    // sale, says so, and keeps its own data and its changed mark for a manual decision.
    auto b = joinB();
    sell(*a, productId, 49);
    sell(*b, productId, 49);
    a->fireSync();
    b->fireSync();
    EXPECT_EQ(b->state->cloudStatus().message,
              "Cloud sale would make local stock negative. Pull manually before continuing.");
    EXPECT_EQ(b->timer.armedDelay, 30000ms);
    EXPECT_TRUE(b->state->cloudDirtySince());
    EXPECT_EQ(batchRemaining(*storeB.db, batchId), 0);
    EXPECT_EQ(b->saleIds().size(), 2u);
}

// The login screen's cloud path: an e-mail no local account accepts signs in at the cloud. Two
// pharmacies ask for a choice; another pharmacy than the local one asks before replacing anything.
TEST_F(CloudSyncTest, CloudSignInAsksForAChoiceAndForConsentBeforeReplacingTheWorkspace) {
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

    // Confirmed: the cloud pharmacy (empty so far) replaces the local workspace.
    EXPECT_FALSE(attempt(true, std::string("ph_river")));
    EXPECT_EQ(s.pharmacy()->id, "ph_river");
    EXPECT_EQ(s.currentUser()->username, "esi@example.com");
    EXPECT_EQ(s.currentUser()->role, "manager");
    EXPECT_TRUE(s.products().empty());
    EXPECT_EQ(storeA.db->getSetting("cloud_pharmacy_id"), "ph_river");
    EXPECT_EQ(storeA.db->getSetting("device_code"), "T1");
    EXPECT_EQ(s.paymentMethods().size(), 6u);
}

// The cashier never waits for the cloud, so sales happen while a sync is on its way. One made after
// the push took its snapshot keeps the workstation changed; one made while an automatic pull is on
// its way is not replaced by the pulled snapshot.
TEST_F(CloudSyncTest, ASaleMadeWhileASyncIsOnItsWayIsNeitherForgottenNorWiped) {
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
    sellWhileOnItsWay("/functions/v1/tallymed-push-snapshot");
    EXPECT_EQ(a->state->cloudStatus().message, "Cloud snapshot pushed.");
    EXPECT_EQ(a->state->cloudRevision(), 2);
    EXPECT_TRUE(a->state->cloudDirtySince());
    a->fireSync();
    EXPECT_FALSE(a->state->cloudDirtySince());

    // B's cashier is one A knows: a sale by a cashier A has not seen cannot be merged there.
    auto b = joinB();
    b->state->signOut();
    signIn(*b->state, "ama@example.com", "password1");
    sell(*b, productId, 1);
    b->fireSync();
    sellWhileOnItsWay("/functions/v1/tallymed-pull-snapshot");
    EXPECT_EQ(a->saleIds().size(), 4u);
    EXPECT_EQ(a->state->cloudRevision(), 3);
    a->fireSync();
    EXPECT_EQ(a->state->cloudStatus().message,
              "Cloud conflict resolved automatically: 1 remote record merged and pushed.");
    b->fireSync();
    EXPECT_EQ(a->saleIds().size(), 5u);
    EXPECT_EQ(a->saleIds(), b->saleIds());
}

// What a failed join or cloud sign-in leaves as the controller's error: the account service's own
// sentence when it refused the account, a cloud sentence for everything else that is not written
// for the counter.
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
