// AppState::importProducts: guards before anything, then one store transaction, the dirty mark
// and the reload inside the busy wrapper.
#include "app/app_state.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/app/workspace_snapshot.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/test_store.h"

#include <QObject>

#include <gtest/gtest.h>

namespace tallymed {
namespace {

using test::SetUpStore;
using test::TestStore;

// Runs the action and returns the message of any StateError it throws, or a fixed marker if it
// returns normally; any other exception escapes and fails the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const StateError& e) {
        return e.message();
    }
    return "<no error>";
}

TEST(ImportController, GuardsComeAfterTheEmptyListAndBeforeAnyChange) {
    TestStore bare;
    AppState noPharmacy{*bare.db, bare.clock, CloudConfig{}};
    noPharmacy.initialize();
    // An empty list returns 0 even though no pharmacy is set up, so the empty check runs before
    // the setup guard, which only the one-row import below reaches.
    EXPECT_EQ(noPharmacy.importProducts({}), 0);
    EXPECT_EQ(failureOf([&] { noPharmacy.importProducts({test::productInput("A")}); }),
              "Complete setup before using Tallymed.");

    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    state.initialize();
    // Adding products by hand is not enough: the import has its own key.
    test::signInWithPermissions(state, store, "clerk", "viewer", {AppPermission::productsManage});
    // Counts changed signals; a count of zero, no errorMessage and no products show that the
    // permission refusal happened before any change or busy wrapper.
    int notifications = 0;
    QObject context;
    QObject::connect(&state, &AppState::changed, &context, [&] { ++notifications; });
    EXPECT_EQ(failureOf([&] { state.importProducts({test::productInput("A")}); }),
              "You do not have permission to import products.");
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(state.errorMessage().has_value());
    EXPECT_TRUE(state.products().empty());
}

TEST(ImportController, ImportsInTheWrapperMarksDirtyAndReloads) {
    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    state.initialize();
    test::signInAdmin(state, store);
    std::vector<bool> busyAtChange;
    QObject context;
    // Records busy() at each changed signal; the expected true then false means the wrapper emits
    // once on entering and once on leaving the busy state.
    QObject::connect(&state, &AppState::changed, &context, [&] { busyAtChange.push_back(state.busy()); });

    store.tick();
    EXPECT_EQ(state.importProducts({test::productInput("Zinc", 1.0, 4), test::productInput("Amoxicillin", 2.0)}), 2);
    EXPECT_EQ(busyAtChange, (std::vector<bool>{true, false}));
    ASSERT_EQ(state.products().size(), 2u);
    // Amoxicillin is listed first though it was imported second, so the list comes from the reload
    // and not from the import order.
    EXPECT_EQ(state.products()[0].product.name, "Amoxicillin");
    EXPECT_EQ(state.lowStock().size(), 1u); // Zinc: reorder level 4, nothing on hand
    EXPECT_TRUE(state.cloudDirtySince().has_value());
    const auto [held, reloaded] = test::heldAndReloaded(state);
    // The held state must equal a fresh reload, so nothing the import touched is left stale in
    // memory.
    EXPECT_EQ(held, reloaded);

    // A failing row keeps every row out and reaches errorMessage.
    ProductInput negative = test::productInput("Bad");
    negative.defaultSellingPrice = -1;
    store.tick();
    // A valid row comes before the bad one, and products staying at 2 afterwards shows that
    // neither row was kept.
    EXPECT_EQ(failureOf([&] {
                  state.importProducts({test::productInput("Fine"), negative});
              }),
              "Default selling price must be 0 or more.");
    EXPECT_EQ(state.errorMessage(), std::optional<std::string>("Default selling price must be 0 or more."));
    // Busy is cleared even when the wrapped work throws.
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(state.products().size(), 2u);
}

} // namespace
} // namespace tallymed
