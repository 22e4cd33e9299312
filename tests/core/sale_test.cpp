/*
 * Tests AppDatabase::completeSale end to end: which batches it draws first, the rows it writes to
 * sales, sale_items, stock_movements, audit_events and the receipt headers, and its rules for
 * money, discounts, pesewa rounding, references and receipt numbers. It also tests loading a
 * receipt back, finding a sale by receipt number and opening an older store. The SaleTest fixture
 * works on a SetUpStore whose clock the tests move forward by hand. The sell helpers advance that
 * clock before each sale because sale ids are derived from the time. footprint() takes a snapshot
 * of row counts and shelf units, so a refused sale can be shown to have written nothing.
 */
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/db/sales_sql.h"
#include "core/util/errors.h"
#include "core/util/ids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Returns the StateError's what() text, or "(no error)" when f succeeds; any other exception
// escapes and fails the test.
template <typename F> std::string stateErrorOf(F&& f) {
    try {
        f();
    } catch (const StateError& e) {
        return e.what();
    }
    return "(no error)";
}

// Gives "(not text)" for a missing or non-text column, so a wrong type shows up as a plain
// mismatch and not as a thrown exception.
std::string text(const Row& row, const char* column) {
    const SqlValue* v = row.find(column);
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "(not text)";
}
// real and integer expect the column to exist with exactly that type; an integer stored where a
// double is expected throws std::bad_variant_access.
double real(const Row& row, const char* column) { return std::get<double>(*row.find(column)); }
std::int64_t integer(const Row& row, const char* column) { return std::get<std::int64_t>(*row.find(column)); }

// Everything a sale writes, to show that a failed one wrote nothing.
struct StoreFootprint {
    // Row counts of the four tables a sale writes, plus the units left across every batch.
    std::int64_t sales, items, movements, audits, unitsOnShelf;
    // The defaulted equality compares all five fields, so any single extra row or unit taken makes
    // a refused sale fail the check.
    bool operator==(const StoreFootprint&) const = default;
};

class SaleTest : public ::testing::Test {
protected:
    // s must come before db, since db binds to the database that s owns.
    SetUpStore s;
    AppDatabase& db = *s.db;

    ReceiptData sell(const std::vector<SaleCartLine>& items, const PaymentInput& payment,
                     const std::string& deviceCode = "T1") {
        return sellFor(s.pharmacy, items, payment, deviceCode);
    }
    // The Pharmacy object supplies the name, prefix and header details for the receipt, while the
    // pharmacy id passed is always the fixture's. A test can therefore change the name or prefix
    // on a copy without touching the stored pharmacy.
    ReceiptData sellFor(const Pharmacy& pharmacy, const std::vector<SaleCartLine>& items, const PaymentInput& payment,
                        const std::string& deviceCode = "T1") {
        // Sale ids are derived from the time: real sales are seconds apart.
        s.clock.advance(std::chrono::seconds(1));
        return db.completeSale(s.admin, deviceCode, items, payment, pharmacy, s.pharmacy.id);
    }
    // COALESCE makes the sum 0 when no batch exists; without it the NULL would make
    // std::get<std::int64_t> throw.
    StoreFootprint footprint() {
        const auto units = db.query("SELECT COALESCE(SUM(quantity_remaining), 0) FROM stock_batches");
        return {rowCount(db, "sales"), rowCount(db, "sale_items"), rowCount(db, "stock_movements"),
                rowCount(db, "audit_events"), std::get<std::int64_t>(units.front().values().front())};
    }
    // With units of 0 the product gets no batch at all; otherwise its single batch has the id
    // product id + "-b".
    std::string product(const std::string& name, std::int64_t units, std::optional<std::string> expiry = {}) {
        const std::string id = insertProductRow(db, s.pharmacy.id, name);
        if (units > 0) {
            insertBatchRow(db, s.pharmacy.id, BatchRow{id + "-b", id, units, std::move(expiry)});
        }
        return id;
    }
    // at(0) throws if no sale has that receipt number, which fails the test at the lookup.
    Row saleRow(const std::string& receiptNumber) {
        return db.query("SELECT * FROM sales WHERE receipt_number = ?", {receiptNumber}).at(0);
    }
};

