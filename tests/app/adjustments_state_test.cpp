// The adjustment operations through the front: guards before the wrapper, the reload after a
// write, the expired list kept in step with the inventory and the day.
#include "app/app_state.h"

#include "core/auth/permissions.h"
#include "core/db/adjustments_store.h"
#include "core/util/errors.h"
#include "fixtures/app/cloud_dev.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"

#include <QObject>

#include <gtest/gtest.h>

namespace tallymed {
namespace {

class AdjustmentsStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        productId = test::addProduct(store, "Paracetamol 500mg");
        expiredBatch = receiveAtCost(6, -3);
        freshBatch = receiveAtCost(10, 1);
        state.initialize();
        QObject::connect(&state, &AppState::changed, [this] { ++notifications; });
    }

    std::string receiveAtCost(std::int64_t units, int expiresInDays) {
        StockReceiptInput input;
        input.productId = productId;
        input.quantity = units;
        input.costPrice = 2.0;
        input.sellingPrice = 4.0;
        input.expiryDate = parseTimestamp(test::dayFromToday(store, expiresInDays));
        input.receivedAt = toLocal(store.clock.now());
        return test::receive(store, input);
    }

    std::int64_t onHand() const {
        for (const auto& p : state.products()) {
            if (p.product.id == productId) {
                return p.onHand;
            }
        }
        return -1;
    }

    test::SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    std::string productId;
    std::string expiredBatch;
    std::string freshBatch;
    int notifications = 0;
};

TEST_F(AdjustmentsStateTest, WritesNeedTheAdjustPermissionAndFailBeforeTheWrapper) {
    PermissionSet withoutAdjust = UserRolePreset::permissionsFor("manager");
    withoutAdjust.erase(AppPermission::inventoryAdjust);
    test::signInWithPermissions(state, store, "clerk", "manager", withoutAdjust);
    const int before = notifications;
    const std::function<void()> writes[] = {
        [&] { state.adjustStock({freshBatch, -1, AdjustmentReason::damaged, {}}); },
        [&] { state.correctBatch({freshBatch, std::nullopt, false, 3.0}); },
        [&] { state.writeOffExpired({expiredBatch}); },
        [&] { state.postCount({{freshBatch, 9, 10}}, std::nullopt); },
        [&] { state.countSheet({}); },
    };
    for (const auto& write : writes) {
        try {
            write();
            ADD_FAILURE() << "allowed without inventory.adjust";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "You do not have permission to adjust stock.");
        }
    }
    EXPECT_EQ(notifications, before);
    EXPECT_FALSE(state.errorMessage());
    EXPECT_EQ(test::batchRemaining(*store.db, freshBatch), 10);
}

TEST_F(AdjustmentsStateTest, WriteOffAndAdjustmentReloadTheListsAndMarkTheCopyChanged) {
    test::signInAdmin(state, store);
    // The inventory in memory, as the inventory screen holds it.
    state.inventory();
    ASSERT_EQ(state.expiredBatches().size(), 1u);
    EXPECT_EQ(state.expiredBatches().front().batchId, expiredBatch);
    EXPECT_DOUBLE_EQ(state.expiredBatches().front().valueAtCost, 12.0);
    // The list derived from the loaded inventory is the store's, batch for batch.
    const auto stored = store.db->adjustments().listExpiredBatches(store.pharmacy.id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().batchId, state.expiredBatches().front().batchId);
    EXPECT_EQ(stored.front().unitsLeft, state.expiredBatches().front().unitsLeft);
    EXPECT_EQ(stored.front().valueAtCost, state.expiredBatches().front().valueAtCost);

    store.tick();
    EXPECT_EQ(state.writeOffExpired({expiredBatch}), 1);
    EXPECT_TRUE(state.expiredBatches().empty());
    EXPECT_TRUE(state.cloudDirtySince());
    store.tick();
    state.adjustStock({freshBatch, -4, AdjustmentReason::lostOrStolen, std::string("till 2")});
    EXPECT_EQ(onHand(), 6);

    // A refusal inside the wrapper reaches the screen's error text and changes nothing.
    EXPECT_THROW(state.adjustStock({freshBatch, -7, AdjustmentReason::damaged, {}}), StateError);
    EXPECT_EQ(state.errorMessage(), std::optional<std::string>("Stock cannot go below zero."));
    EXPECT_EQ(onHand(), 6);

    // Two days on, the fresh batch has expired too: the list follows the day, not only writes.
    store.clock.advance(std::chrono::hours(48));
    state.refreshIfNewDay();
    ASSERT_EQ(state.expiredBatches().size(), 1u);
    EXPECT_EQ(state.expiredBatches().front().batchId, freshBatch);
    EXPECT_EQ(state.expiredBatches().front().unitsLeft, 6);
}

