/*
 * Exercises the per-register cash-up: a fixture sells one product at 4.0 a unit and refunds it.
 * The tests then check the figures that loadCashUp and closeDay report, the errors that closeDay
 * and recordOpeningFloat raise, and the snapshot a closed day keeps. Each sale or refund first
 * moves the fixture clock on a minute. Figures are split by the device code passed in, so activity
 * on T2 never shows in T1's report. The last tests cover the PDF built from an open or closed
 * report, and how a receipt number is parsed back to its register.
 */
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/db/cash_up_store.h"
#include "core/receipts/receipt_pdf.h"
#include "core/util/errors.h"

#include <gtest/gtest.h>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Runs f and returns the message of the StateError it throws, or "(no error)" when it returns
// normally, so a test can compare exact wording in one EXPECT_EQ; any other exception type passes
// through to the test.
template <typename F> std::string stateErrorOf(F&& f) {
    try {
        f();
    } catch (const StateError& e) {
        return e.what();
    }
    return "(no error)";
}

class CashUpTest : public ::testing::Test {
protected:
    SetUpStore s;
    AppDatabase& db = *s.db;
    std::string amox;
    const DateTime today{2025, 3, 5};

    void SetUp() override {
        // Each test starts with one product and a single batch of 100 units, more than every sale
        // below needs together.
        amox = insertProductRow(db, s.pharmacy.id, "Amoxicillin 500mg");
        insertBatchRow(db, s.pharmacy.id, BatchRow{"batch-a", amox, 100});
    }
    // Sells units at 4.0 each, so 3 units make 12 whatever amount is tendered; the clock moves
    // first so each sale lands at a later time than the one before. The sale id is found again
    // from the receipt number that completeSale returns.
    std::string sell(std::int64_t units, const PaymentInput& payment, const std::string& device = "T1") {
        s.clock.advance(std::chrono::minutes(1));
        const auto receipt = db.completeSale(s.admin, device, {cartLine(amox, "Amoxicillin 500mg", units, 4.0)},
                                             payment, s.pharmacy, s.pharmacy.id);
        return *db.findSaleIdByReceiptNumber(s.pharmacy.id, receipt.sale.receiptNumber);
    }
    // Refunds units of the same product at 4.0 a unit against an existing sale id, with a fixed
    // reason.
    void refund(const std::string& sale, std::int64_t units, const std::string& device = "T1") {
        s.clock.advance(std::chrono::minutes(1));
        db.refundSale(s.admin, device, RefundInput{sale, {{amox, 4.0, units}}, "Wrong item sold"}, s.pharmacy,
                      s.pharmacy.id);
    }
    CashUpReport cashUp(const std::string& device = "T1") { return db.loadCashUp(s.pharmacy.id, device, today); }
};

TEST_F(CashUpTest, ADayWithEveryMethodARefundAndAFloat) {
    db.recordOpeningFloat(s.admin, "T1", today, 50, s.pharmacy.id);
    const std::string cashSale = sell(3, cashPayment(20));
    sell(2, mobileMoneyPayment(8, "MM-1"));
    sell(1, PaymentInput{"Card", 4, "card", "C-1"});
    sell(1, PaymentInput{"Bank Transfer", 4, "bank_transfer", "B-1"});
    // Another register's sale and refund are its own.
    const std::string otherRegister = sell(5, cashPayment(20), "T2");
    refund(otherRegister, 1, "T2");
    refund(cashSale, 1);

    const CashUpReport report = cashUp();
    EXPECT_EQ(report.deviceCode, "T1");
    EXPECT_FALSE(report.closed);
    ASSERT_EQ(report.methods.size(), 4u);
    // Cash took 12 from the three-unit sale, although 20 was tendered, and gave back 4 on its
    // one-unit refund.
    EXPECT_EQ(report.methods[0], (CashUpMethodFigures{"cash", "Cash", 12, 1, 4, 1}));
    EXPECT_EQ(report.methods[1].code, "mtn_momo");
    EXPECT_DOUBLE_EQ(report.methods[1].net(), 8);
    EXPECT_EQ(report.methods[2].code, "card");
    EXPECT_EQ(report.methods[3].code, "bank_transfer");
    EXPECT_EQ(report.salesCount, 4);
    EXPECT_EQ(report.refundsCount, 1);
    // 28 is 12 + 8 + 4 + 4 over the four T1 sales; the net takes off the 4 refunded.
    EXPECT_DOUBLE_EQ(report.salesTotal, 28);
    EXPECT_DOUBLE_EQ(report.netTotal, 24);
    EXPECT_EQ(report.openingFloat, 50);
    EXPECT_DOUBLE_EQ(report.expectedCash, 50 + 12 - 4);

    const CashUpReport other = cashUp("T2");
    EXPECT_EQ(other.methods.size(), 1u);
    // T2 sold 5 units for 20 and refunded 1 for 4, leaving 16; no float was recorded on T2, so its
    // float stays empty.
    EXPECT_DOUBLE_EQ(other.netTotal, 16);
    EXPECT_FALSE(other.openingFloat.has_value());
}