// Zinc takes 1 unit from its only batch. Amoxicillin needs 10: batch-a (expiring 04-10) gives all
// 4, batch-b (06-01) gives 6 of its 10, and the undated batch-c is untouched. The subtotal is 1 ×
// 2.0 + 10 × 4.5 = 47.0, and paying 50 leaves 3.0 in change.
TEST_F(SaleTest, DrawsFirstExpiryFirstAndWritesOneMovementAndItemPerBatchSlice) {
    const std::string zinc = product("Zinc Tablets", 5);
    const std::string amox = insertProductRow(db, s.pharmacy.id, "Amoxicillin 500mg");
    // Batch prices differ from the cart price on purpose: the sale keeps the cart line's price.
    insertBatchRow(db, s.pharmacy.id, BatchRow{"batch-a", amox, 4, "2025-04-10", "2025-01-02T08:00:00.000", 5.0});
    insertBatchRow(db, s.pharmacy.id, BatchRow{"batch-b", amox, 10, "2025-06-01", "2025-01-01T08:00:00.000", 6.0});
    insertBatchRow(db, s.pharmacy.id, BatchRow{"batch-c", amox, 20, std::nullopt, "2024-12-01T08:00:00.000", 7.0});

    const auto receipt =
        sell({cartLine(zinc, "Zinc Tablets", 1, 2.0), cartLine(amox, "Amoxicillin 500mg", 10, 4.5)}, cashPayment(50));
    const TimePoint t = s.clock.now();
    const std::string ts = formatTimestamp(t);

    EXPECT_EQ(batchRemaining(db, "batch-a"), 0);
    EXPECT_EQ(batchRemaining(db, "batch-b"), 4);
    EXPECT_EQ(batchRemaining(db, "batch-c"), 20);
    // An emptied batch keeps its "active" status; only its units and updated_at change.
    const auto emptied = db.query("SELECT status, updated_at FROM stock_batches WHERE id = 'batch-a'").at(0);
    EXPECT_EQ(text(emptied, "status"), "active");
    EXPECT_EQ(text(emptied, "updated_at"), ts);

    const std::string saleId = makeId(t);
    // This is the first sale of the day on device T1 at this pharmacy, so its sequence is 0001.
    const auto sale = saleRow("HLP-T1-20250305-0001");
    EXPECT_EQ(text(sale, "id"), saleId);
    EXPECT_EQ(text(sale, "sale_date"), ts);
    EXPECT_EQ(text(sale, "created_at"), ts);
    EXPECT_DOUBLE_EQ(real(sale, "subtotal"), 47.0);
    EXPECT_DOUBLE_EQ(real(sale, "total"), 47.0);
    EXPECT_DOUBLE_EQ(real(sale, "amount_paid"), 50.0);
    EXPECT_DOUBLE_EQ(real(sale, "change_due"), 3.0);
    EXPECT_EQ(text(sale, "payment_method"), "Cash");
    EXPECT_EQ(text(sale, "payment_method_code"), "cash");
    EXPECT_TRUE(sale.isNull("payment_reference"));
    EXPECT_EQ(text(sale, "cashier_id"), s.admin.id);
    EXPECT_EQ(text(sale, "status"), "completed");

    // Line k takes ids t + 1000k + j + 1 (movements) and t + 1000k + 500 + j + 1 (items).
    const auto idAt = [&](std::int64_t offset) { return makeId(t + std::chrono::microseconds{offset}); };
    const auto movements = db.query("SELECT * FROM stock_movements WHERE reference_id = ? ORDER BY id", {saleId});
    ASSERT_EQ(movements.size(), 3u);
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> expectedMovements = {
        {idAt(1001), zinc + "-b", -1}, {idAt(2001), "batch-a", -4}, {idAt(2002), "batch-b", -6}};
    for (size_t i = 0; i < movements.size(); ++i) {
        const auto& [id, batch, quantity] = expectedMovements[i];
        EXPECT_EQ(text(movements[i], "id"), id);
        EXPECT_EQ(text(movements[i], "batch_id"), batch);
        EXPECT_EQ(integer(movements[i], "quantity"), quantity);
        EXPECT_EQ(text(movements[i], "movement_type"), "sale");
        EXPECT_EQ(text(movements[i], "reference_type"), "sale");
        EXPECT_EQ(text(movements[i], "notes"), "POS sale");
        EXPECT_EQ(text(movements[i], "created_by"), s.admin.id);
        EXPECT_EQ(text(movements[i], "created_at"), ts);
    }
    const auto items = db.query("SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", {saleId});
    ASSERT_EQ(items.size(), 3u);
    const std::vector<std::tuple<std::string, std::string, std::int64_t, double>> expectedItems = {
        {idAt(1501), zinc + "-b", 1, 2.0}, {idAt(2501), "batch-a", 4, 18.0}, {idAt(2502), "batch-b", 6, 27.0}};
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& [id, batch, quantity, lineTotal] = expectedItems[i];
        EXPECT_EQ(text(items[i], "id"), id);
        EXPECT_EQ(text(items[i], "batch_id"), batch);
        EXPECT_EQ(integer(items[i], "quantity"), quantity);
        EXPECT_DOUBLE_EQ(real(items[i], "unit_price"), i == 0 ? 2.0 : 4.5);
        EXPECT_DOUBLE_EQ(real(items[i], "line_total"), lineTotal);
    }

    const auto audit = db.query("SELECT * FROM audit_events WHERE event_type = 'sales.complete'");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(text(audit[0], "details"), "Completed HLP-T1-20250305-0001");
    EXPECT_EQ(text(audit[0], "actor_id"), s.admin.id);
    EXPECT_EQ(text(audit[0], "created_at"), ts);

    // The receipt returned at once: the cart's lines in cart order, one line per cart line.
    EXPECT_EQ(receipt.pharmacy, s.pharmacy);
    EXPECT_EQ(receipt.cashier, s.admin);
    EXPECT_EQ(receipt.lines, (std::vector<ReceiptLine>{{"Zinc Tablets", 1, 2.0, 2.0}, {"Amoxicillin 500mg", 10, 4.5, 45.0}}));
    EXPECT_EQ(receipt.sale, (ReceiptSale{"HLP-T1-20250305-0001", toLocal(t), 47.0, 0.0, 0.0, 47.0, "Cash", std::nullopt,
                                         50.0, 3.0}));
}

