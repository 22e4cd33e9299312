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

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::SetUpStore;

// The message shared by every area guard that the tests expect here.
const char* const noAreaAccess = "You do not have permission to access this area.";

// Works like the helper in the reports tests, except that any other std::exception becomes a
// "<other error>" string, so an unexpected failure shows up in the comparison and does not end the
// test.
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

// A signed-in controller over a set-up store with one product ("Paracetamol", 10 units at 2.50).
class SaleControllerTest : public ::testing::Test {
protected:
    // Ticks before each write so the product and the stock receipt get distinct times. The receipt
    // is dated 08:00 on 2025-03-05, the same day the sales use.
    void SetUp() override {
        ProductInput product;
        product.name = "Paracetamol";
        product.defaultSellingPrice = 2.5;
        store.tick();
        productId = store.db->addProduct(product, store.pharmacy.id);
        store.tick();
        store.db->receiveStock(store.admin.id,
                               StockReceiptInput{.productId = productId, .quantity = 10, .sellingPrice = 2.5,
                                                 .receivedAt = DateTime{2025, 3, 5, 8, 0, 0}},
                               store.pharmacy.id);
        state.initialize();
    }

    void signInAs(const std::string& username, const std::string& password) {
        store.tick();
        test::signIn(state, username, password);
    }

    // A user of the given role whose permission set is then narrowed or widened.
    void signInWithPermissions(const PermissionSet& permissions) {
        test::signInWithPermissions(state, store, "till", "cashier", permissions);
    }

    // Reads the on-hand count from the controller's held product list rather than from the
    // database, so the tests see whether the workspace was reloaded; it returns -1 if the product
    // is not listed.
    std::int64_t onHandInController() const {
        for (const auto& p : state.products()) {
            if (p.product.id == productId) {
                return p.onHand;
            }
        }
        return -1;
    }

    // Two units at 2.50 make a 5.00 total.
    std::vector<SaleCartLine> twoUnits() const { return {test::cartLine(productId, "Paracetamol", 2, 2.5)}; }

    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    std::string productId;
};

TEST_F(SaleControllerTest, GuardsRunInOrderBeforeAnythingIsWritten) {
    using namespace AppPermission;
    // The second argument is a discount of 1.00; its presence is what brings the discount
    // permission into play.
    const PaymentInput cashWithDiscount = test::cashPayment(10.0, 1.0);
    const PaymentInput momo = test::mobileMoneyPayment(0, "ref");
    struct Case {
        const char* what;
        PermissionSet permissions;
        PaymentInput payment;
        std::string message;
    };
    // The cases pin the guard order: sell, then discount (only when one is given), then the
    // permission for the payment method. Mobile money needs its own key, and an unknown method
    // code falls back to the cash permission.
    const std::vector<Case> cases = {
        {"no sell, no discount, no cash: sell is checked first", {}, cashWithDiscount,
         "You do not have permission to complete pos sales."},
        {"sell only: the discount comes next", {posSell}, cashWithDiscount,
         "You do not have permission to apply sale discounts."},
        {"sell and discount: then the method", {posSell, posDiscount}, cashWithDiscount,
         "You do not have permission to accept cash."},
        {"no discount given: the discount permission is not asked", {posSell}, test::cashPayment(10.0),
         "You do not have permission to accept cash."},
        {"mobile money needs its own permission", {posSell, paymentsAcceptCash}, momo,
         "You do not have permission to accept mtn momo."},
        {"an unknown code needs the cash permission", {posSell, paymentsAcceptMtnMomo},
         PaymentInput{"Voucher", 5.0, "voucher", "", 0, 0}, "You do not have permission to accept cash."},
    };
    // Signing in once with no permissions creates the "till" cashier; each case then signs that
    // same user in again with its own set.
    signInWithPermissions({});
    const AppUser till = *state.currentUser();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::signInWithPermissions(state, store, till, c.permissions);
        bool notified = false;
        QObject context;
        QObject::connect(&state, &AppState::changed, &context, [&] { notified = true; });

        EXPECT_EQ(failureOf([&] { state.completeSale(twoUnits(), c.payment); }), c.message);

        // A refused guard never enters the wrapper.
        EXPECT_FALSE(notified);
        EXPECT_FALSE(state.busy());
        EXPECT_FALSE(state.errorMessage());
        // A refused sale leaves no sales row and no cloud dirty mark.
        EXPECT_EQ(test::rowCount(*store.db, "sales"), 0);
        EXPECT_FALSE(state.cloudDirtySince());
    }
}