TEST_F(AdjustmentsStateTest, ACountIsReviewedThenPostedWhole) {
    test::signInAdmin(state, store);
    const auto sheet = state.countSheet({std::nullopt, std::nullopt, std::string("parac")});
    ASSERT_EQ(sheet.size(), 2u);
    std::vector<CountLine> lines;
    for (const BatchOnHand& b : sheet) {
        lines.push_back({b.batchId, b.batchId == freshBatch ? 12 : b.unitsLeft, b.unitsLeft});
    }
    const auto review = state.countDifferences(lines);
    ASSERT_EQ(review.size(), 1u);
    EXPECT_EQ(review.front().difference, 2);
    EXPECT_DOUBLE_EQ(review.front().differenceAtCost, 4.0);
    store.tick();
    EXPECT_EQ(state.postCount(lines, std::string("March count")), 1);
    EXPECT_EQ(onHand(), 12);
    EXPECT_EQ(state.adjustmentsByReason(DateTime{2025, 3, 5}, DateTime{2025, 3, 5})[3].unitsIn, 2);
}

// Sign-in reads what the dashboard shows (figures, the alert lists, the expired batches) from the
// store; products and every batch ever received, which grow with the years, are read behind it.
TEST_F(AdjustmentsStateTest, SignInDrawsTheDashboardFromTheStoreAndReadsTheListsBehindIt) {
    const std::string zinc = test::addProduct(store, "Zinc Tablets", 1.0, 5); // none on hand: low stock
    test::signInAdmin(state, store);
    const std::vector<StockAlert> lowStock = state.lowStock();
    const std::vector<StockAlert> expiringSoon = state.expiringSoon();
    const std::vector<BatchOnHand> expired = state.expiredBatches();
    const DashboardMetrics metrics = state.dashboardMetrics();
    EXPECT_FALSE(state.catalogListsLoaded());
    ASSERT_EQ(lowStock.size(), 1u);
    EXPECT_EQ(lowStock.front().productName, "Zinc Tablets");
    ASSERT_EQ(expiringSoon.size(), 1u);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired.front().batchId, expiredBatch);
    EXPECT_EQ(metrics.lowStockCount, 1);
    EXPECT_EQ(metrics.expiringSoonCount, 1);

    // Nobody asked: the lists arrive once the dashboard had its moment, with the same alerts.
    ASSERT_TRUE(test::waitUntil([&] { return state.catalogListsLoaded(); }, 5000));
    EXPECT_EQ(state.lowStock(), lowStock);
    EXPECT_EQ(state.expiringSoon(), expiringSoon);
    EXPECT_EQ(onHand(), 10); // the expired units are not on hand

    // A receipt after it is put in place in the lists, and the alert it ends goes with it.
    store.tick();
    StockReceiptInput receipt;
    receipt.productId = zinc;
    receipt.quantity = 7;
    receipt.sellingPrice = 1.0;
    receipt.receivedAt = toLocal(store.clock.now());
    state.receiveStock(receipt);
    EXPECT_TRUE(state.catalogListsLoaded());
    EXPECT_TRUE(state.lowStock().empty());
    EXPECT_EQ(state.dashboardMetrics().lowStockCount, 0);

    // Signed out before the lists came: they never load for nobody.
    state.signOut();
    test::signInAdmin(state, store);
    state.signOut();
    EXPECT_FALSE(test::waitUntil([&] { return state.catalogListsLoaded(); }, 800));
}

} // namespace
} // namespace tallymed