// A register faster than a person (the crash harness's seller) rings up the next sale within a few
// milliseconds: its ids, the sale's time plus some microseconds per line, meet the last sale's.
TEST_F(SaleTest, ASaleThatLandsOnTheLastSalesIdsIsWrittenALittleLaterNotRefused) {
    const std::string zinc = product("Zinc Tablets", 50);
    const std::string amox = product("Amoxicillin 500mg", 50);
    const std::vector<SaleCartLine> lines = {cartLine(zinc, "Zinc Tablets", 1, 2.0),
                                             cartLine(amox, "Amoxicillin 500mg", 1, 4.5)};
    sell(lines, cashPayment(10));
    const TimePoint first = s.clock.now();
    // One millisecond on, the first line's movement id (t + 1 ms + 1001 us) is the first sale's
    // second line's (t + 2001 us).
    s.clock.advance(std::chrono::milliseconds(1));
    const StoreFootprint before = footprint();
    // completeSale is called directly and not through sell, which would first move the clock a
    // second ahead and so avoid the collision this test needs.
    const auto receipt = db.completeSale(s.admin, "T1", lines, cashPayment(10), s.pharmacy, s.pharmacy.id);

    const StoreFootprint after = footprint();
    EXPECT_EQ(after.sales, before.sales + 1);
    EXPECT_EQ(after.movements, before.movements + 2);
    EXPECT_EQ(after.items, before.items + 2);
    // The second sale is written in full: one sale, two movements, two items and two units off the
    // shelf.
    EXPECT_EQ(after.unitsOnShelf, before.unitsOnShelf - 2);
    // Written again four milliseconds later (one per line, and two), clear of the first sale's ids.
    const TimePoint written = first + std::chrono::milliseconds(1) + std::chrono::microseconds(4000);
    EXPECT_EQ(text(saleRow(receipt.sale.receiptNumber), "id"), makeId(written));
    // Moving the sale's time does not change its receipt sequence: it is still the second sale of
    // the day.
    EXPECT_EQ(receipt.sale.receiptNumber, "HLP-T1-20250305-0002");
}

TEST_F(SaleTest, SameExpiryDrawsEarlierReceiptThenSmallerIdAndUndatedLast) {
    const std::string id = insertProductRow(db, s.pharmacy.id, "Ibuprofen");
    const std::vector<BatchRow> batches = {
        {"b-undated", id, 2, std::nullopt, "2025-01-01T08:00:00.000"},
        {"b2", id, 2, "2025-06-01", "2025-02-02T08:00:00.000"},
        {"b3", id, 2, "2025-06-01", "2025-02-01T08:00:00.000"},
        {"b1", id, 2, "2025-06-01", "2025-02-02T08:00:00.000"},
    };
    // Selling 3 empties b3 (received first) and takes 1 from b1. The next 2 empty b1 and take 1
    // from b2. The last 2 empty b2 and take 1 from the undated batch, which comes last even though
    // it was received earliest.
    for (const auto& b : batches) {
        insertBatchRow(db, s.pharmacy.id, b);
    }
    // Expected order: b3 (received first), b1 and b2 (same time, by id), then the undated batch.
    const std::vector<std::pair<std::int64_t, std::map<std::string, std::int64_t>>> steps = {
        {3, {{"b3", 0}, {"b1", 1}, {"b2", 2}, {"b-undated", 2}}},
        {2, {{"b3", 0}, {"b1", 0}, {"b2", 1}, {"b-undated", 2}}},
        {2, {{"b3", 0}, {"b1", 0}, {"b2", 0}, {"b-undated", 1}}},
    };
    for (const auto& [quantity, expected] : steps) {
        sell({cartLine(id, "Ibuprofen", quantity, 1.0)}, cashPayment(10));
        for (const auto& [batch, remaining] : expected) {
            EXPECT_EQ(batchRemaining(db, batch), remaining) << batch << " after selling " << quantity;
        }
    }
}

TEST_F(SaleTest, SellsOnlySellableBatchesExpiringTodayIncluded) {
    const std::string id = insertProductRow(db, s.pharmacy.id, "Paracetamol");
    const std::vector<BatchRow> batches = {
        {"expired-yesterday", id, 5, "2025-03-04"},
        {"expires-today", id, 2, "2025-03-05"},
        {"undated", id, 3, std::nullopt},
        {"deleted", id, 5, std::nullopt, "2025-01-01T08:00:00.000", 1.0, "active", "2025-02-01T08:00:00.000"},
        {"quarantined", id, 5, std::nullopt, "2025-01-01T08:00:00.000", 1.0, "quarantined"},
        {"empty", id, 0, "2025-03-10"},
    };
    for (const auto& b : batches) {
        insertBatchRow(db, s.pharmacy.id, b);
    }

    // Only expires-today (2) and undated (3) can be sold, so asking for 6 is refused with 5
    // available.
    const auto before = footprint();
    EXPECT_EQ(stateErrorOf([&] { sell({cartLine(id, "Paracetamol", 6, 1.0)}, cashPayment(10)); }),
              "Insufficient stock for Paracetamol. Available: 5.");
    EXPECT_EQ(footprint(), before);

    // Selling 4 empties the dated batch first and then takes 2 of the undated batch's 3, leaving
    // 1.
    sell({cartLine(id, "Paracetamol", 4, 1.0)}, cashPayment(10));
    EXPECT_EQ(batchRemaining(db, "expires-today"), 0);
    EXPECT_EQ(batchRemaining(db, "undated"), 1);
    for (const char* untouched : {"expired-yesterday", "deleted", "quarantined"}) {
        EXPECT_EQ(batchRemaining(db, untouched), 5) << untouched;
    }
}

// The first line alone could be filled; the whole sale must still be refused when the second line
// is short.
TEST_F(SaleTest, ShortSecondLineFailsTheWholeSale) {
    const std::string first = product("Cough Syrup", 5);
    const std::string second = product("Vitamin C", 1);
    const auto before = footprint();
    EXPECT_EQ(stateErrorOf([&] {
                  sell({cartLine(first, "Cough Syrup", 2, 3.0), cartLine(second, "Vitamin C", 2, 1.0)}, cashPayment(10));
              }),
              "Insufficient stock for Vitamin C. Available: 1.");
    EXPECT_EQ(footprint(), before);
    EXPECT_EQ(batchRemaining(db, first + "-b"), 5);

    // The failed attempt did not use up a receipt number either.
    EXPECT_EQ(sell({cartLine(first, "Cough Syrup", 2, 3.0)}, cashPayment(10)).sale.receiptNumber,
              "HLP-T1-20250305-0001");
}

