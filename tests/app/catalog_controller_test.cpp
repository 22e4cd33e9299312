/*
 * Exercises the catalog side of AppState, meaning adding and updating products, adding suppliers
 * and receiving stock, against a set-up store. failureOf turns a thrown StateError into its
 * message, so guard order, store errors and success all compare as strings. operations() supplies
 * one valid call per operation. The fixture adds one product before initialize, so each fixture
 * test starts with that product loaded and nobody signed in. The tests check four things. Guards
 * fail before any busy change or notification. A successful write runs inside the busy wrapper,
 * marks the cloud copy dirty and leaves lists that match a full reload. A committed write whose
 * reload fails is still reported as saved.
 */
#include "app/app_state.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/app/workspace_snapshot.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::signIn;

using test::SetUpStore;
using test::TestStore;

// Message of the first guard, given when no pharmacy exists.
const char* const completeSetupFirst = "Complete setup before using Tallymed.";
const char* const createAdminFirst = "Create an admin user before using Tallymed.";

// Returns the StateError message, a tagged what() for any other std::exception, or a fixed marker
// when the action succeeds, so every outcome compares as a string.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const StateError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("<other error> ") + e.what();
    }
    return "<no error>";
}

// The four catalog operations, each with a valid input for `productId`.
struct Operation {
    const char* name;
    std::function<void(AppState&)> call;
};

// The updateProduct and receiveStock entries capture productId by value, so the returned list
// stays usable after the argument is gone.
std::vector<Operation> operations(const std::string& productId) {
    return {
        {"addProduct", [](AppState& s) { s.addProduct(test::productInput("Ibuprofen 200mg", 3.0)); }},
        {"updateProduct",
         [productId](AppState& s) { s.updateProduct(test::productInput("Paracetamol 500mg", 2.5), productId); }},
        {"addSupplier", [](AppState& s) { s.addSupplier(SupplierInput{"Kama Health", "", "", ""}); }},
        {"receiveStock",
         [productId](AppState& s) {
             // No supplier or expiry date is given here.
             s.receiveStock(StockReceiptInput{.productId = productId, .quantity = 4, .sellingPrice = 2.5,
                                              .receivedAt = DateTime{2025, 3, 5}});
         }},
    };
}

// A set-up store with one product and a controller over it, nobody signed in yet.
class CatalogControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Added straight in the store before initialize, so the controller's first load already
        // holds it, with nothing on hand.
        productId = test::addProduct(store, "Paracetamol 500mg", 0, 5);
        state.initialize();
    }

    // Signs in a user whose own permission set is exactly `permissions`.
    void signInWithPermissions(const PermissionSet& permissions) {
        test::signInWithPermissions(state, store, "clerk", "viewer", permissions);
    }

    // Looks the product up in the list the controller holds; returns null when it is absent.
    const ProductStock* product(const std::string& id) const {
        for (const auto& p : state.products()) {
            if (p.product.id == id) {
                return &p;
            }
        }
        return nullptr;
    }

    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    std::string productId;
};

// A bare TestStore has no pharmacy, so the setup guard comes first for every operation, even with
// an unknown product id.
TEST(CatalogControllerGuards, WithoutAPharmacyEveryOperationAsksForSetupFirst) {
    TestStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    state.initialize();
    ASSERT_FALSE(state.pharmacy().has_value());
    for (const auto& op : operations("missing")) {
        EXPECT_EQ(failureOf([&] { op.call(state); }), completeSetupFirst) << op.name;
    }
}

