/*
 * Exercises the demo sales-history generator against a freshly set-up store. GeneratedStore opens
 * a test store, generates a 30-product pharmacy, then generates a seeded five-day history and
 * keeps the generator's result. The tests compare that result with the rows the register path
 * wrote: sales, audit events, sale items, stock movements and batches. Determinism is checked by
 * building a second store from the same options and comparing sales position by position. Refusals
 * go through failureOf, which turns a StateError into its message, and the test then confirms that
 * nothing was written.
 */
#include "core/demo/generator.h"
#include "core/demo/sales_history.h"
#include "core/util/errors.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace tallymed {
namespace {

// Runs the action and returns the StateError's message, or a marker text when nothing is thrown;
// any other exception type propagates and fails the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const StateError& e) {
        return e.message();
    }
    return "<no error>";
}

// Reads the first column of the first row as an integer, so the query must return at least one row
// holding an integer; the aggregates used here return exactly one row.
std::int64_t single(AppDatabase& db, const std::string& sql) {
    return std::get<std::int64_t>(db.query(sql).front().values().front());
}

struct GeneratedStore : test::TestStore {
    demo::SalesHistoryResult result;

    // Order matters: the sales history sells the products of an existing pharmacy, so
    // generatePharmacy runs first. Seed 7 fixes the random choices, which the determinism check
    // below relies on, and minLines 0 keeps the counter's usual cart mix.
    explicit GeneratedStore(int sales, int minLines = 0) {
        open();
        demo::GeneratorOptions pharmacy;
        pharmacy.products = 30;
        pharmacy.adminPassword = "secret1";
        demo::generatePharmacy(*db, pharmacy);
        demo::SalesHistoryOptions history;
        history.sales = sales;
        history.days = 5;
        history.seed = 7;
        history.minLines = minLines;
        result = demo::generateSalesHistory(*db, history);
    }
};

TEST(SalesHistory, SellsThroughTheRegisterPathWithinBusinessHoursUpToNow) {
    GeneratedStore a(300);
    AppDatabase& db = *a.db;
    const auto pharmacy = *db.loadPharmacy();
    EXPECT_EQ(a.result.sales, 300);
    EXPECT_EQ(test::rowCount(db, "sales"), 300);
    // Each completed sale writes exactly one 'sales.complete' audit event, so this count must
    // equal the number of sales.
    EXPECT_EQ(single(db, "SELECT COUNT(*) FROM audit_events WHERE event_type = 'sales.complete'"), 300);
    EXPECT_EQ(single(db, "SELECT COALESCE(SUM(quantity), 0) FROM sale_items"), a.result.unitsSold);
    // Sale movements are stored as negative quantities, so the negated sum is the units sold; it
    // must agree with both the sale items and the generator's own total.
    EXPECT_EQ(single(db, "SELECT -SUM(quantity) FROM stock_movements WHERE movement_type = 'sale'"),
              a.result.unitsSold);
    // The history may never sell more than a batch holds.
    EXPECT_EQ(single(db, "SELECT COUNT(*) FROM stock_batches WHERE quantity_remaining < 0"), 0);
    // The store reads its own clock again once generation is over.
    EXPECT_EQ(&db.clock(), &static_cast<const Clock&>(a.clock));

    // Five days, opening hours only, nothing after "now" (2025-03-05 09:07), numbered per day.
    const auto sales = db.listSales(pharmacy.id);
    ASSERT_EQ(sales.size(), 300u);
    std::set<std::string> days;
    for (const auto& sale : sales) {
        days.insert(formatIsoDate(sale.saleDate));
        EXPECT_GE(sale.saleDate.hour, 8);
        EXPECT_LT(sale.saleDate.hour, 20);
        EXPECT_LE(sale.saleDate, toLocal(a.clock.now()));
        // The right-hand side must be 16 characters for the comparison to pass: 'OCP-T1-' is 7,
        // the compact date 8, and the dash 1.
        EXPECT_EQ(sale.receiptNumber.substr(0, 16), "OCP-T1-" + formatCompactDate(sale.saleDate) + "-");
        EXPECT_GE(sale.itemCount, 1);
    }
    EXPECT_EQ(days, (std::set<std::string>{"2025-03-01", "2025-03-02", "2025-03-03", "2025-03-04", "2025-03-05"}));
    // At least one generated sale falls on the clock's own day.
    EXPECT_FALSE(db.listTodaySales(pharmacy.id).empty());

    // The same options give the same history.
    GeneratedStore b(300);
    // A second store built from the same options must give the same list in the same order,
    // compared by receipt number, date and total at each position.
    const auto again = b.db->listSales(b.db->loadPharmacy()->id);
    ASSERT_EQ(again.size(), sales.size());
    for (std::size_t i = 0; i < sales.size(); ++i) {
        EXPECT_EQ(again[i].receiptNumber, sales[i].receiptNumber);
        EXPECT_EQ(again[i].saleDate, sales[i].saleDate);
        EXPECT_EQ(again[i].total, sales[i].total);
    }
}