// Only a sale whose method is "Cash" keeps the amount handed over and computes change. Every other
// method stores the sale total as the amount paid with zero change, whether 0, 1 or 500 was passed
// in.
TEST_F(SaleTest, AmountPaidAndChangeFollowThePaymentMethod) {
    const std::string id = product("Antimalarial", 100);
    struct Case {
        PaymentInput payment;
        std::string error;
        double paid, change;
    };
    // Total 45.50 in every case.
    const std::vector<Case> cases = {
        {cashPayment(40.0), "Cash amount paid must cover the total.", 0, 0},
        {cashPayment(50.0), "", 50.0, 4.5},
        {cashPayment(45.5), "", 45.5, 0.0},
        {mobileMoneyPayment(0.0, "REF1"), "", 45.5, 0.0},
        {mobileMoneyPayment(500.0, "REF2"), "", 45.5, 0.0},
        {PaymentInput{"Card", 1.0, "card", "C-1", 0, 0}, "", 45.5, 0.0},
        // The cash rule keys on the display name; cash received that is not a number never covers.
        {PaymentInput{"Cash", std::numeric_limits<double>::quiet_NaN(), "cash", "", 0, 0},
         "Sale amounts must be valid numbers.", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payment.paymentMethod + " " + std::to_string(c.payment.amountPaid));
        const auto before = footprint();
        // An error case must also leave the footprint unchanged; it then skips the success checks.
        if (!c.error.empty()) {
            EXPECT_EQ(stateErrorOf([&] { sell({cartLine(id, "Antimalarial", 1, 45.5)}, c.payment); }), c.error);
            EXPECT_EQ(footprint(), before);
            continue;
        }
        const auto receipt = sell({cartLine(id, "Antimalarial", 1, 45.5)}, c.payment);
        EXPECT_DOUBLE_EQ(receipt.sale.amountPaid, c.paid);
        EXPECT_DOUBLE_EQ(receipt.sale.changeDue, c.change);
        const auto row = saleRow(receipt.sale.receiptNumber);
        EXPECT_DOUBLE_EQ(real(row, "amount_paid"), c.paid);
        EXPECT_DOUBLE_EQ(real(row, "change_due"), c.change);
        EXPECT_EQ(text(row, "payment_method"), c.payment.paymentMethod);
        EXPECT_EQ(text(row, "payment_method_code"), c.payment.paymentMethodCode);
    }
}

// The subtotal is 2 × 10.0 = 20.0. A discount of 20.01 would make the total negative and is
// refused, and a negative discount is refused on its own. A discount of exactly 20.0 is accepted
// with a cash payment of 0.
TEST_F(SaleTest, DiscountUpToTheSubtotalIsAcceptedAndBeyondItRefused) {
    const std::string id = product("Bandages", 10);
    const auto before = footprint();
    EXPECT_EQ(stateErrorOf([&] { sell({cartLine(id, "Bandages", 2, 10.0)}, cashPayment(0, 20.01)); }),
              "Total cannot be negative.");
    EXPECT_EQ(stateErrorOf([&] { sell({cartLine(id, "Bandages", 2, 10.0)}, cashPayment(30, -5.0)); }),
              "Discount cannot be negative.");
    EXPECT_EQ(footprint(), before);

    const auto receipt = sell({cartLine(id, "Bandages", 2, 10.0)}, cashPayment(0, 20.0));
    EXPECT_DOUBLE_EQ(receipt.sale.subtotal, 20.0);
    EXPECT_DOUBLE_EQ(receipt.sale.discount, 20.0);
    EXPECT_DOUBLE_EQ(receipt.sale.total, 0.0);
    EXPECT_DOUBLE_EQ(receipt.sale.changeDue, 0.0);
    const auto row = saleRow(receipt.sale.receiptNumber);
    EXPECT_DOUBLE_EQ(real(row, "discount"), 20.0);
    EXPECT_DOUBLE_EQ(real(row, "total"), 0.0);
    // The fully discounted sale still draws its 2 units from stock.
    EXPECT_EQ(batchRemaining(db, id + "-b"), 8);
}

TEST_F(SaleTest, AmountsAreComparedToThePesewaSoASumJustAboveTheShownTotalIsPayable) {
    // Three units at 0.10 sum to 0.30000000000000004; the register shows, and is handed, 0.30.
    const std::string id = product("Lozenges", 100);
    struct Case {
        PaymentInput payment;
        std::string error;
        double total, change;
    };
    // 0.30 covers the 0.30000000000000004 total because the comparison is made to two decimal
    // places. 0.29 is still short. Paying 1.00 gives 0.70 in change.
    const std::vector<Case> cases = {
        {cashPayment(0.30), "", 0.3, 0.0},
        {cashPayment(0.29), "Cash amount paid must cover the total.", 0, 0},
        {cashPayment(1.00), "", 0.3, 0.7},
        // A discount of the whole subtotal as shown leaves nothing to pay, never a negative total.
        {cashPayment(0.0, 0.30), "", 0.0, 0.0},
        {cashPayment(0.0, 0.31), "Total cannot be negative.", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.payment.amountPaid) + " less " + std::to_string(c.payment.discount));
        const auto before = footprint();
        if (!c.error.empty()) {
            EXPECT_EQ(stateErrorOf([&] { sell({cartLine(id, "Lozenges", 3, 0.10)}, c.payment); }), c.error);
            EXPECT_EQ(footprint(), before);
            continue;
        }
        const auto receipt = sell({cartLine(id, "Lozenges", 3, 0.10)}, c.payment);
        EXPECT_NEAR(receipt.sale.total, c.total, 1e-9);
        // These checks catch a tiny negative value such as 0.30 − 0.30000000000000004, which the
        // amounts must never end up as.
        EXPECT_GE(receipt.sale.total, 0.0);
        EXPECT_NEAR(receipt.sale.changeDue, c.change, 1e-9);
        const auto row = saleRow(receipt.sale.receiptNumber);
        EXPECT_GE(real(row, "total"), 0.0);
        EXPECT_GE(real(row, "change_due"), 0.0);
    }
}