TEST_F(CatalogControllerTest, GuardsRunInOrderAndLeaveTheControllerUntouched) {
    // Nobody signed in: the product and supplier operations fail on the permission (no user holds
    // nothing), stock receiving first asks for a user.
    const std::vector<std::string> signedOut = {
        "You do not have permission to add and edit products.",
        "You do not have permission to add and edit products.",
        "You do not have permission to manage suppliers.",
        createAdminFirst,
    };
    const auto ops = operations(productId);
    int notifications = 0;
    QObject context;
    // notifications is reset before each guarded attempt below; a nonzero count would mean a guard
    // emitted changed.
    QObject::connect(&state, &AppState::changed, &context, [&] { ++notifications; });
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(failureOf([&] { ops[i].call(state); }), signedOut[i]) << ops[i].name;
    }

    // Signed in with every other catalog key: each operation misses exactly its own.
    using namespace AppPermission;
    // Each entry holds the two other catalog permissions and the message for the missing one;
    // entry i is checked against operation i+1, and entry 0 covers both product operations.
    const std::vector<std::pair<PermissionSet, std::string>> missingOne = {
        {{suppliersManage, inventoryReceive}, "You do not have permission to add and edit products."},
        {{productsManage, inventoryReceive}, "You do not have permission to manage suppliers."},
        {{productsManage, suppliersManage}, "You do not have permission to receive stock."},
    };
    signInWithPermissions(missingOne[0].first);
    notifications = 0;
    EXPECT_EQ(failureOf([&] { ops[0].call(state); }), missingOne[0].second);
    EXPECT_EQ(failureOf([&] { ops[1].call(state); }), missingOne[0].second);
    // Kept so the same user can be signed in again with a different permission set.
    AppUser clerk = *state.currentUser();
    for (std::size_t i = 1; i < missingOne.size(); ++i) {
        state.signOut();
        test::signInWithPermissions(state, store, clerk, missingOne[i].first);
        notifications = 0;
        EXPECT_EQ(failureOf([&] { ops[i + 1].call(state); }), missingOne[i].second) << ops[i + 1].name;
        EXPECT_EQ(notifications, 0) << "a guard failure must not notify";
    }
    // After every refusal nothing has changed: busy is off, there is no error message, stock is
    // still zero and there are no suppliers.
    EXPECT_FALSE(state.busy());
    EXPECT_FALSE(state.errorMessage().has_value());
    ASSERT_NE(product(productId), nullptr);
    EXPECT_EQ(product(productId)->onHand, 0);
    EXPECT_EQ(state.products().size(), 1u);
    EXPECT_TRUE(state.suppliers().empty());
}

TEST_F(CatalogControllerTest, EachOperationRunsInTheWrapperMarksDirtyAndReloads) {
    signIn(state, "admin", SetUpStore::adminPassword);
    std::vector<bool> busyAtChange;
    QObject context;
    // Recording busy at each changed signal exposes the wrapper: one notification with busy true
    // on entry and one with false on exit, so the four operations below give 8 entries.
    QObject::connect(&state, &AppState::changed, &context, [&] { busyAtChange.push_back(state.busy()); });

    store.tick();
    // The name is trimmed and a blank phone becomes absent.
    state.addSupplier(SupplierInput{"  Kama Health  ", " ", "", ""});
    ASSERT_EQ(state.suppliers().size(), 1u);
    EXPECT_EQ(state.suppliers()[0].name, "Kama Health");
    EXPECT_FALSE(state.suppliers()[0].phone.has_value());
    EXPECT_EQ(busyAtChange, (std::vector<bool>{true, false}));
    EXPECT_TRUE(state.cloudDirtySince().has_value());

    store.tick();
    state.receiveStock(StockReceiptInput{.productId = productId,
                                         .supplierId = state.suppliers()[0].id,
                                         .expiryDate = DateTime{2025, 4, 1},
                                         .quantity = 10,
                                         .sellingPrice = 12.5,
                                         .receivedAt = DateTime{2025, 3, 5}});
    ASSERT_NE(product(productId), nullptr);
    EXPECT_EQ(product(productId)->onHand, 10);
    // Receiving stock with a selling price also sets the product's default selling price.
    EXPECT_DOUBLE_EQ(product(productId)->product.defaultSellingPrice, 12.5);
    ASSERT_EQ(state.inventory().size(), 1u);
    EXPECT_EQ(state.inventory()[0].supplierName, std::optional<std::string>("Kama Health"));
    ASSERT_EQ(state.expiringSoon().size(), 1u);
    EXPECT_EQ(state.expiringSoon()[0].quantity, 10);

    store.tick();
    state.addProduct(test::productInput("  Amoxicillin 250mg ", 0, 3));
    ASSERT_EQ(state.products().size(), 2u);
    EXPECT_EQ(state.products()[0].product.name, "Amoxicillin 250mg");
    // Reorder level 3 with nothing on hand: the low-stock list was reloaded too.
    ASSERT_EQ(state.lowStock().size(), 1u);
    EXPECT_EQ(state.lowStock()[0].productName, "Amoxicillin 250mg");

    store.tick();
    ProductInput off = test::productInput("Paracetamol 500mg", 12.5, 5);
    off.isActive = false;
    state.updateProduct(off, productId);
    ASSERT_NE(product(productId), nullptr);
    EXPECT_FALSE(product(productId)->product.isActive);
    EXPECT_EQ(product(productId)->onHand, 10) << "switching a product off leaves its stock";
    EXPECT_EQ(state.activeProducts().size(), 1u);
    EXPECT_EQ(busyAtChange.size(), 8u);
    EXPECT_FALSE(state.busy());
}

