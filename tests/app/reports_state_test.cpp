/*
 * Tests the sales reads of AppState. listSales refuses any user who has neither posViewSales nor
 * reportsView, and neither a refusal nor a success touches busy, errorMessage or the changed()
 * signal. Pages of listSales joined together equal the store's own sales list. The dashboard,
 * onboarding status and sales lists held by the controller follow a completed sale and a sign-out.
 * Each test starts from one product with a 500-unit batch written before initialize(), and the
 * store is ticked before each timed write.
 */
#include "app/app_state.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::SetUpStore;

// Returns the message of the StateError the action throws, or "<no error>" if it returns normally;
// any other exception escapes and fails the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const StateError& e) {
        return e.message();
    }
    return "<no error>";
}

// A controller over a set-up store with one product ("Paracetamol", 500 units at 2.50).
class ReportsStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        productId = test::insertProductRow(*store.db, store.pharmacy.id, "Paracetamol");
        test::insertBatchRow(*store.db, store.pharmacy.id, test::BatchRow{"b1", productId, 500});
        state.initialize();
    }

    void signInAs(const std::string& username, const std::string& password) {
        store.tick();
        test::signIn(state, username, password);
    }

    // Sells two units at 2.50 for 5.00 cash through the database as the administrator under "T1",
    // the code that appears in receipt numbers; this goes around AppState's guards and its
    // changed() signal.
    void sellTwo() {
        store.tick();
        store.db->completeSale(store.admin, "T1", {test::cartLine(productId, "Paracetamol", 2, 2.5)},
                               test::cashPayment(5.0), store.pharmacy, store.pharmacy.id);
    }

    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    std::string productId;
};

TEST_F(ReportsStateTest, ListSalesNeedsSalesOrReportsAccessAndLeavesTheWrapperAlone) {
    using namespace AppPermission;
    // Three sales exist before anyone signs in, so an allowed list has exactly three rows to show.
    for (int i = 0; i < 3; ++i) {
        sellTwo();
    }
    // Nobody signed in: the permission guard speaks first, though the pharmacy is loaded.
    EXPECT_EQ(failureOf([&] { state.listSales(); }), "You do not have permission to access this area.");

    const AppUser till = store.addUser("till", "cashier");
    struct Case {
        const char* what;
        PermissionSet permissions;
        bool allowed;
    };
    // The third case holds two unrelated permissions, so it shows that only posViewSales or
    // reportsView opens the list.
    const std::vector<Case> cases = {
        {"sales viewing", {posViewSales}, true},
        {"reports", {reportsView}, true},
        {"neither", {posSell, reportsExport}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::signInWithPermissions(state, store, till, c.permissions);
        // The connection lives only as long as context, which is rebuilt each pass; any changed()
        // from a listSales read would set the flag.
        bool notified = false;
        QObject context;
        QObject::connect(&state, &AppState::changed, &context, [&] { notified = true; });

        if (c.allowed) {
            EXPECT_EQ(state.listSales().size(), 3u);
        } else {
            EXPECT_EQ(failureOf([&] { state.listSales(); }), "You do not have permission to access this area.");
        }
        EXPECT_FALSE(notified);
        EXPECT_FALSE(state.busy());
        EXPECT_FALSE(state.errorMessage());
    }

    // A store with nothing set up also gets the permission message, even with explicit paging
    // arguments.
    test::TestStore blank;
    AppState fresh(*blank.db, blank.clock, CloudConfig{});
    fresh.initialize();
    EXPECT_EQ(failureOf([&] { fresh.listSales(50, 0); }), "You do not have permission to access this area.");
}

TEST_F(ReportsStateTest, ListSalesPagesThroughTheStore) {
    // All 120 sales go in one transaction; their receipt numbers run from 0001 to 0120.
    store.db->transaction([&] {
        for (int i = 0; i < 120; ++i) {
            sellTwo();
        }
    });
    signInAs("admin", SetUpStore::adminPassword);
    std::vector<std::size_t> sizes;
    std::vector<SaleSummary> all;
    // Offsets 0, 50, 100 and 150 with a page size of 50 give 50, 50, 20 and 0 rows: the last page
    // is past the end and comes back empty.
    for (std::int64_t offset = 0; offset <= 150; offset += 50) {
        const auto page = state.listSales(50, offset);
        sizes.push_back(page.size());
        all.insert(all.end(), page.begin(), page.end());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20, 0}));
    EXPECT_EQ(all, store.db->listSales(store.pharmacy.id));
    // The first row is the 120th sale, so the newest sale comes first.
    EXPECT_EQ(all.front().receiptNumber, "HLP-T1-20250305-0120");
}

TEST_F(ReportsStateTest, WorkspaceReloadKeepsTheDashboardAndSalesListsCurrent) {
    signInAs("admin", SetUpStore::adminPassword);
    EXPECT_EQ(state.dashboardMetrics(), (DashboardMetrics{0.0, 0, 0, 0, 1}));
    EXPECT_EQ(state.onboardingStatus(), (OnboardingStatus{false, true, true, false, false}));
    EXPECT_TRUE(state.recentSales().empty());
    EXPECT_TRUE(state.todaySales().empty());
    // The chart holds 14 days, and its last entry is today, 2025-03-05 on the fixture clock.
    ASSERT_EQ(state.dailySalesTotals().size(), 14u);
    EXPECT_EQ(state.dailySalesTotals().back(), (DailySalesTotal{DateTime{2025, 3, 5}, 0.0, 0}));

    store.tick();
    const ReceiptData receipt =
        state.completeSale({test::cartLine(productId, "Paracetamol", 3, 2.5)}, test::cashPayment(10.0));

    // Three units at 2.50 make 7.50 over one sale; the held figures change without any explicit
    // reload.
    EXPECT_EQ(state.dashboardMetrics(), (DashboardMetrics{7.5, 1, 0, 0, 1}));
    EXPECT_TRUE(state.onboardingStatus().hasSales);
    ASSERT_EQ(state.recentSales().size(), 1u);
    EXPECT_EQ(state.recentSales().front().receiptNumber, receipt.sale.receiptNumber);
    EXPECT_EQ(state.recentSales().front().itemCount, 3);
    // The only sale is today's, so both lists hold the same single summary.
    EXPECT_EQ(state.todaySales(), state.recentSales());
    EXPECT_EQ(state.dailySalesTotals().back(), (DailySalesTotal{DateTime{2025, 3, 5}, 7.5, 1}));

    // Sign-out empties the sales lists; the dashboard figures and chart stay for the next user.
    state.signOut();
    EXPECT_TRUE(state.recentSales().empty());
    EXPECT_EQ(state.dashboardMetrics().todaySalesCount, 1);
    EXPECT_EQ(state.dailySalesTotals().size(), 14u);
}

} // namespace
} // namespace tallymed