TEST_F(SaleTest, ReferenceIsTrimmedAndABlankOneStoredAsNull) {
    const std::string id = product("Test Strips", 10);
    // A reference of only spaces is stored as NULL and returned as std::nullopt, not as an empty
    // string.
    const auto blank = sell({cartLine(id, "Test Strips", 1, 3.0)}, mobileMoneyPayment(3.0, "   "));
    EXPECT_EQ(blank.sale.paymentReference, std::nullopt);
    EXPECT_TRUE(saleRow(blank.sale.receiptNumber).isNull("payment_reference"));

    const auto padded = sell({cartLine(id, "Test Strips", 1, 3.0)}, mobileMoneyPayment(3.0, "  MM-778 "));
    EXPECT_EQ(padded.sale.paymentReference, std::optional<std::string>("MM-778"));
    EXPECT_EQ(text(saleRow(padded.sale.receiptNumber), "payment_reference"), "MM-778");
}

TEST_F(SaleTest, TaxIsStoredFromThePaymentButTheReturnedReceiptShowsZero) {
    const std::string id = product("Sunscreen", 10);
    auto payment = cashPayment(20.0);
    payment.tax = 1.5;
    // The 1.5 tax is written to the sales row but is added neither to the returned total (12.0)
    // nor to the returned receipt's tax.
    const auto receipt = sell({cartLine(id, "Sunscreen", 1, 12.0)}, payment);
    EXPECT_DOUBLE_EQ(receipt.sale.tax, 0.0);
    EXPECT_DOUBLE_EQ(receipt.sale.total, 12.0);
    EXPECT_DOUBLE_EQ(real(saleRow(receipt.sale.receiptNumber), "tax"), 1.5);
}

TEST_F(SaleTest, DaySequenceCountsEveryWorkstationsRowsOfTheDayAndNeverRepeats) {
    const std::string id = product("Glucose", 1000);
    db.execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('other', 'Other', ?, ?)",
               {std::string("2025-01-01T00:00:00.000"), std::string("2025-01-01T00:00:00.000")});
    // Not counted: another pharmacy's sale today, this pharmacy's yesterday and tomorrow.
    insertSaleRow(db, "other", s.admin.id, "x1", "OTH-T1-20250305-0001", "2025-03-05T08:00:00.000");
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "x2", "HLP-T1-20250304-0001", "2025-03-04T23:59:59.999");
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "x3", "HLP-T1-20250306-0001", "2025-03-06T00:00:00.000");

    EXPECT_EQ(sell({cartLine(id, "Glucose", 1, 1.0)}, cashPayment(1), "T2").sale.receiptNumber,
              "HLP-T2-20250305-0001");

    // Counted whatever the status and workstation, from midnight on.
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "x4", "HLP-T1-20250305-0001", "2025-03-05T00:00:00.000");
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "x5", "HLP-T1-20250305-0002", "2025-03-05T08:30:00.000", "voided");
    // Today's rows are now T2's 0001, x4 and the voided x5, three in all, so the next sequence is
    // 3 + 1 = 4.
    EXPECT_EQ(sell({cartLine(id, "Glucose", 1, 1.0)}, cashPayment(1), "T2").sale.receiptNumber,
              "HLP-T2-20250305-0004");

    // A merged row of a workstation that shares this device code already holds the next number.
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "x6", "HLP-T2-20250305-0006", "2025-03-05T07:00:00.000");
    // Five rows of today give 6, but x6 already holds T2's 0006, so the number moves on to 0007.
    // The audit event records the number actually used.
    const auto skipped = sell({cartLine(id, "Glucose", 1, 1.0)}, cashPayment(1), "T2");
    EXPECT_EQ(skipped.sale.receiptNumber, "HLP-T2-20250305-0007");
    EXPECT_EQ(text(db.query("SELECT details FROM audit_events WHERE event_type = 'sales.complete' "
                            "ORDER BY created_at DESC LIMIT 1")
                       .at(0),
                   "details"),
              "Completed HLP-T2-20250305-0007");

    // A row stored under another day (a clock set back) still holds its number.
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "x7", "HLP-T2-20250305-0008", "2025-03-04T12:00:00.000");
    // Six rows of today give 7; 0007 is taken, and so is 0008, stored under 03-04. The check for a
    // taken number ignores the date, so the next free number is 0009.
    EXPECT_EQ(sell({cartLine(id, "Glucose", 1, 1.0)}, cashPayment(1), "T2").sale.receiptNumber,
              "HLP-T2-20250305-0009");

    // Ten thousand and above are written in full.
    db.transaction([&] {
        // Seven rows of today plus these 9992 on T9 make 9999, so the next sequence is 10000. It
        // is written with all five digits, not cut to four.
        for (int i = 0; i < 9992; ++i) {
            insertSaleRow(db, s.pharmacy.id, s.admin.id, "bulk" + std::to_string(i),
                          "HLP-T9-20250305-" + std::to_string(i), "2025-03-05T06:00:00.000");
        }
    });
    EXPECT_EQ(sell({cartLine(id, "Glucose", 1, 1.0)}, cashPayment(1), "T2").sale.receiptNumber,
              "HLP-T2-20250305-10000");
}