TEST_F(CatalogControllerTest, AfterEachWriteTheListsAreWhatAFullReloadGives) {
    // Batches received on several days, names that differ only in case, one near its reorder level.
    const std::string zinc = test::addProduct(store, "Zinc Tablets", 1.0, 2);
    test::receive(store, zinc, 3, test::dayFromToday(store, 20), 1.0, DateTime{2025, 3, 1});
    test::receive(store, productId, 8, test::dayFromToday(store, 300), 2.0, DateTime{2025, 3, 4});
    test::receive(store, productId, 4, test::dayFromToday(store, 40), 2.0, DateTime{2025, 3, 1});
    signIn(state, "admin", SetUpStore::adminPassword);
    // Compares the held lists with a fresh reload, and the alerts with the store's own queries;
    // SCOPED_TRACE names the write that broke them.
    const auto expectLikeAFullReload = [&](const char* after) {
        SCOPED_TRACE(after);
        const auto [held, reloaded] = test::heldAndReloaded(state);
        EXPECT_EQ(held, reloaded);
        // The controller draws the alerts from its own lists; the store's queries are the reference.
        EXPECT_EQ(state.lowStock(), store.db->listLowStock(store.pharmacy.id));
        EXPECT_EQ(state.expiringSoon(), store.db->listExpiringSoon(store.pharmacy.id));
    };

    store.tick();
    state.addSupplier(SupplierInput{"Accra Medical", "", "", ""});
    expectLikeAFullReload("a supplier");

    store.tick();
    state.addProduct(test::productInput("zinc tablets", 0, 1)); // sorts by id beside "Zinc Tablets"
    expectLikeAFullReload("a product named like another");
    store.tick();
    state.addProduct(test::productInput("Bandages", 4.0));
    expectLikeAFullReload("a product at the head of the list");
    ASSERT_EQ(state.products()[0].product.name, "Bandages");

    // A receipt dated between the loaded ones lands between them, and prices the new product.
    const std::string bandages = state.products()[0].product.id;
    store.tick();
    state.receiveStock(StockReceiptInput{.productId = bandages,
                                         .supplierId = state.suppliers()[0].id,
                                         .expiryDate = DateTime{2025, 5, 1},
                                         .quantity = 6,
                                         .sellingPrice = 4.5,
                                         .receivedAt = DateTime{2025, 3, 3}});
    expectLikeAFullReload("a receipt");
    store.tick();
    // No expiry date, and a receipt day that is already listed.
    state.receiveStock(StockReceiptInput{.productId = zinc, .quantity = 2, .sellingPrice = 1.0,
                                         .receivedAt = DateTime{2025, 3, 1}});
    expectLikeAFullReload("an undated receipt on a day already listed");

    // Zinc holds 3 + 2 = 5 units, below the new reorder level of 9, so it must join the low-stock
    // list.
    ProductInput zincInput = test::productInput("Zinc Tablets", 1.0, 9); // now below its level
    store.tick();
    state.updateProduct(zincInput, zinc);
    expectLikeAFullReload("a new reorder level");
    ASSERT_FALSE(state.lowStock().empty());
    // Renaming moves the product to the head of the list.
    zincInput.name = "Abacus Zinc";
    store.tick();
    state.updateProduct(zincInput, zinc);
    expectLikeAFullReload("a new name");
    EXPECT_EQ(state.products()[0].product.name, "Abacus Zinc");

    store.tick();
    // Sells 4 of zinc's 5 units.
    state.completeSale({test::cartLine(zinc, "Abacus Zinc", 4, 1.0)}, test::cashPayment(10.0));
    expectLikeAFullReload("a sale");

    // Without a reload between them: a sale places every batch, a receipt newer than all of them
    // goes in front, and the next sale still finds the old batches and the new one.
    store.tick();
    state.completeSale({test::cartLine(productId, "Paracetamol 500mg", 1, 2.0)}, test::cashPayment(10.0));
    // A sale's row ids run a millisecond per line past its time; the stock arrives later than that.
    store.clock.advance(std::chrono::milliseconds(5));
    // No reload runs between the two sales, so the held inventory must already place this batch at
    // the front with all 5 units remaining.
    state.receiveStock(StockReceiptInput{.productId = zinc, .expiryDate = DateTime{2025, 3, 20}, .quantity = 5,
                                         .sellingPrice = 1.0, .receivedAt = DateTime{2025, 3, 5}});
    ASSERT_EQ(state.inventory().front().quantityRemaining, 5);
    store.tick();
    state.completeSale(
        {test::cartLine(zinc, "Abacus Zinc", 2, 1.0), test::cartLine(productId, "Paracetamol 500mg", 2, 2.0)},
        test::cashPayment(10.0));
    // Two units drawn from the batch of 5 leave 3.
    EXPECT_EQ(state.inventory().front().quantityRemaining, 3) << "the new batch expires first and is drawn";
    expectLikeAFullReload("a sale after a receipt at the head of the list");
}