TEST_F(SaleControllerTest, NobodySignedInOrNoPharmacyIsRefusedFirst) {
    // Signed out: the user guard speaks (the pharmacy is loaded).
    EXPECT_EQ(failureOf([&] { state.completeSale(twoUnits(), test::cashPayment(5.0)); }),
              "Create an admin user before using Tallymed.");

    test::TestStore blank;
    AppState fresh(*blank.db, blank.clock, CloudConfig{});
    fresh.initialize();
    // A blank store with nobody signed in gets the setup message, so the setup check comes before
    // the user check. loadReceipt answers with the area permission message instead.
    EXPECT_EQ(failureOf([&] { fresh.completeSale({}, test::cashPayment(5.0)); }),
              "Complete setup before using Tallymed.");
    EXPECT_EQ(failureOf([&] { fresh.loadReceipt("x"); }), noAreaAccess);
}

TEST_F(SaleControllerTest, SuccessReturnsTheReceiptAndReloadsTheStock) {
    signInAs("admin", SetUpStore::adminPassword);
    ASSERT_EQ(onHandInController(), 10);
    std::vector<bool> busyAtChange;
    QObject context;
    // Records busy() at each changed() signal, to show when the notifications fire relative to the
    // busy flag.
    QObject::connect(&state, &AppState::changed, &context, [&] { busyAtChange.push_back(state.busy()); });
    store.tick();

    const ReceiptData receipt = state.completeSale(twoUnits(), test::cashPayment(10.0));

    // The suffix 0001 marks the first sale of 2025-03-05 under T1. A payment of 10.00 against a
    // 5.00 total leaves 5.00 change.
    EXPECT_EQ(receipt.sale.receiptNumber, "HLP-T1-20250305-0001");
    EXPECT_DOUBLE_EQ(receipt.sale.total, 5.0);
    EXPECT_DOUBLE_EQ(receipt.sale.changeDue, 5.0);
    EXPECT_EQ(receipt.cashier.id, store.admin.id);
    ASSERT_EQ(receipt.lines.size(), 1u);
    EXPECT_EQ(receipt.lines[0].quantity, 2);
    // The workspace is reloaded before the receipt comes back.
    EXPECT_EQ(onHandInController(), 8);
    EXPECT_TRUE(state.cloudDirtySince());
    // There are exactly two notifications: one when busy turns on, and one once the work and
    // reload are done and busy is off again.
    EXPECT_EQ(busyAtChange, (std::vector<bool>{true, false}));
    EXPECT_FALSE(state.errorMessage());
}

TEST_F(SaleControllerTest, TheReloadAfterASaleEqualsAFullReloadAcrossMidnightToo) {
    // Batches in and out of the 90-day window, one expiring today, a product near its reorder level
    // and one the sales never touch.
    const std::string ibuprofen = test::addProduct(store, "ibuprofen 200mg", 3.0, 5);
    test::receive(store, ibuprofen, 4, test::dayFromToday(store, 10), 3.0);
    test::receive(store, ibuprofen, 6, test::dayFromToday(store, 200), 3.5);
    const std::string zinc = test::addProduct(store, "Zinc Tablets", 1.0, 2);
    test::receive(store, zinc, 3, test::dayFromToday(store, 0), 1.0);
    test::receive(store, zinc, 1, "", 1.0);
    const std::string untouched = test::addProduct(store, "Antacid", 4.0, 1);
    test::receive(store, untouched, 2, test::dayFromToday(store, 0), 4.0);
    signInAs("admin", SetUpStore::adminPassword);

    // After each sale, the lists the controller holds must equal a full reload, and its low-stock
    // and expiring lists must match the store's queries.
    const auto sellAndCompare = [&](const std::vector<SaleCartLine>& lines, double paid) {
        store.tick();
        state.completeSale(lines, test::cashPayment(paid));
        const auto [held, reloaded] = test::heldAndReloaded(state);
        EXPECT_EQ(held, reloaded);
        EXPECT_EQ(state.lowStock(), store.db->listLowStock(store.pharmacy.id));
        EXPECT_EQ(state.expiringSoon(), store.db->listExpiringSoon(store.pharmacy.id));
    };
    // Empties the batch expiring in 10 days (it leaves the expiring list) and takes ibuprofen below 5;
    // zinc's batch expiring today shrinks.
    sellAndCompare({test::cartLine(ibuprofen, "ibuprofen 200mg", 6, 3.0), test::cartLine(zinc, "Zinc Tablets", 2, 1.0),
                    test::cartLine(productId, "Paracetamol", 1, 2.5)},
                   50.0);
    ASSERT_EQ(state.lowStock().size(), 1u) << "the case this test is about";
    EXPECT_EQ(state.lowStock()[0].productName, "ibuprofen 200mg");

    // The next morning the antacid's batch has expired though no sale touched it.
    store.clock.advance(std::chrono::hours(24));
    sellAndCompare({test::cartLine(zinc, "Zinc Tablets", 1, 1.0)}, 10.0);
    for (const ProductStock& p : state.products()) {
        if (p.product.id == untouched) {
            EXPECT_EQ(p.onHand, 0);
        }
    }
}

