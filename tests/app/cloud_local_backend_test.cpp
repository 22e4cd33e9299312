// Two registers syncing through the cloud project's real functions and PostgreSQL (cloud/supabase),
// behind the local gateway: once with the change exchanges, once with the gateway refusing them
// (snapshots only), with the same end checks. Run through cloud/supabase/tests/with_database.sh (the
// cloud_backend_two_registers test does); without its database the tests are skipped.
#include "app/app_state.h"
#include "fixtures/app/local_backend.h"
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

const char* const amaId = "7d0c8a52-1f3e-4c1b-9a57-3b1c2d4e5f60";
const char* const kofiId = "0b6f3e2a-5c4d-4e8f-8a1b-2c3d4e5f6a7b";

struct Register {
    Register(TestStore& s, const CloudConfig& config) : store(s) {
        state = std::make_unique<AppState>(*store.db, store.clock, config);
        state->useCloudSyncTimer(std::make_unique<ManualSyncTimer>(timer));
        state->initialize();
    }

    TestStore& store;
    ManualSyncTimer::State timer;
    std::unique_ptr<AppState> state;

    void fireSync() {
        ASSERT_TRUE(fire(timer)) << "no sync armed";
        ASSERT_TRUE(waitUntil([&] { return !state->cloudSyncing(); }, 30000));
    }
    void sell(const std::string& productId, std::int64_t units) {
        store.tick();
        state->completeSale({cartLine(productId, "Amoxicillin", units, 4.0)},
                            cashPayment(4.0 * static_cast<double>(units)));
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

struct CloudLocalBackendTest : ::testing::TestWithParam<Protocol> {
    bool changes() const { return GetParam() == Protocol::changes; }
    void SetUp() override {
        if (LocalBackend::databaseUrl().empty()) {
            GTEST_SKIP() << "needs the database of cloud/supabase/tests/with_database.sh";
        }
        storeB.clock.advance(-60s);
        storeB.open();
        backend = std::make_unique<LocalBackend>(
            Json{{"pharmacies", {{{"id", storeA.pharmacy.id}, {"name", "Harbor Lane Pharmacy"}}}},
                 {"accounts",
                  {{{"id", amaId}, {"email", "ama@example.com"}, {"password", "password1"}, {"name", "Ama Mensah"}},
                   {{"id", kofiId}, {"email", "kofi@example.com"}, {"password", "kofi-pass"}}}},
                 {"memberships",
                  {{{"user", amaId}, {"pharmacy", storeA.pharmacy.id}, {"role", "owner"}},
                   {{"user", kofiId}, {"pharmacy", storeA.pharmacy.id}, {"role", "cashier"}}}}},
            GetParam() == Protocol::snapshot);
        config = CloudConfig{backend->url(), CloudDev::publishableKey, "abcdefghijklmnopqrst", ""};
    }

    SetUpStore storeA;
    TestStore storeB;
    std::unique_ptr<LocalBackend> backend;
    CloudConfig config;

    int functionCalls(const std::string& name) {
        int n = 0;
        for (const auto& r : backend->standIn().requests()) {
            n += r["path"] == "/functions/v1/" + name ? 1 : 0;
        }
        return n;
    }
};

TEST_P(CloudLocalBackendTest, TwoRegistersConvergeThroughTheRealFunctionsAndDatabase) {
    // A signs in locally with the cloud e-mail and links the cloud account in the background.
    storeA.addUser("ama@example.com", "admin");
    Register a(storeA, config);
    signIn(*a.state, "ama@example.com", "password1");
    ASSERT_TRUE(waitUntil([&] { return a.state->cloudAccountLinked(); }, 30000));
    a.state->addProduct(productInput("Amoxicillin", 4.0));
    const std::string productId = a.state->products().at(0).product.id;
    storeA.tick();
    a.state->receiveStock(StockReceiptInput{productId, std::nullopt, std::nullopt, std::nullopt, 50, std::nullopt, 4.0,
                                            localNow(storeA.clock)});
    const std::string batchId = std::get<std::string>(storeA.db->query("SELECT id FROM stock_batches")[0].values()[0]);
    a.sell(productId, 1);
    a.fireSync();
    EXPECT_EQ(a.state->cloudSyncProtocol(), changes() ? "changes-v1" : "snapshot");
    EXPECT_EQ(a.state->cloudStatus().message, changes() ? "Cloud changes pushed." : "Cloud snapshot pushed.");
    if (!changes()) {
        EXPECT_EQ(a.state->cloudRevision(), 1);
    }

    // B joins the pharmacy from the snapshot the function stored in PostgreSQL.
    Register b(storeB, config);
    bool joined = false;
    std::exception_ptr joinError;
    b.state->joinCloudWorkspace("T2", "kofi@example.com", "kofi-pass", false, std::nullopt,
                                [&](std::exception_ptr e, std::optional<CloudPullResult>) {
                                    joinError = e;
                                    joined = true;
                                });
    ASSERT_TRUE(waitUntil([&] { return joined; }, 30000));
    ASSERT_FALSE(joinError) << userMessage(joinError);
    if (changes()) {
        EXPECT_EQ(b.state->cloudLastSequence(), a.state->cloudLastSequence());
    } else {
        EXPECT_EQ(b.state->cloudRevision(), 1);
    }
    EXPECT_EQ(b.saleIds(), a.saleIds());

    // Both sell; A pushes first. Snapshots: the database refuses B's push from revision 1, and B
    // merges A's sale and pushes revision 3, which A then pulls. Changes: B pushes its sale and
    // pulls A's in one round, A pulls B's in its next.
    a.sell(productId, 2);
    b.sell(productId, 3);
    a.fireSync();
    b.fireSync();
    if (changes()) {
        EXPECT_EQ(b.state->cloudStatus().message, "Cloud changes pushed and pulled: 1 remote record merged.");
    } else {
        EXPECT_EQ(a.state->cloudRevision(), 2);
        EXPECT_EQ(b.state->cloudStatus().message,
                  "Cloud conflict resolved automatically: 1 remote record merged and pushed.");
        EXPECT_EQ(b.state->cloudRevision(), 3);
    }
    a.fireSync();
    if (changes()) {
        EXPECT_EQ(a.state->cloudLastSequence(), b.state->cloudLastSequence());
        EXPECT_EQ(a.state->cloudPendingChanges(), 0);
        EXPECT_EQ(b.state->cloudPendingChanges(), 0);
    } else {
        EXPECT_EQ(a.state->cloudRevision(), 3);
    }

    EXPECT_EQ(a.saleIds().size(), 3u);
    EXPECT_EQ(a.saleIds(), b.saleIds());
    EXPECT_EQ(batchRemaining(*storeA.db, batchId), 44);
    EXPECT_EQ(batchRemaining(*storeB.db, batchId), 44);
    // Every exchange went through the gateway, never to the stand-in's own functions.
    for (const char* function : {"tallymed-push-snapshot", "tallymed-pull-snapshot", "tallymed-push-changes",
                                 "tallymed-pull-changes"}) {
        EXPECT_EQ(functionCalls(function), 0) << function;
    }
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, CloudLocalBackendTest, ::testing::Values(Protocol::snapshot, Protocol::changes),
                         [](const ::testing::TestParamInfo<Protocol>& param) {
                             return param.param == Protocol::changes ? "Changes" : "Snapshot";
                         });

} // namespace