TEST_F(SaleTest, ReceiptNumberPrefixAndDeviceCodeRules) {
    const std::string id = product("Cotton Wool", 100);
    struct Case {
        std::string deviceCode;
        std::optional<std::string> storedPrefix;
        std::string name;
        std::string expectedStem;
    };
    // The cases show that a blank device code falls back to T1 and that " T3 " is trimmed. A
    // stored prefix is upper-cased with its non-alphanumeric characters dropped ("ab-1 x" becomes
    // "AB1X"). Without a prefix the initials of the name are used, a blank name gives "TMD", and a
    // prefix is cut to eight characters.
    const std::vector<Case> cases = {
        {"   ", "HLP", "Harbor Lane Pharmacy", "HLP-T1-"},
        {" T3 ", "HLP", "Harbor Lane Pharmacy", "HLP-T3-"},
        {"T1", "ab-1 x", "Harbor Lane Pharmacy", "AB1X-T1-"},
        {"T1", std::nullopt, "Good Health Chemists", "GHC-T1-"},
        {"T1", std::nullopt, "   ", "TMD-T1-"},
        {"T1", "ABCDEFGHIJ", "Harbor Lane Pharmacy", "ABCDEFGH-T1-"},
    };
    // Every case sells for the same pharmacy id on the same day, so the sequence keeps counting up
    // across cases even though the stems differ.
    std::int64_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.deviceCode);
        Pharmacy pharmacy = s.pharmacy;
        pharmacy.name = c.name;
        pharmacy.receiptPrefix = c.storedPrefix;
        const auto receipt = sellFor(pharmacy, {cartLine(id, "Cotton Wool", 1, 1.0)}, cashPayment(1), c.deviceCode);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%s20250305-%04lld", c.expectedStem.c_str(),
                      static_cast<long long>(++sequence));
        EXPECT_EQ(receipt.sale.receiptNumber, expected);
        EXPECT_EQ(text(saleRow(expected), "id"), makeId(s.clock.now()));
    }
}

TEST_F(SaleTest, RefusesBadInputBeforeWritingAnything) {
    const std::string id = product("Eye Drops", 10);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<SaleCartLine> items;
        PaymentInput payment;
        std::string error;
    };
    // The cart is refused when it is empty, when a quantity is zero or negative (even after a
    // valid line), when a price or amount is NaN, or when the product is unknown, which reports 0
    // available.
    const std::vector<Case> cases = {
        {{}, cashPayment(10), "Add at least one item before completing a sale."},
        {{cartLine(id, "Eye Drops", 0, 2.0)}, cashPayment(10), "Quantity must be at least 1 for Eye Drops."},
        // A negative line would lower the total without putting anything back on the shelf.
        {{cartLine(id, "Eye Drops", 3, 2.0), cartLine(id, "Eye Drops", -2, 2.0)}, cashPayment(10),
         "Quantity must be at least 1 for Eye Drops."},
        {{cartLine(id, "Eye Drops", 1, nan)}, cashPayment(10), "Sale amounts must be valid numbers."},
        {{cartLine(id, "Eye Drops", 1, 2.0)}, cashPayment(10, nan), "Sale amounts must be valid numbers."},
        {{cartLine("no-such-product", "Ghost", 1, 2.0)}, cashPayment(10), "Insufficient stock for Ghost. Available: 0."},
    };
    const auto before = footprint();
    for (const auto& c : cases) {
        EXPECT_EQ(stateErrorOf([&] { sell(c.items, c.payment); }), c.error);
    }
    EXPECT_EQ(footprint(), before);

    db.close();
    // The empty-cart check comes before the database is touched, so it still reports its own
    // message once the store is closed.
    EXPECT_EQ(stateErrorOf([&] { sell({}, cashPayment(10)); }), "Add at least one item before completing a sale.");
    EXPECT_EQ(stateErrorOf([&] { sell({cartLine(id, "Eye Drops", 1, 2.0)}, cashPayment(10)); }),
              "Database has not been initialized.");
}

TEST_F(SaleTest, TwoLinesOfOneProductNeverOversell) {
    const std::string id = product("Syringes", 5);
    // Both lines draw on the same 5 units: after the first line's 3, the second line sees only 2
    // available.
    EXPECT_EQ(stateErrorOf([&] {
                  sell({cartLine(id, "Syringes", 3, 1.0), cartLine(id, "Syringes", 3, 1.0)}, cashPayment(10));
              }),
              "Insufficient stock for Syringes. Available: 2.");
    EXPECT_EQ(batchRemaining(db, id + "-b"), 5);
}