TEST_F(SaleControllerTest, AFailureAfterTheSaleIsWrittenStillReturnsTheReceipt) {
    signInAs("admin", SetUpStore::adminPassword);
    // The dirty mark, written after the sale's own transaction, fails.
    store.db->execute("CREATE TRIGGER refuse_dirty BEFORE INSERT ON app_settings WHEN NEW.key = 'cloud_dirty_since' "
                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    store.db->execute("DELETE FROM app_settings WHERE key = 'cloud_dirty_since'");
    store.tick();

    // The sale is already committed when the mark fails, so the receipt comes back, the row stays,
    // and neither errorMessage nor busy is left set.
    const ReceiptData receipt = state.completeSale(twoUnits(), test::cashPayment(10.0));
    EXPECT_EQ(receipt.sale.receiptNumber, "HLP-T1-20250305-0001");
    EXPECT_EQ(test::rowCount(*store.db, "sales"), 1);
    EXPECT_FALSE(state.errorMessage());
    EXPECT_FALSE(state.busy());
}

TEST_F(SaleControllerTest, StoreFailureKeepsItsMessageAndChangesNothing) {
    signInAs("admin", SetUpStore::adminPassword);
    // Eleven units are asked for against a stock of 10.
    const std::vector<SaleCartLine> tooMany = {test::cartLine(productId, "Paracetamol", 11, 2.5)};
    store.tick();

    EXPECT_EQ(failureOf([&] { state.completeSale(tooMany, test::cashPayment(100.0)); }),
              "Insufficient stock for Paracetamol. Available: 10.");

    // The store's message is kept both in the thrown error and in errorMessage, and the stock, the
    // sales table and the dirty mark stay as they were.
    EXPECT_EQ(state.errorMessage(), std::optional<std::string>("Insufficient stock for Paracetamol. Available: 10."));
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(test::rowCount(*store.db, "sales"), 0);
    EXPECT_EQ(onHandInController(), 10);
    EXPECT_FALSE(state.cloudDirtySince());
}

TEST_F(SaleControllerTest, LoadReceiptNeedsSalesOrReportsAccessAndLeavesTheWrapperAlone) {
    signInAs("admin", SetUpStore::adminPassword);
    store.tick();
    // The reference is given with spaces around it; the loaded receipt shows it trimmed to
    // "MM-77".
    const ReceiptData sold = state.completeSale(twoUnits(), test::mobileMoneyPayment(0, " MM-77 "));
    const auto saleId = store.db->findSaleIdByReceiptNumber(store.pharmacy.id, sold.sale.receiptNumber);
    ASSERT_TRUE(saleId);

    bool notified = false;
    QObject context;
    QObject::connect(&state, &AppState::changed, &context, [&] { notified = true; });
    // Loading a receipt is a read: it emits no changed() and sets no errorMessage, even when the
    // sale is missing.
    const ReceiptData loaded = state.loadReceipt(*saleId);
    EXPECT_EQ(loaded.sale.receiptNumber, sold.sale.receiptNumber);
    EXPECT_EQ(loaded.sale.paymentReference, std::optional<std::string>("MM-77"));
    EXPECT_EQ(loaded.lines, sold.lines);
    EXPECT_EQ(failureOf([&] { state.loadReceipt("missing"); }), "Sale receipt not found.");
    EXPECT_FALSE(notified);
    EXPECT_FALSE(state.errorMessage());

    // Either key opens receipts; a user with neither is refused before the store is asked.
    using namespace AppPermission;
    // Each pair is a permission set and the failureOf text expected from loadReceipt; "<no error>"
    // means the receipt loaded.
    const std::vector<std::pair<PermissionSet, std::string>> cases = {
        {{posSell}, noAreaAccess},
        {{posViewSales}, "<no error>"},
        {{reportsView}, "<no error>"},
    };
    AppUser viewer = store.addUser("viewer2", "viewer");
    for (const auto& [permissions, expected] : cases) {
        test::signInWithPermissions(state, store, viewer, permissions);
        EXPECT_EQ(failureOf([&] { state.loadReceipt(*saleId); }), expected);
    }
}

} // namespace
} // namespace tallymed