TEST_F(CatalogControllerTest, StoreFailuresReachErrorMessageAndChangeNothing) {
    signIn(state, "admin", SetUpStore::adminPassword);
    // Each case fails inside the wrapper: the store's message is both thrown and stored in
    // errorMessage, busy is cleared, and no list gains a row.
    const struct {
        const char* what;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"unknown product", [&] { state.updateProduct(test::productInput("Ghost"), "no-such-id"); },
         "Product not found."},
        {"receipt for an unknown product",
         [&] {
             state.receiveStock(StockReceiptInput{.productId = "no-such-id", .quantity = 1, .sellingPrice = 1,
                                                  .receivedAt = DateTime{2025, 3, 5}});
         },
         "Product not found."},
        {"blank supplier name", [&] { state.addSupplier(SupplierInput{"   ", "", "", ""}); },
         "Supplier name is required."},
    };
    for (const auto& c : cases) {
        store.tick();
        EXPECT_EQ(failureOf(c.call), c.message) << c.what;
        EXPECT_EQ(state.errorMessage(), std::optional<std::string>(c.message)) << c.what;
        EXPECT_FALSE(state.busy()) << c.what;
    }
    EXPECT_TRUE(state.inventory().empty());
    EXPECT_TRUE(state.suppliers().empty());
    EXPECT_EQ(state.products().size(), 1u);
}

TEST_F(CatalogControllerTest, AWriteThatCommittedIsReportedDoneEvenWhenItsReloadFails) {
    signIn(state, "admin", SetUpStore::adminPassword);
    for (const auto& op : operations(productId)) {
        SCOPED_TRACE(op.name);
        const auto auditBefore = test::rowCount(*store.db, "audit_events");
        const auto batchesBefore = test::rowCount(*store.db, "stock_batches");
        const auto suppliersBefore = test::rowCount(*store.db, "suppliers");
        // The write touches no sales; the reload after it reads them and fails.
        store.db->execute("ALTER TABLE sales RENAME TO sales_hidden");
        store.tick();
        // The operation must not throw: the write is done, so the failure goes to reloadFailure
        // and not to errorMessage.
        EXPECT_EQ(failureOf([&] { op.call(state); }), "<no error>");
        store.db->execute("ALTER TABLE sales_hidden RENAME TO sales");
        EXPECT_FALSE(state.errorMessage());
        EXPECT_FALSE(state.busy());
        ASSERT_TRUE(state.reloadFailure());
        // rfind from position 0 checks that the notice starts with this prefix.
        EXPECT_EQ(state.reloadFailure()->rfind("Saved. The lists on screen could not be refreshed", 0), 0u);
        // Written once, so the drawer closes and nobody presses Save again.
        if (std::string(op.name) == "receiveStock") {
            EXPECT_EQ(test::rowCount(*store.db, "stock_batches"), batchesBefore + 1);
            EXPECT_EQ(test::rowCount(*store.db, "audit_events"), auditBefore + 1);
        }
        if (std::string(op.name) == "addSupplier") {
            EXPECT_EQ(test::rowCount(*store.db, "suppliers"), suppliersBefore + 1);
        }
    }
    // The next write that reloads cleanly clears the notice, and the lists catch up.
    store.tick();
    state.addSupplier(SupplierInput{"Second Supplier", "", "", ""});
    EXPECT_FALSE(state.reloadFailure());
    EXPECT_EQ(state.suppliers().size(), 2u);
    // inventory shows the one batch that receiveStock wrote in the loop.
    EXPECT_EQ(state.inventory().size(), 1u);
}

} // namespace
} // namespace tallymed