// With years of history these statements must stay index lookups, not scans of the history.
TEST_F(SaleTest, SaleAndReceiptStatementsUseTheIndexes) {
    const std::vector<std::pair<const char*, const char*>> expectations = {
        {sales_sql::countDaySales, "USING COVERING INDEX idx_sales_date"},
        {sales_sql::receiptNumberTaken, "USING COVERING INDEX idx_sales_receipt_number"},
        {sales_sql::sellableBatches, "USING INDEX idx_stock_batches_product_expiry"},
        {sales_sql::receiptLines, "idx_sale_items_sale"},
        {sales_sql::saleIdsByReceiptNumber, "USING INDEX idx_sales_receipt_number"},
    };
    for (const auto& [sql, index] : expectations) {
        std::string plan;
        for (const auto& row : db.query(std::string("EXPLAIN QUERY PLAN ") + sql)) {
            plan += text(row, "detail") + "\n";
        }
        EXPECT_NE(plan.find(index), std::string::npos) << sql << "\n" << plan;
        // None of these plans may scan the sales or stock_batches tables in full.
        EXPECT_EQ(plan.find("SCAN sales"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("SCAN stock_batches"), std::string::npos) << plan;
    }
}

// ---- Receipt loading ----

TEST_F(SaleTest, LoadedReceiptRegroupsBatchSlicesUnderCurrentNamesAlphabetically) {
    const std::string zinc = insertProductRow(db, s.pharmacy.id, "Zinc Tablets");
    insertBatchRow(db, s.pharmacy.id, BatchRow{"z1", zinc, 4, "2025-04-01"});
    insertBatchRow(db, s.pharmacy.id, BatchRow{"z2", zinc, 6, "2025-05-01"});
    // The lower-case name tests the case-insensitive order of the lines on a receipt that is
    // loaded back.
    const std::string amox = product("amoxicillin syrup", 3);
    auto payment = mobileMoneyPayment(0, "");
    payment.tax = 0.75;
    // Zinc's 10 units come from z1 (4) and z2 (6), which writes two sale_items rows that the
    // loaded receipt has to regroup into one line.
    const auto sold = sell({cartLine(zinc, "Zinc Tablets", 10, 1.25), cartLine(amox, "amoxicillin syrup", 2, 8.0)},
                           payment);
    // Renaming the product after the sale shows that the loaded receipt uses the current product
    // name.
    db.execute("UPDATE products SET name = 'Zinc Tablets 20mg' WHERE id = ?", {zinc});

    const auto saleId = db.findSaleIdByReceiptNumber(s.pharmacy.id, sold.sale.receiptNumber);
    ASSERT_EQ(saleId, std::optional<std::string>(makeId(s.clock.now())));
    const auto loaded = db.loadReceipt(s.pharmacy.id, *saleId);

    // Same time for every item, so the order falls to the name without regard to case.
    EXPECT_EQ(loaded.lines,
              (std::vector<ReceiptLine>{{"amoxicillin syrup", 2, 8.0, 16.0}, {"Zinc Tablets 20mg", 10, 1.25, 12.5}}));
    EXPECT_EQ(sold.lines[0].productName, "Zinc Tablets");
    EXPECT_EQ(loaded.pharmacy, s.pharmacy);
    EXPECT_EQ(loaded.cashier, s.admin);
    ReceiptSale expected = sold.sale;
    expected.tax = 0.75; // the stored column, where the receipt returned at once shows 0
    EXPECT_EQ(loaded.sale, expected);
    EXPECT_EQ(loaded.sale.paymentReference, std::nullopt);

    // A row merged from elsewhere with an empty reference reads the same as one without.
    db.execute("UPDATE sales SET payment_reference = '' WHERE id = ?", {*saleId});
    EXPECT_EQ(db.loadReceipt(s.pharmacy.id, *saleId).sale.paymentReference, std::nullopt);
}

TEST_F(SaleTest, LoadReceiptFailures) {
    const std::string id = product("Plasters", 10);
    const auto sold = sell({cartLine(id, "Plasters", 1, 1.0)}, cashPayment(5));
    const std::string saleId = makeId(s.clock.now());
    db.execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('other', 'Other', ?, ?)",
               {std::string("2025-01-01T00:00:00.000"), std::string("2025-01-01T00:00:00.000")});
    db.execute("INSERT INTO users (id, pharmacy_id, name, username, role, created_at, updated_at) "
               "VALUES ('stranger', 'other', 'Stranger', 'stranger', 'cashier', ?, ?)",
               {std::string("2025-01-01T00:00:00.000"), std::string("2025-01-01T00:00:00.000")});
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "voided", "HLP-T1-20250305-0002", "2025-03-05T10:00:00.000", "voided");
    insertSaleRow(db, "other", s.admin.id, "foreign", "OTH-T1-20250305-0001", "2025-03-05T10:00:00.000");
    insertSaleRow(db, s.pharmacy.id, "stranger", "odd-cashier", "HLP-T1-20250305-0003", "2025-03-05T10:00:00.000");

    // The pharmacy is checked before the sale. Voided sales and sales of another pharmacy are
    // reported just like missing ones. A cashier who belongs to another pharmacy is reported as
    // not found.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"missing-pharmacy", saleId, "Pharmacy not found for receipt."},
        {s.pharmacy.id, "no-such-sale", "Sale receipt not found."},
        {s.pharmacy.id, "voided", "Sale receipt not found."},
        {s.pharmacy.id, "foreign", "Sale receipt not found."},
        {s.pharmacy.id, "odd-cashier", "Cashier not found for receipt."},
    };
    for (const auto& [pharmacyId, sale, error] : cases) {
        EXPECT_EQ(stateErrorOf([&] { db.loadReceipt(pharmacyId, sale); }), error) << sale;
    }
    EXPECT_EQ(db.loadReceipt(s.pharmacy.id, saleId).sale.receiptNumber, sold.sale.receiptNumber);
    db.close();
    EXPECT_EQ(stateErrorOf([&] { db.loadReceipt(s.pharmacy.id, saleId); }), "Database has not been initialized.");
}

