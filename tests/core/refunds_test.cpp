/*
 * Exercises refundSale on one workstation's AppDatabase. The tests cover returning units to the
 * batches a sale drew from, writing off packs that cannot be resold, sharing a sale's discount
 * across refunds, refusing bad input, choosing the refund method, and counting refunds in reports
 * and the sales CSV. RefundTest seeds one product in two batches with different expiries. sell and
 * refund wrap completeSale and refundSale and move the test clock before each call, and saleId
 * finds a sale by its receipt number. footprint and expectLedgerBalances read the tables directly,
 * to show that a refused refund wrote nothing and that each batch's movements still add up.
 */
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/models/report_records.h"
#include "core/receipts/sales_csv.h"
#include "core/util/errors.h"

#include <gtest/gtest.h>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Gives "(not text)" when the column is absent or holds another type, so a failed comparison shows
// that instead of throwing.
std::string text(const Row& row, const char* column) {
    const SqlValue* v = row.find(column);
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "(not text)";
}
// std::get throws std::bad_variant_access if the column does not hold an integer, which fails the
// test with an exception.
std::int64_t integer(const Row& row, const char* column) {
    return std::get<std::int64_t>(*row.find(column));
}

// Everything a refund writes, to show that a refused one wrote nothing.
struct Footprint {
    std::int64_t refunds, items, movements, audits, unitsOnShelf;
    // Defaulted equality compares all five counts, so one EXPECT_EQ catches a stray row in any
    // table or a changed shelf count.
    bool operator==(const Footprint&) const = default;
};

class RefundTest : public ::testing::Test {
protected:
    SetUpStore s;
    AppDatabase& db = *s.db;
    std::string amox;

    void SetUp() override {
        amox = insertProductRow(db, s.pharmacy.id, "Amoxicillin 500mg");
        // The sale takes 3 units from the earlier expiry and the rest from the later one.
        insertBatchRow(db, s.pharmacy.id, BatchRow{"batch-early", amox, 3, "2025-06-01"});
        insertBatchRow(db, s.pharmacy.id, BatchRow{"batch-late", amox, 10, "2026-01-01"});
    }

    ReceiptData sell(const std::vector<SaleCartLine>& items, const PaymentInput& payment,
                     const std::string& device = "T1") {
        // Moving the clock one second first gives every sale and refund its own later time.
        s.clock.advance(std::chrono::seconds(1));
        return db.completeSale(s.admin, device, items, payment, s.pharmacy, s.pharmacy.id);
    }
    std::string saleId(const ReceiptData& receipt) {
        return *db.findSaleIdByReceiptNumber(s.pharmacy.id, receipt.sale.receiptNumber);
    }
    RefundReceiptData refund(const std::string& sale, std::vector<RefundLineInput> lines,
                             const std::string& reason = "Unopened pack returned", const std::string& device = "T1",
                             const std::string& note = "") {
        s.clock.advance(std::chrono::seconds(1));
        // The two empty strings keep the sale's payment method, as the mobile money test shows.
        // true asks for the units to go back on the shelf, which a damaged-pack reason overrides.
        return db.refundSale(s.admin, device, RefundInput{sale, std::move(lines), reason, note, "", "", true},
                             s.pharmacy, s.pharmacy.id);
    }
    Footprint footprint() {
        // COALESCE gives 0 instead of NULL when there are no batches, so integer can read it.
        const auto units = db.query("SELECT COALESCE(SUM(quantity_remaining), 0) AS u FROM stock_batches");
        return {rowCount(db, "refunds"), rowCount(db, "refund_items"), rowCount(db, "stock_movements"),
                rowCount(db, "audit_events"), integer(units.front(), "u")};
    }
    // Every batch's movements add up to what it holds (the receipt rows come from the fixture,
    // which writes no purchase movement, so the received quantity stands in for it).
    void expectLedgerBalances() {
        // The correlated subquery sums each batch's own movements; COALESCE covers a batch that
        // has none.
        for (const Row& row : db.query("SELECT b.id, b.quantity_received + COALESCE((SELECT SUM(m.quantity) FROM "
                                       "stock_movements m WHERE m.batch_id = b.id), 0) AS ledger, "
                                       "b.quantity_remaining FROM stock_batches b")) {
            EXPECT_EQ(integer(row, "ledger"), integer(row, "quantity_remaining")) << text(row, "id");
        }
    }
};

