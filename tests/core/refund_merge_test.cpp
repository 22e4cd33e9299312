// Two registers of one pharmacy refunding, and closing their days, on their own; the merge
// carries both.
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/util/errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tallymed;
using namespace tallymed::test;
using Json = nlohmann::ordered_json;

namespace {

// Register T1 sold 3 units before register T2 took its snapshot; both then work on their own.
struct RefundMergeTest : ::testing::Test {
    SetUpStore local;
    TestStore remote;
    std::string productId;
    std::string batchId;
    std::string saleId;

    RefundMergeTest() {
        productId = addProduct(local, "Amoxicillin", 4.0);
        batchId = receive(local, productId, 10, "", 4.0);
        local.tick();
        const auto receipt = local.db->completeSale(local.admin, "T1", {cartLine(productId, "Amoxicillin", 3, 4.0)},
                                                    cashPayment(12), local.pharmacy, local.pharmacy.id);
        saleId = *local.db->findSaleIdByReceiptNumber(local.pharmacy.id, receipt.sale.receiptNumber);
        remote.clock.advance(std::chrono::seconds(37));
        remote.open().importCloudSnapshot(snapshotOf(*local.db));
    }

    Json snapshotOf(AppDatabase& db) {
        return db.exportCloudSnapshot(std::nullopt, "T1", local.pharmacy.id, "windows");
    }

    RefundReceiptData refund(TestStore& store, const std::string& device, std::int64_t units,
                             const std::string& reason = "Wrong item sold") {
        store.tick();
        return store.db->refundSale(local.admin, device, RefundInput{saleId, {{productId, 4.0, units}}, reason},
                                    local.pharmacy, local.pharmacy.id);
    }

    std::int64_t movementSum(AppDatabase& db) {
        return std::get<std::int64_t>(
            db.query("SELECT COALESCE(SUM(quantity), 0) FROM stock_movements WHERE batch_id = ?", {batchId})
                .front()
                .values()
                .front());
    }
};

TEST_F(RefundMergeTest, TwoRegistersRefundingOneSaleBeyondItsQuantityKeepBothRefunds) {
    refund(local, "T1", 2);
    const auto remoteRefund = refund(remote, "T2", 2);
    ASSERT_EQ(batchRemaining(*local.db, batchId), 9);

    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(snapshotOf(*remote.db)), 1);
    const SaleRefundState state = local.db->loadSaleRefundState(local.pharmacy.id, saleId);
    ASSERT_EQ(state.refunds.size(), 2u);
    EXPECT_EQ(state.lines.at(0).refundedQuantity, 4);
    EXPECT_TRUE(state.overRefunded());
    EXPECT_EQ(state.lines.at(0).remainingQuantity(), 0);
    // The other register's refund put its units back here too: the ledger follows the records.
    EXPECT_EQ(batchRemaining(*local.db, batchId), 11);
    const auto listed = local.db->listSales(local.pharmacy.id);
    EXPECT_EQ(listed.at(0).refundedItemCount, 4);
    EXPECT_EQ(local.db
                  ->query("SELECT 1 FROM audit_events WHERE details = ?",
                          {"Refunded " + remoteRefund.refund.refundNumber + " of " +
                           remoteRefund.refund.originalReceiptNumber})
                  .size(),
              1u);
    // The register that refunded is the one whose day it counts on.
    EXPECT_EQ(local.db->loadCashUp(local.pharmacy.id, "T2", DateTime{2025, 3, 5}).refundsCount, 1);
    EXPECT_EQ(local.db->loadCashUp(local.pharmacy.id, "T1", DateTime{2025, 3, 5}).refundsCount, 1);

    // Merging again finds nothing new and moves no stock.
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshotText(snapshotOf(*remote.db).dump()), 0);
    EXPECT_EQ(batchRemaining(*local.db, batchId), 11);
    // Any further refund here is refused: nothing is left of the sale.
    EXPECT_THROW(refund(local, "T1", 1), StateError);
}

TEST_F(RefundMergeTest, ARefundReachesTheOtherRegisterAndMovesItsBatchOnce) {
    // One unit back on the shelf, one written off: only the first moves the count.
    refund(remote, "T2", 1);
    refund(remote, "T2", 1, "Damaged or opened pack");
    ASSERT_EQ(batchRemaining(*remote.db, batchId), 8);
    ASSERT_EQ(batchRemaining(*local.db, batchId), 7);

    const std::string text = snapshotOf(*remote.db).dump();
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshotText(text), 2);
    EXPECT_EQ(batchRemaining(*local.db, batchId), 8);
    EXPECT_EQ(movementSum(*local.db), 8) << "the batch's ledger still adds up";
    EXPECT_EQ(rowCount(*local.db, "refund_items"), 2);
    EXPECT_EQ(local.db->loadSaleRefundState(local.pharmacy.id, saleId).lines.at(0).refundedQuantity, 2);

    // The same snapshot again, and this register's snapshot back to the one that refunded,
    // change nothing anywhere.
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshotText(text), 0);
    EXPECT_EQ(batchRemaining(*local.db, batchId), 8);
    EXPECT_EQ(remote.db->mergeCloudAppendOnlySnapshot(snapshotOf(*local.db)), 0);
    EXPECT_EQ(batchRemaining(*remote.db, batchId), 8);
    EXPECT_EQ(movementSum(*remote.db), 8);
}

TEST_F(RefundMergeTest, AClosingTravelsAndAFullSnapshotCarriesEveryRefundRow) {
    remote.tick();
    remote.db->closeDay(local.admin, "T2", CloseDayInput{DateTime{2025, 3, 5}, 0, 0}, local.pharmacy.id);
    refund(remote, "T2", 1);

    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(snapshotOf(*remote.db)), 3) << "a refund, a float, a closing";
    EXPECT_TRUE(local.db->loadCashUp(local.pharmacy.id, "T2", DateTime{2025, 3, 5}).closed);

    // A third workstation taking the whole snapshot gets the same rows.
    TestStore third;
    third.open().importCloudSnapshot(snapshotOf(*local.db));
    for (const char* table : {"refunds", "refund_items", "cash_floats", "day_closings"}) {
        EXPECT_EQ(rowCount(*third.db, table), rowCount(*local.db, table)) << table;
    }
    EXPECT_EQ(third.db->loadSaleRefundState(local.pharmacy.id, saleId),
              local.db->loadSaleRefundState(local.pharmacy.id, saleId));
}

TEST_F(RefundMergeTest, ARefundOfASaleThisRegisterDoesNotKnowIsRefusedWithNothingWritten) {
    refund(local, "T1", 1);
    Json snapshot = snapshotOf(*local.db);
    for (auto& row : snapshot["refunds"]) {
        row["sale_id"] = "no-such-sale";
    }
    const auto before = rowCount(*remote.db, "refunds");
    const auto units = batchRemaining(*remote.db, batchId);
    try {
        remote.db->mergeCloudAppendOnlySnapshot(snapshot);
        ADD_FAILURE() << "merged a refund of an unknown sale";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Cloud refund references a sale this workstation does not know.");
    }
    EXPECT_EQ(rowCount(*remote.db, "refunds"), before);
    EXPECT_EQ(batchRemaining(*remote.db, batchId), units);
}

} // namespace