TEST_F(CashUpTest, AClosedDayKeepsItsFiguresWhateverHappensAfter) {
    const std::string sale = sell(3, cashPayment(12));
    // A two-value CloseDayInput carries no float, and none was recorded earlier, so the close is
    // refused.
    EXPECT_EQ(stateErrorOf([&] {
                  db.closeDay(s.admin, "T1", CloseDayInput{today, 12}, s.pharmacy.id);
              }),
              "Enter the opening float before closing the day.");
    EXPECT_EQ(stateErrorOf([&] {
                  db.closeDay(s.admin, "T1", CloseDayInput{today, -1, 0}, s.pharmacy.id);
              }),
              "Counted cash must be 0 or more.");
    EXPECT_EQ(stateErrorOf([&] {
                  db.closeDay(s.admin, "T1", CloseDayInput{addDays(today, 1), 0, 0}, s.pharmacy.id);
              }),
              "A day that has not begun cannot be closed.");
    // None of the refused closes left a closing row or a float row behind.
    EXPECT_EQ(rowCount(db, "day_closings"), 0);
    EXPECT_EQ(rowCount(db, "cash_floats"), 0);

    s.clock.advance(std::chrono::minutes(1));
    // The third value supplies the float of 20; expected cash is 20 plus the 12 cash sale, giving
    // 32, and counting 29.5 leaves -2.5.
    const CashUpReport closed = db.closeDay(s.admin, "T1", CloseDayInput{today, 29.5, 20}, s.pharmacy.id);
    EXPECT_TRUE(closed.closed);
    EXPECT_EQ(closed.openingFloat, 20);
    EXPECT_DOUBLE_EQ(closed.expectedCash, 32);
    EXPECT_EQ(closed.countedCash, 29.5);
    EXPECT_EQ(closed.overShort, -2.5);
    EXPECT_EQ(closed.closedBy, s.admin.name);
    EXPECT_EQ(closed.closedAt, toLocal(s.clock.now()));
    EXPECT_EQ(db.query("SELECT 1 FROM audit_events WHERE event_type = 'sales.closeDay'").size(), 1u);

    // Later the same day: a refund, another sale, another float. The closing stands as counted.
    refund(sale, 1);
    sell(1, cashPayment(4));
    EXPECT_EQ(stateErrorOf([&] { db.recordOpeningFloat(s.admin, "T1", today, 10, s.pharmacy.id); }),
              "This day is already closed on this register.");
    EXPECT_EQ(stateErrorOf([&] {
                  db.closeDay(s.admin, "T1", CloseDayInput{today, 0}, s.pharmacy.id);
              }),
              "This day is already closed on this register.");
    // The refund, the sale and the refused float after the close leave the report equal to the one
    // closeDay returned.
    EXPECT_EQ(cashUp(), closed);
    // The other register's day is still open.
    EXPECT_FALSE(cashUp("T2").closed);
}

TEST_F(CashUpTest, ReportsPrintAsXWhileOpenAndZOnceClosed) {
    sell(1, cashPayment(4));
    const std::string open = buildCashUpPdf(cashUp(), s.pharmacy);
    ASSERT_EQ(open.rfind("%PDF-", 0), 0u);
    const auto closed = db.closeDay(s.admin, "T1", CloseDayInput{today, 4, 0}, s.pharmacy.id);
    const std::string z = buildCashUpPdf(closed, s.pharmacy);
    ASSERT_EQ(z.rfind("%PDF-", 0), 0u);
    EXPECT_NE(open, z);
    // The closed report lays out on an 80 mm wide page, converted to points.
    EXPECT_DOUBLE_EQ(cashUpPdfPageFormat(closed).width, 80 * ReceiptPdfPageFormat::pointsPerMillimetre);
}

TEST(CashUpRegister, ReceiptNumbersNameTheirRegister) {
    // The register is whatever sits between the leading segment and the eight-digit date, so
    // FRONT-2 keeps its hyphen and an R-prefixed refund sequence still resolves; a number with no
    // leading segment, a seven-digit date or no pattern at all gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"HLP-T1-20250305-0001", "T1"},  {"HLP-FRONT-2-20250305-0012", "FRONT-2"},
        {"HLP-T1-20250305-R0001", "T1"}, {"T1-20250305-0001", ""},
        {"HLP-T1-2025035-0001", ""},     {"garbage", ""},
    };
    for (const auto& [number, device] : cases) {
        EXPECT_EQ(CashUpStore::registerOfReceipt(number), device) << number;
    }
}

} // namespace