TEST_F(RefundTest, PartialThenFullRefundReturnUnitsToTheBatchesTheyCameFrom) {
    // Selling 5 takes 3 from batch-early and 2 from batch-late. Refunding 2 fills batch-early back
    // to 2. Refunding the other 3 gives batch-early its last unit and batch-late its 2, so the
    // batches end at 3 and 10, as they started.
    const auto receipt = sell({cartLine(amox, "Amoxicillin 500mg", 5, 4.0)}, cashPayment(20));
    const std::string sale = saleId(receipt);
    ASSERT_EQ(batchRemaining(db, "batch-early"), 0);
    ASSERT_EQ(batchRemaining(db, "batch-late"), 8);
    // The whole sale row is kept, to show further down that refunds leave it untouched.
    const auto saleBefore = db.query("SELECT * FROM sales WHERE id = ?", {sale}).at(0).values();

    const auto first = refund(sale, {{amox, 4.0, 2}});
    // A refund number shares the receipt's pharmacy, register and date, followed by R and its own
    // count.
    EXPECT_EQ(first.refund.refundNumber, "HLP-T1-20250305-R0001");
    EXPECT_EQ(first.refund.originalReceiptNumber, "HLP-T1-20250305-0001");
    EXPECT_DOUBLE_EQ(first.refund.total, 8.0);
    EXPECT_EQ(first.refund.paymentMethod, "Cash");
    EXPECT_EQ(first.refund.itemCount, 2);
    ASSERT_EQ(first.lines.size(), 1u);
    EXPECT_EQ(first.lines[0], (ReceiptLine{"Amoxicillin 500mg", 2, 4.0, 8.0}));
    EXPECT_EQ(batchRemaining(db, "batch-early"), 2);
    EXPECT_EQ(batchRemaining(db, "batch-late"), 8);

    auto state = db.loadSaleRefundState(s.pharmacy.id, sale);
    ASSERT_EQ(state.lines.size(), 1u);
    EXPECT_EQ(state.lines[0].soldQuantity, 5);
    EXPECT_EQ(state.lines[0].refundedQuantity, 2);
    EXPECT_FALSE(state.fullyRefunded());

    const auto second = refund(sale, {{amox, 4.0, 3}});
    EXPECT_EQ(second.refund.refundNumber, "HLP-T1-20250305-R0002");
    EXPECT_DOUBLE_EQ(second.refund.total, 12.0);
    EXPECT_EQ(batchRemaining(db, "batch-early"), 3);
    EXPECT_EQ(batchRemaining(db, "batch-late"), 10);

    state = db.loadSaleRefundState(s.pharmacy.id, sale);
    EXPECT_TRUE(state.fullyRefunded());
    EXPECT_FALSE(state.overRefunded());
    // 20.00 is 8.00 + 12.00, the full 5 × 4.00.
    EXPECT_DOUBLE_EQ(state.refundedAmount, 20.0);
    ASSERT_EQ(state.refunds.size(), 2u);
    EXPECT_EQ(state.refunds[0].refundNumber, "HLP-T1-20250305-R0001");

    // The sale is never edited; a refund is its own record with its own movements and audit event.
    EXPECT_EQ(db.query("SELECT * FROM sales WHERE id = ?", {sale}).at(0).values(), saleBefore);
    // The second refund touched both batches, which gives two refund movements that sum to 3.
    const auto movements = db.query("SELECT movement_type, quantity, reference_type FROM stock_movements "
                                    "WHERE reference_id = ? ORDER BY id",
                                    {second.refund.id});
    ASSERT_EQ(movements.size(), 2u);
    for (const Row& m : movements) {
        EXPECT_EQ(text(m, "movement_type"), "refund");
        EXPECT_EQ(text(m, "reference_type"), "refund");
    }
    EXPECT_EQ(integer(movements[0], "quantity") + integer(movements[1], "quantity"), 3);
    const auto audit = db.query("SELECT details FROM audit_events WHERE event_type = 'sales.refund' ORDER BY created_at");
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(text(audit[1], "details"), "Refunded HLP-T1-20250305-R0002 of HLP-T1-20250305-0001");
    expectLedgerBalances();

    // Nothing is left: one more unit is refused and writes nothing.
    const Footprint before = footprint();
    try {
        refund(sale, {{amox, 4.0, 1}});
        ADD_FAILURE() << "a refund beyond the sold quantity was accepted";
    } catch (const StateError& e) {
        // With 5 of 5 already back, the message reports 0 left.
        EXPECT_STREQ(e.what(), "Only 0 of Amoxicillin 500mg can still be refunded.");
    }
    EXPECT_EQ(footprint(), before);
}