// A reprint shows what the customer was handed: the pharmacy's phone number (and its name,
// address and registration numbers) as printed on the day of the sale. It used to print today's.
TEST_F(SaleTest, AReprintShowsThePharmacyAsItWasOnTheDayOfTheSale) {
    const std::string id = product("Plasters", 10);
    const auto sold = sell({cartLine(id, "Plasters", 1, 1.0)}, cashPayment(5));
    const std::string saleId = makeId(s.clock.now());
    ASSERT_TRUE(s.pharmacy.phone.has_value());
    // Every detail of the pharmacy changes here, so each field of the reprint can be compared with
    // what the sale printed.
    db.updatePharmacySettings(PharmacySettingsInput{"Harbor Lane Chemists", "7 New Road, Accra", "0244111222", "TIN-2",
                                                    "VAT-2", "LIC-2", s.pharmacy.receiptPrefix.value_or(""), "T1"},
                              s.pharmacy.id);
    const Pharmacy today = *db.loadPharmacy();
    ASSERT_EQ(today.phone, std::optional<std::string>("0244111222"));

    const Pharmacy printed = db.loadReceipt(s.pharmacy.id, saleId).pharmacy;
    EXPECT_EQ(printed.name, sold.pharmacy.name);
    EXPECT_EQ(printed.address, sold.pharmacy.address);
    EXPECT_EQ(printed.phone, sold.pharmacy.phone);
    EXPECT_EQ(printed.tin, sold.pharmacy.tin);
    EXPECT_EQ(printed.vatNumber, sold.pharmacy.vatNumber);
    EXPECT_EQ(printed.licenseNumber, sold.pharmacy.licenseNumber);

    // A sale after the change prints the new details.
    const auto later = sellFor(today, {cartLine(id, "Plasters", 1, 1.0)}, cashPayment(5));
    const std::string laterId = makeId(s.clock.now());
    EXPECT_EQ(db.loadReceipt(s.pharmacy.id, laterId).pharmacy.phone, std::optional<std::string>("0244111222"));
    EXPECT_EQ(later.pharmacy.phone, std::optional<std::string>("0244111222"));

    // A sale with no stored header (made before they were kept, or merged from another
    // workstation) prints the pharmacy as it is now.
    db.execute("DELETE FROM sale_receipt_headers WHERE sale_id = ?", {saleId});
    EXPECT_EQ(db.loadReceipt(s.pharmacy.id, saleId).pharmacy, today);
}

// A version-3 file gains the receipt headers on opening; its sales keep loading, with today's details.
TEST_F(SaleTest, AnOlderStoreGainsTheReceiptHeadersAndItsSalesStillLoad) {
    const std::string id = product("Plasters", 10);
    sell({cartLine(id, "Plasters", 1, 1.0)}, cashPayment(5));
    const std::string saleId = makeId(s.clock.now());
    // Dropping the table and setting user_version to 3 makes the reopened store go through the
    // upgrade.
    db.execute("DROP TABLE sale_receipt_headers");
    db.execute("PRAGMA user_version = 3");
    db.close();

    AppDatabase reopened(s.dir.path(), s.clock);
    reopened.initialize();
    // Opening the store again brings it to user_version 6 with an empty headers table; the old
    // sale has no header, so it loads with the current pharmacy.
    EXPECT_EQ(std::get<std::int64_t>(reopened.query("PRAGMA user_version").front().values().front()), 6);
    EXPECT_EQ(rowCount(reopened, "sale_receipt_headers"), 0);
    EXPECT_EQ(reopened.loadReceipt(s.pharmacy.id, saleId).pharmacy, *reopened.loadPharmacy());
    s.clock.advance(std::chrono::seconds(1));
    // A sale made after the upgrade writes its header row, which brings the count to 1.
    reopened.completeSale(s.admin, "T1", {cartLine(id, "Plasters", 1, 1.0)}, cashPayment(5), s.pharmacy, s.pharmacy.id);
    EXPECT_EQ(rowCount(reopened, "sale_receipt_headers"), 1);
}

TEST_F(SaleTest, FindsSalesByReceiptNumber) {
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "s1", "HLP-T1-20250305-0001", "2025-03-05T10:00:00.000");
    // Written on another day than its number says, and a number without a date: found all the same.
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "s2", "HLP-T1-20250101-0001", "2025-03-05T10:00:00.000");
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "s3", "IMPORTED-7", "2025-03-05T10:00:00.000");
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "d1", "HLP-T1-20250305-0009", "2025-03-05T10:00:00.000");
    insertSaleRow(db, s.pharmacy.id, s.admin.id, "d2", "HLP-T1-20250305-0009", "2025-03-05T11:00:00.000");

    // The lookup is an exact match on the stored number, whatever date or format that number
    // carries. A number that is absent, or that is filed under another pharmacy, gives
    // std::nullopt.
    EXPECT_EQ(db.findSaleIdByReceiptNumber(s.pharmacy.id, "HLP-T1-20250305-0001"), std::optional<std::string>("s1"));
    EXPECT_EQ(db.findSaleIdByReceiptNumber(s.pharmacy.id, "HLP-T1-20250101-0001"), std::optional<std::string>("s2"));
    EXPECT_EQ(db.findSaleIdByReceiptNumber(s.pharmacy.id, "IMPORTED-7"), std::optional<std::string>("s3"));
    EXPECT_EQ(db.findSaleIdByReceiptNumber(s.pharmacy.id, "HLP-T1-20250305-0002"), std::nullopt);
    EXPECT_EQ(db.findSaleIdByReceiptNumber("other", "HLP-T1-20250305-0001"), std::nullopt);
    // Two sales of this pharmacy share this number, so the lookup throws instead of picking one of
    // them.
    EXPECT_EQ(stateErrorOf([&] { db.findSaleIdByReceiptNumber(s.pharmacy.id, "HLP-T1-20250305-0009"); }),
              "More than one sale has the receipt number HLP-T1-20250305-0009.");
}

} // namespace
