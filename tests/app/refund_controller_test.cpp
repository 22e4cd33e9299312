/*
 * Tests AppState's refund and close-day actions against a set-up store holding one product and one
 * completed cash sale. Each action must first pass its permission guard, and a refusal there
 * throws before the busy wrapper runs, so errorMessage stays empty. A successful refund reloads
 * stock, dashboard takings and daily totals and sets the cloud dirty mark. A refusal from the
 * store comes back through errorMessage with stock unchanged. Closing the day works out over or
 * short from the opening float and the cash sale, and the closed report then reads back unchanged.
 */
#include "app/app_state.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tallymed {
namespace {

using test::SetUpStore;

// Returns the StateError message thrown by the action, or a marker when it returns normally.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const StateError& e) {
        return e.message();
    }
    return "<no error>";
}

// A controller over a set-up store with one product and one completed cash sale of 4 units.
class RefundControllerTest : public ::testing::Test {
protected:
    // 10 units received and 4 sold leave 6 on hand and takings of 4 × 2.5 = 10. initialize runs
    // after the sale so the controller loads it.
    void SetUp() override {
        productId = test::addProduct(store, "Paracetamol", 2.5);
        test::receive(store, productId, 10, "", 2.5);
        store.tick();
        const auto receipt =
            store.db->completeSale(store.admin, "T1", {test::cartLine(productId, "Paracetamol", 4, 2.5)},
                                   test::cashPayment(10), store.pharmacy, store.pharmacy.id);
        saleId = *store.db->findSaleIdByReceiptNumber(store.pharmacy.id, receipt.sale.receiptNumber);
        state.initialize();
    }

    // Gives -1 when the product is not listed, a value no on-hand check expects.
    std::int64_t onHandInController() const {
        for (const auto& p : state.products()) {
            if (p.product.id == productId) {
                return p.onHand;
            }
        }
        return -1;
    }

    SetUpStore store;
    // Declared after store, so the store is built first and outlives the state that holds
    // references into it.
    AppState state{*store.db, store.clock, CloudConfig{}};
    std::string productId;
    std::string saleId;
};

TEST_F(RefundControllerTest, ARefundNeedsItsPermissionAndReloadsStockAndTakings) {
    const AppUser till = store.addUser("till", "cashier");
    PermissionSet cashier = UserRolePreset::permissionsFor("cashier");
    test::signInWithPermissions(state, store, till, cashier);
    // Refunding 2 units at 2.5 should take on hand from 6 to 8 and takings from 10 to 5.
    const RefundInput input{saleId, {{productId, 2.5, 2}}, "Unopened pack returned"};
    EXPECT_EQ(failureOf([&] { state.refundSale(input); }), "You do not have permission to refund sales.");
    EXPECT_FALSE(state.errorMessage()) << "guards run before the wrapper";

    // The cashier preset lacks posRefund; signing in again with it added allows the refund.
    cashier.insert(AppPermission::posRefund);
    test::signInWithPermissions(state, store, till, cashier);
    ASSERT_EQ(onHandInController(), 6);
    ASSERT_DOUBLE_EQ(state.dashboardMetrics().todaySalesTotal, 10.0);
    store.tick();
    const RefundReceiptData refund = state.refundSale(input);
    EXPECT_EQ(refund.refund.refundNumber, "HLP-T1-20250305-R0001");
    EXPECT_EQ(onHandInController(), 8);
    EXPECT_DOUBLE_EQ(state.dashboardMetrics().todaySalesTotal, 5.0);
    EXPECT_DOUBLE_EQ(state.dailySalesTotals().back().total, 5.0);
    EXPECT_TRUE(state.cloudDirtySince().has_value());

    // A refusal from the store is the wrapper's error and changes nothing.
    store.tick();
    // 4 were sold and 2 already refunded, so asking for 3 is refused.
    EXPECT_EQ(failureOf([&] {
                  state.refundSale(RefundInput{saleId, {{productId, 2.5, 3}}, "Wrong item sold"});
              }),
              "Only 2 of Paracetamol can still be refunded.");
    EXPECT_EQ(state.errorMessage(), "Only 2 of Paracetamol can still be refunded.");
    EXPECT_EQ(onHandInController(), 8);
}

TEST_F(RefundControllerTest, CloseDayNeedsItsPermissionAndFreezesTheRegistersDay) {
    test::signInWithPermissions(state, store, "look", "viewer", UserRolePreset::permissionsFor("viewer"));
    EXPECT_EQ(failureOf([&] { state.closeDay(10, 0); }), "You do not have permission to close the day.");

    test::signInAdmin(state, store);
    store.tick();
    // Expected cash of 30 is the opening float of 20 plus the 10 cash sale.
    state.recordOpeningFloat(20);
    EXPECT_EQ(state.loadCashUp().expectedCash, 30.0);
    store.tick();
    // Counting 31 against an expected 30 gives an overShort of +1.
    const CashUpReport closed = state.closeDay(31);
    EXPECT_TRUE(closed.closed);
    EXPECT_EQ(closed.overShort, 1.0);
    // Loading the cash-up after closing returns the same report, so the closed day stays fixed.
    EXPECT_EQ(state.loadCashUp(), closed);
}

} // namespace
} // namespace tallymed