TEST_F(RefundTest, APackThatCannotBeResoldIsWrittenOffAndTheLedgerStillBalances) {
    const auto receipt = sell({cartLine(amox, "Amoxicillin 500mg", 2, 4.0)}, cashPayment(10));
    // The sale leaves batch-early at 1. The damaged-pack reason writes the units off even though
    // the flag asked for a return: a +2 refund movement and a −2 write-off cancel out, so the
    // shelf stays at 1 while the ledger records both.
    const auto done = refund(saleId(receipt), {{amox, 4.0, 2}}, "Damaged or opened pack");
    EXPECT_FALSE(done.refund.returnedToStock);
    EXPECT_EQ(batchRemaining(db, "batch-early"), 1);
    // ORDER BY movement_type puts refund before refund_write_off alphabetically, which fixes the
    // indexes used below.
    const auto types = db.query("SELECT movement_type, SUM(quantity) AS q FROM stock_movements WHERE reference_id = ? "
                                "GROUP BY movement_type ORDER BY movement_type",
                                {done.refund.id});
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(text(types[0], "movement_type"), "refund");
    EXPECT_EQ(integer(types[0], "q"), 2);
    EXPECT_EQ(text(types[1], "movement_type"), "refund_write_off");
    EXPECT_EQ(integer(types[1], "q"), -2);
    expectLedgerBalances();

    // "Other" leaves the choice to the person refunding.
    const auto other = sell({cartLine(amox, "Amoxicillin 500mg", 1, 4.0)}, cashPayment(4));
    s.clock.advance(std::chrono::seconds(1));
    // The sale takes batch-early's last unit; with Other and false the unit is not put back, so
    // the batch stays at 0.
    db.refundSale(s.admin, "T1",
                  RefundInput{saleId(other), {{amox, 4.0, 1}}, "Other", "Customer allergy", "", "", false}, s.pharmacy,
                  s.pharmacy.id);
    EXPECT_EQ(batchRemaining(db, "batch-early"), 0);
}

TEST_F(RefundTest, TheSalesDiscountIsSharedAndTheLastRefundTakesWhatIsLeft) {
    const std::string zinc = insertProductRow(db, s.pharmacy.id, "Zinc");
    insertBatchRow(db, s.pharmacy.id, BatchRow{"batch-zinc", zinc, 10});
    // Subtotal 10.00, discount 1.00: every cedi of goods was paid 0.90.
    const auto receipt =
        sell({cartLine(amox, "Amoxicillin 500mg", 1, 3.0), cartLine(zinc, "Zinc", 7, 1.0)}, cashPayment(9, 1));
    const std::string sale = saleId(receipt);
    // 1 Zinc refunds 0.90 and 2 refund 1.80. The last refund, 3.00 of Amoxicillin plus 4 Zinc,
    // gets 9.00 − 0.90 − 1.80 = 6.30, which also equals 7 × 0.90, so together the refunds give
    // back exactly the 9.00 paid.
    EXPECT_DOUBLE_EQ(refund(sale, {{zinc, 1.0, 1}}).refund.total, 0.9);
    EXPECT_DOUBLE_EQ(refund(sale, {{zinc, 1.0, 2}}).refund.total, 1.8);
    const auto last = refund(sale, {{amox, 3.0, 1}, {zinc, 1.0, 4}});
    EXPECT_DOUBLE_EQ(last.refund.total, 6.3);
    EXPECT_DOUBLE_EQ(db.loadSaleRefundState(s.pharmacy.id, sale).refundedAmount, 9.0);
}