TEST(SalesHistory, LargerCartsOnRequest) {
    // The counter's mix is mostly single lines; carts of 2 to 4 lines average about three.
    const auto linesPerSale = [](AppDatabase& db) {
        // Concatenating sale_id and product_id counts distinct cart lines, and dividing by the
        // sales gives lines per sale; for example, 900 lines over 300 sales gives 3.0.
        return static_cast<double>(single(db, "SELECT COUNT(DISTINCT sale_id || product_id) FROM sale_items")) /
               static_cast<double>(single(db, "SELECT COUNT(*) FROM sales"));
    };
    GeneratedStore usual(300);
    // A minLines of 2 asks for carts of at least two lines each.
    GeneratedStore large(300, 2);
    EXPECT_LT(linesPerSale(*usual.db), 2.0);
    EXPECT_GT(linesPerSale(*large.db), 2.7);
}

TEST(SalesHistory, RefusesWhatItCannotSellAndWritesNothing) {
    test::TestStore empty;
    empty.open();
    // Default options on a store that has not been set up: the missing pharmacy is refused before
    // anything else.
    EXPECT_EQ(failureOf([&] { demo::generateSalesHistory(*empty.db, {}); }),
              "Set up the pharmacy before generating sales.");

    test::SetUpStore noProducts;
    EXPECT_EQ(failureOf([&] { demo::generateSalesHistory(*noProducts.db, {}); }),
              "Add an active product before generating sales.");

    test::SetUpStore s;
    test::insertProductRow(*s.db, s.pharmacy.id, "Paracetamol");
    struct Case {
        int sales;
        int days;
        std::string message;
        int minLines = 0;
    };
    // Each case breaks a single option; minLines is set only in the last two cases, and the other
    // cases keep 0.
    const std::vector<Case> cases = {
        {-1, 5, "Choose between 0 and 10000000 sales."},
        {10, 0, "Choose between 1 and 3650 days of sales history."},
        // 2025-03-05 from 08:00 to now (09:07) holds about 80 400 slots of 50 ms.
        {100000, 1, "Too many sales for the business hours of the chosen days."},
        {10, 5, "Choose a smallest cart of 0 to 4 lines.", 5},
        {10, 5, "Choose a smallest cart of 0 to 4 lines.", -1},
    };
    for (const auto& c : cases) {
        demo::SalesHistoryOptions options;
        options.sales = c.sales;
        options.days = c.days;
        options.minLines = c.minLines;
        // The sales count is streamed after the message so that a failing case can be identified.
        EXPECT_EQ(failureOf([&] { demo::generateSalesHistory(*s.db, options); }), c.message) << c.sales;
    }
    // No refusal writes anything, not even a stock receipt for the product it would have sold.
    EXPECT_EQ(test::rowCount(*s.db, "sales"), 0);
    EXPECT_EQ(test::rowCount(*s.db, "stock_batches"), 0);
}

} // namespace
} // namespace tallymed