TEST_F(RefundTest, RefusedRefundsSayWhyAndWriteNothing) {
    const auto receipt = sell({cartLine(amox, "Amoxicillin 500mg", 2, 4.0)}, cashPayment(8));
    const std::string sale = saleId(receipt);
    struct Case {
        RefundInput input;
        const char* message;
    };
    // An unlisted reason is refused like an empty one, and Other needs a note that is more than
    // spaces. A known product at a price not on the sale counts as not on the sale, and 3 of the 2
    // sold exceeds what can be refunded.
    const Case cases[] = {
        {{sale, {}, "Wrong item sold"}, "Choose at least one item to refund."},
        {{sale, {{amox, 4.0, 0}}, "Wrong item sold"}, "Refund quantity must be at least 1."},
        {{sale, {{amox, 4.0, 1}}, ""}, "Choose a reason for the refund."},
        {{sale, {{amox, 4.0, 1}}, "Changed my mind"}, "Choose a reason for the refund."},
        {{sale, {{amox, 4.0, 1}}, "Other", "   "}, "Add a note saying why the sale is refunded."},
        {{sale, {{amox, 9.0, 1}}, "Wrong item sold"}, "That item is not on this sale."},
        {{sale, {{amox, 4.0, 3}}, "Wrong item sold"}, "Only 2 of Amoxicillin 500mg can still be refunded."},
        {{"no-such-sale", {{amox, 4.0, 1}}, "Wrong item sold"}, "Sale not found."},
    };
    // Every case is refused with its own message, and the footprint taken before the loop must
    // match after all of them.
    const Footprint before = footprint();
    for (const auto& c : cases) {
        try {
            db.refundSale(s.admin, "T1", c.input, s.pharmacy, s.pharmacy.id);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(footprint(), before);
}

TEST_F(RefundTest, RefundMethodIsTheSalesUnlessAnotherIsChosen) {
    const auto receipt = sell({cartLine(amox, "Amoxicillin 500mg", 2, 4.0)}, mobileMoneyPayment(8, "TX-1"));
    const std::string sale = saleId(receipt);
    // With no method given, the refund goes back by the sale's mobile money method.
    EXPECT_EQ(refund(sale, {{amox, 4.0, 1}}).refund.paymentMethodCode, "mtn_momo");
    s.clock.advance(std::chrono::seconds(1));
    const auto cash =
        db.refundSale(s.admin, "T2", RefundInput{sale, {{amox, 4.0, 1}}, "Payment reversed", "", "cash", "Cash", true},
                      s.pharmacy, s.pharmacy.id);
    EXPECT_EQ(cash.refund.paymentMethod, "Cash");
    // The number carries T2, the register that refunded, while its count continues at R0002 after
    // the first refund.
    EXPECT_EQ(cash.refund.refundNumber, "HLP-T2-20250305-R0002");
}

TEST_F(RefundTest, ReportsChartAndExportCountRefundsAgainstSales) {
    const auto first = sell({cartLine(amox, "Amoxicillin 500mg", 3, 4.0)}, cashPayment(12));
    sell({cartLine(amox, "Amoxicillin 500mg", 1, 4.0)}, cashPayment(4));
    const auto done = refund(saleId(first), {{amox, 4.0, 2}});

    const auto metrics = db.loadDashboardMetrics(s.pharmacy.id);
    // The 8.00 refunded is subtracted from the 16.00 sold, but the count of sales stays at two.
    EXPECT_DOUBLE_EQ(metrics.todaySalesTotal, 16.0 - 8.0);
    EXPECT_EQ(metrics.todaySalesCount, 2);
    EXPECT_DOUBLE_EQ(db.loadDailySalesTotals(s.pharmacy.id).back().total, 8.0);

    const auto sales = db.listSales(s.pharmacy.id);
    ASSERT_EQ(sales.size(), 2u);
    // listSales returns the newest sale first, so sales[1] is the one that was refunded.
    EXPECT_DOUBLE_EQ(sales[1].refundedTotal, 8.0);
    EXPECT_EQ(sales[1].refundedItemCount, 2);
    EXPECT_EQ(sales[0].refundedItemCount, 0);

    const auto refunds = db.listRefunds(s.pharmacy.id);
    ASSERT_EQ(refunds.size(), 1u);
    // A refund row has negative items and total and names the original receipt, which sale rows
    // leave empty; the text ends without a newline.
    EXPECT_EQ(buildSalesCsv(sales, refunds),
              "Receipt,Date,Payment method,Reference,Items,Total,Original receipt\n"
              "HLP-T1-20250305-R0001,05/03/2025 09:07,Cash,,-2,-8.00,HLP-T1-20250305-0001\n"
              "HLP-T1-20250305-0002,05/03/2025 09:07,Cash,,1,4.00,\n"
              "HLP-T1-20250305-0001,05/03/2025 09:07,Cash,,3,12.00,");
    // Leaving out the refunds gives the same output as passing an empty list.
    EXPECT_EQ(buildSalesCsv(sales, {}), buildSalesCsv(sales));
    EXPECT_EQ(done.refund.id, refunds[0].id);
}

} // namespace
