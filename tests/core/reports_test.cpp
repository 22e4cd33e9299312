/*
 * Tests the reporting queries of AppDatabase. These cover the paged and cursor-following sales
 * listings, today's and recent sales, dashboard metrics, onboarding flags, the fourteen-day daily
 * totals, the closed-store error and the query plans of the report SQL. The ReportsTest fixture
 * writes sales and their items straight into the tables with raw SQL, so each case controls dates,
 * statuses and pharmacy exactly. The store's fixed clock is what gives "today" and the day windows
 * their meaning. Each query result is then compared with expectations built by hand from those
 * rows.
 */
#include "core/db/reports_sql.h"
#include "core/models/report_records.h"
#include "core/util/errors.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::BatchRow;
using test::SetUpStore;

// A sale row with the columns the listings read, and one item per entry of `items`.
struct StoredSale {
    // Also used to build the receipt number ("R-" + id) and the item ids (id + "-i" + k).
    std::string id;
    // Written to sale_date, created_at and updated_at alike, so ordering and day windows all key
    // on this one value.
    std::string saleDate;
    // Written as subtotal, total and amount_paid; discount, tax and change stay 0.
    double total = 10.0;
    // The listings and totals below keep only "completed" rows; any other status is there to be
    // left out.
    std::string status = "completed";
    // Each entry becomes one sale_items row with that quantity; unit price is 1.0, so its
    // line_total equals the quantity.
    std::vector<std::int64_t> items;
    // std::nullopt is written as SQL NULL, which lets a test check that an absent reference reads
    // back as absent.
    std::optional<std::string> reference;
    std::string method = "Cash";
};

// A set-up store (now 2025-03-05 09:07 local) with one product and batch the sale items point at.
class ReportsTest : public ::testing::Test {
protected:
    // Members initialise in declaration order: db binds to the store built here, and productId
    // needs db, so this order must stay.
    SetUpStore s;
    AppDatabase& db = *s.db;
    std::string productId = test::insertProductRow(db, s.pharmacy.id, "Paracetamol 500mg");

    // Every sale item written by insertSale points at this batch "b-sold", so it must exist before
    // any sale is inserted.
    ReportsTest() { test::insertBatchRow(db, s.pharmacy.id, BatchRow{"b-sold", productId, 1000}); }

    // An empty pharmacyId means the fixture's own pharmacy; pass "other" (after addOtherPharmacy)
    // to file a sale elsewhere.
    void insertSale(const StoredSale& sale, const std::string& pharmacyId = {}) {
        const std::string pharmacy = pharmacyId.empty() ? s.pharmacy.id : pharmacyId;
        db.execute("INSERT INTO sales (id, pharmacy_id, receipt_number, sale_date, subtotal, discount, tax, total, "
                   "payment_method, payment_method_code, payment_reference, amount_paid, change_due, cashier_id, "
                   "status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, 'x', ?, ?, 0, ?, ?, ?, ?)",
                   {sale.id, pharmacy, "R-" + sale.id, sale.saleDate, sale.total, sale.total, sale.method,
                    sale.reference ? SqlValue{*sale.reference} : SqlValue{}, sale.total, s.admin.id, sale.status,
                    sale.saleDate, sale.saleDate});
        // Item k of sale "a" gets id "a-ik", so ids stay unique across sales.
        for (std::size_t k = 0; k < sale.items.size(); ++k) {
            db.execute("INSERT INTO sale_items (id, pharmacy_id, sale_id, product_id, batch_id, quantity, unit_price, "
                       "line_total, created_at) VALUES (?, ?, ?, ?, 'b-sold', ?, 1.0, ?, ?)",
                       {sale.id + "-i" + std::to_string(k), pharmacy, sale.id, productId, sale.items[k],
                        static_cast<double>(sale.items[k]), sale.saleDate});
        }
    }

    // Gives rows filed under pharmacy id "other" a pharmacy row of their own, so tests can check
    // that one pharmacy's queries never see another's sales.
    void addOtherPharmacy() {
        db.execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('other', 'Other', ?, ?)",
                   {std::string("2025-01-01T00:00:00.000"), std::string("2025-01-01T00:00:00.000")});
    }
};

// Keeps the order of the listing, so comparing the returned vector checks the ordering as well as
// membership.
std::vector<std::string> idsOf(const std::vector<SaleSummary>& sales) {
    std::vector<std::string> ids;
    for (const auto& sale : sales) {
        ids.push_back(sale.id);
    }
    return ids;
}

// Returns the StateError's message, or "<no error>" when the action succeeds; other exception
// types are not caught and fail the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const StateError& e) {
        return e.message();
    }
    return "<no error>";
}

// Gives a time i minutes after 08:00 on 2025-03-01. For example, i = 67 gives
// "2025-03-01T09:07:00.000" and i = 200 gives "2025-03-01T11:20:00.000". The hour stays valid for
// i below 960.
std::string minuteOf(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "2025-03-01T%02d:%02d:00.000", 8 + i / 60, i % 60);
    return text;
}

// ---- Sales listings ----

TEST_F(ReportsTest, PagesOfFiftyCoverEveryCompletedSaleOnceNewestFirst) {
    // Writes 120 completed sales one minute apart, plus voided sales and another pharmacy's sale
    // that the listings must skip. It then checks that offset paging and cursor paging both return
    // each completed sale exactly once, newest first.
    addOtherPharmacy();
    std::vector<std::string> newestFirst;
    // Three-digit zero padding ("s007") keeps the ids of differently sized numbers the same
    // length.
    auto idOf = [](int i) {
        char id[8];
        std::snprintf(id, sizeof id, "s%03d", i);
        return std::string(id);
    };
    // Sales s067 to s072 share one moment and straddle the boundary of the first two pages. They
    // are written out of id order: among themselves they list in the reverse of storage order.
    const int tieOrder[] = {70, 72, 67, 71, 69, 68};
    db.transaction([&] {
        for (int i = 0; i < 120; ++i) {
            // For i from 67 to 72 every sale gets minute 67, and the id comes from tieOrder
            // instead of i.
            const bool tied = i >= 67 && i <= 72;
            const std::string id = idOf(tied ? tieOrder[i - 67] : i);
            insertSale(StoredSale{id, minuteOf(tied ? 67 : i)});
            // Prepending in storage order makes the expected list the reverse of storage order.
            // The tie group therefore expects s068, s069 and s071 at positions 47 to 49, on page
            // one, and s067, s072 and s070 at positions 50 to 52, on page two.
            newestFirst.insert(newestFirst.begin(), id);
            if (i % 20 == 0) {
                // Six voided sales (i = 0, 20, ..., 100) share a completed sale's minute; they
                // must never appear in a page.
                insertSale(StoredSale{"void" + idOf(i), minuteOf(i), 10.0, "voided"});
            }
        }
        // Minute 200 is newer than every other sale, so a listing that ignored the pharmacy would
        // put "elsewhere" first.
        insertSale(StoredSale{"elsewhere", minuteOf(200)}, "other");
    });

    std::vector<std::string> paged;
    std::vector<std::size_t> sizes;
    // Offsets 0, 50, 100 and 150 over 120 sales give pages of 50, 50, 20 and 0.
    for (std::int64_t offset = 0; offset <= 150; offset += 50) {
        const auto page = db.listSales(s.pharmacy.id, 50, offset);
        sizes.push_back(page.size());
        for (const auto& id : idsOf(page)) {
            paged.push_back(id);
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20, 0}));
    EXPECT_EQ(paged, newestFirst);
    // With no limit and no offset, the listing returns all 120 completed sales.
    EXPECT_EQ(idsOf(db.listSales(s.pharmacy.id)), newestFirst);
    // A null limit with offset 115 returns the last five of the 120.
    EXPECT_EQ(idsOf(db.listSales(s.pharmacy.id, std::nullopt, 115)),
              std::vector<std::string>(newestFirst.end() - 5, newestFirst.end()));

    // Following the last loaded sale gives the same pages as the offsets.
    std::vector<std::string> followed = idsOf(db.listSales(s.pharmacy.id, 50, 0));
    sizes = {followed.size()};
    while (true) {
        // The cursor is the last id already loaded. After page one it is s071, which shares its
        // sale_date with s067, the next sale expected. The listing after a cursor must therefore
        // break ties the same way the offset listing does, or sales would be skipped or repeated.
        const auto page = db.listSalesAfter(s.pharmacy.id, followed.back(), 50);
        sizes.push_back(page.size());
        // The empty page ends the loop but is still recorded, which is where the trailing 0 in
        // sizes comes from.
        if (page.empty()) {
            break;
        }
        for (const auto& id : idsOf(page)) {
            followed.push_back(id);
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20, 0}));
    EXPECT_EQ(followed, newestFirst);
    // Both an unknown id and a sale belonging to another pharmacy are refused with the same
    // message as a cursor.
    EXPECT_EQ(failureOf([&] { db.listSalesAfter(s.pharmacy.id, "nope", 50); }), "Sale not found.");
    EXPECT_EQ(failureOf([&] { db.listSalesAfter(s.pharmacy.id, "elsewhere", 50); }), "Sale not found.");
}

TEST_F(ReportsTest, SummariesCarryTheSaleAndItsSummedItemsAsTheJoinedQueryDoes) {
    // Sale "a" has items of 2, 3 and 1 units, so its itemCount is expected to be 6.
    insertSale(StoredSale{"a", "2025-03-05T08:15:30.250", 41.5, "completed", {2, 3, 1}, "MP-77, A", "MTN MoMo"});
    insertSale(StoredSale{"b", "2025-03-04T17:00:00.000", 9.0, "completed", {}, std::nullopt, "Cash"});
    insertSale(StoredSale{"c", "2025-03-03T10:00:00.000", 4.0, "completed", {4}});
    // Sale "d" is voided and is newer than "b" and "c", yet it must not appear in the listing.
    insertSale(StoredSale{"d", "2025-03-05T08:30:00.000", 99.0, "voided", {7}});

    const auto sales = db.listSales(s.pharmacy.id);
    // The expected order is by sale_date descending: 03-05 08:15, then 03-04, then 03-03.
    ASSERT_EQ(idsOf(sales), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(sales[0], (SaleSummary{"a", "R-a", DateTime{2025, 3, 5, 8, 15, 30, 250000}, 41.5, "MTN MoMo",
                                     std::string("MP-77, A"), 6}));
    EXPECT_EQ(sales[1].itemCount, 0);
    EXPECT_EQ(sales[1].paymentReference, std::nullopt);

    // The straightforward join over the whole history gives the same records.
    std::vector<SaleSummary> joined;
    // This reference query uses a LEFT JOIN so sale "b", which has no items, still appears.
    // COALESCE turns its NULL sum into 0, and LIMIT -1 means no limit in SQLite.
    for (const auto& row : db.query("SELECT s.*, COALESCE(SUM(si.quantity), 0) AS item_count FROM sales s "
                                    "LEFT JOIN sale_items si ON si.sale_id = s.id AND si.pharmacy_id = ? "
                                    "WHERE s.pharmacy_id = ? AND s.status = 'completed' GROUP BY s.id "
                                    "ORDER BY s.sale_date DESC LIMIT ? OFFSET ?",
                                    {s.pharmacy.id, s.pharmacy.id, std::int64_t{-1}, std::int64_t{0}})) {
        joined.push_back(SaleSummary::fromMap(row));
    }
    EXPECT_EQ(sales, joined);
    // Limit 2 with offset 1 gives "b" and "c", the joined rows from index 1 onward.
    EXPECT_EQ(db.listSales(s.pharmacy.id, 2, 1), std::vector<SaleSummary>(joined.begin() + 1, joined.end()));
}

TEST_F(ReportsTest, TodaysSalesAreTheLocalDayNewestFirstAndRecentSalesTheTenNewest) {
    addOtherPharmacy();
    insertSale(StoredSale{"yesterday-last", "2025-03-04T23:59:59.999"});
    insertSale(StoredSale{"midnight", "2025-03-05T00:00:00.000", 1, "completed", {1}});
    insertSale(StoredSale{"morning", "2025-03-05T09:06:00.000", 2, "completed", {2, 2}});
    insertSale(StoredSale{"late", "2025-03-05T23:59:59.999999"});
    insertSale(StoredSale{"tomorrow", "2025-03-06T00:00:00.000"});
    insertSale(StoredSale{"voided", "2025-03-05T09:00:00.000", 5, "voided"});
    insertSale(StoredSale{"elsewhere", "2025-03-05T09:00:00.000"}, "other");

    // The expected day runs from 00:00:00.000 on 2025-03-05 inclusive to 2025-03-06 00:00
    // exclusive. "late", at .999999 microseconds before midnight, is inside it; "yesterday-last"
    // and "tomorrow" are not.
    const auto today = db.listTodaySales(s.pharmacy.id);
    // today[1] is "morning", whose items of 2 and 2 units sum to 4.
    EXPECT_EQ(idsOf(today), (std::vector<std::string>{"late", "morning", "midnight"}));
    EXPECT_EQ(today[1].itemCount, 4);

    // Nine older completed sales on 2025-03-01 (08:00 to 08:08) bring the completed total for this
    // pharmacy to 14.
    db.transaction([&] {
        for (int i = 0; i < 9; ++i) {
            insertSale(StoredSale{"old" + std::to_string(i), minuteOf(i)});
        }
    });
    // The recent list is the ten newest completed sales of any day, "tomorrow" included. old3 to
    // old0 fall past the tenth place; "voided" and "elsewhere" are excluded.
    EXPECT_EQ(idsOf(db.listRecentSales(s.pharmacy.id)),
              (std::vector<std::string>{"tomorrow", "late", "morning", "midnight", "yesterday-last", "old8", "old7",
                                        "old6", "old5", "old4"}));
}

// ---- Dashboard ----

TEST_F(ReportsTest, DashboardMetricsCountTodaysSalesLowStockExpiringBatchesAndActiveProducts) {
    addOtherPharmacy();
    auto product = [&](const std::string& name, int reorder, bool active = true, bool deleted = false) {
        const std::string id = test::insertProductRow(db, s.pharmacy.id, name);
        db.execute("UPDATE products SET reorder_level = ?, is_active = ?, deleted_at = ? WHERE id = ?",
                   {std::int64_t{reorder}, std::int64_t{active ? 1 : 0},
                    deleted ? SqlValue{std::string("2025-03-01T00:00:00.000")} : SqlValue{}, id});
        return id;
    };
    // Emptying the fixture's batch means productId holds no stock and adds nothing to the
    // stock-based counts.
    db.execute("UPDATE stock_batches SET quantity_remaining = 0 WHERE id = 'b-sold'");
    const std::string low = product("Amoxicillin", 10);
    const std::string atLevel = product("Bandage", 10);
    const std::string noLevel = product("Cough Syrup", 0);
    product("Inactive Tonic", 10, false);
    product("Deleted Drops", 10, true, true);
    const std::string expiredOnly = product("Zinc", 5);
    // productId ("Paracetamol 500mg") is active with reorder level 0.

    auto batch = [&](const std::string& id, const std::string& of, std::int64_t units,
                     std::optional<std::string> expiry, const std::string& status = "active",
                     std::optional<std::string> deletedAt = std::nullopt) {
        test::insertBatchRow(db, s.pharmacy.id, BatchRow{id, of, units, expiry, "2025-03-01T08:00:00.000", 1.0,
                                                         status, deletedAt});
    };
    batch("low", low, 9, std::nullopt);
    batch("at-level", atLevel, 10, std::nullopt);
    batch("expired", expiredOnly, 20, "2025-03-04");
    batch("today", noLevel, 3, "2025-03-05");
    // 2025-06-03 is 90 days after 2025-03-05 (26 + 30 + 31 + 3); "day-91" lies one day further
    // out.
    batch("day-90", noLevel, 3, "2025-06-03");
    batch("day-91", noLevel, 3, "2025-06-04");
    batch("depleted", noLevel, 0, "2025-03-20");
    batch("quarantined", noLevel, 3, "2025-03-20", "quarantined");
    batch("deleted", noLevel, 3, "2025-03-20", "active", "2025-03-02T00:00:00.000");

    // Only "t1" and "t2" fall on today's date for this pharmacy, which gives a total of 12.5 +
    // 7.25 = 19.75 across two sales.
    insertSale(StoredSale{"t1", "2025-03-05T00:00:00.000", 12.5});
    insertSale(StoredSale{"t2", "2025-03-05T09:00:00.000", 7.25});
    insertSale(StoredSale{"voided", "2025-03-05T09:01:00.000", 100, "voided"});
    insertSale(StoredSale{"yesterday", "2025-03-04T23:59:59.999", 50});
    insertSale(StoredSale{"tomorrow", "2025-03-06T00:00:00.000", 1000});
    insertSale(StoredSale{"elsewhere", "2025-03-05T09:00:00.000", 300}, "other");

    // 19.75 and 2 come from the two sales above. 5 counts productId, low, atLevel, noLevel and
    // expiredOnly; the inactive and deleted products are left out.
    EXPECT_EQ(db.loadDashboardMetrics(s.pharmacy.id), (DashboardMetrics{19.75, 2, 2, 2, 5}));
    // The other pharmacy has only the 300 sale and no products or batches, so its counts are zero.
    EXPECT_EQ(db.loadDashboardMetrics("other"), (DashboardMetrics{300, 1, 0, 0, 0}));
}

TEST(ReportsOnboarding, FlagsFollowWhatTheWorkspaceHolds) {
    using Setup = std::function<void(SetUpStore&, const std::string& productId)>;
    // Builds a Setup that runs one SQL statement; "SELECT 1" serves as a step that changes
    // nothing.
    auto exec = [](const std::string& sql) {
        return [sql](SetUpStore& s, const std::string&) { s.db->execute(sql); };
    };
    // Every case uses a fresh store, so reusing the batch id "b" never collides.
    auto batch = [](std::int64_t units, std::optional<std::string> expiry, std::string status = "active") {
        return [=](SetUpStore& s, const std::string& productId) {
            test::insertBatchRow(*s.db, s.pharmacy.id, BatchRow{"b", productId, units, expiry,
                                                                "2025-03-01T08:00:00.000", 1.0, status});
        };
    };
    auto sale = [](const std::string& status) {
        return [=](SetUpStore& s, const std::string&) {
            test::insertSaleRow(*s.db, s.pharmacy.id, s.admin.id, "sale", "R-1", "2025-03-01T10:00:00.000", status);
        };
    };
    struct Case {
        std::string name;
        Setup setup;
        OnboardingStatus expected;
    };
    // Every case starts from a set-up store with one active product and nothing else.
    const std::vector<Case> cases = {
        {"product only", exec("SELECT 1"), {false, true, false, false, false}},
        {"inactive product only", exec("UPDATE products SET is_active = 0"), {}},
        {"deleted product only", exec("UPDATE products SET deleted_at = '2025-03-01T00:00:00.000'"), {}},
        {"supplier", exec("INSERT INTO suppliers (id, pharmacy_id, name, created_at, updated_at) SELECT 'sup', id, 'S', "
                          "created_at, created_at FROM pharmacies"),
         {true, true, false, false, false}},
        {"expired stock only", batch(5, "2025-03-04"), {false, true, false, false, false}},
        {"stock expiring today", batch(5, "2025-03-05"), {false, true, true, false, false}},
        {"undated stock", batch(5, std::nullopt), {false, true, true, false, false}},
        {"depleted stock", batch(0, std::nullopt), {false, true, false, false, false}},
        {"stock not active", batch(5, std::nullopt, "recalled"), {false, true, false, false, false}},
        {"voided sale only", sale("voided"), {false, true, false, false, false}},
        {"completed sale", sale("completed"), {false, true, false, true, false}},
        {"walkthrough finished",
         [](SetUpStore& s, const std::string&) { s.db->setWalkthroughCompleted(true); },
         {false, true, false, false, true}},
    };
    // Each case gets a fresh SetUpStore, so no row written by one case can affect another case's
    // flags.
    for (const auto& c : cases) {
        SetUpStore s;
        const std::string productId = test::insertProductRow(*s.db, s.pharmacy.id, "Paracetamol");
        c.setup(s, productId);
        const OnboardingStatus status = s.db->loadOnboardingStatus(s.pharmacy.id);
        // Copying the flags into vectors makes a mismatch print all five values, tagged with the
        // case name.
        const std::vector<bool> got{status.hasSuppliers, status.hasProducts, status.hasSellableStock, status.hasSales,
                                    status.walkthroughComplete};
        const std::vector<bool> want{c.expected.hasSuppliers, c.expected.hasProducts, c.expected.hasSellableStock,
                                     c.expected.hasSales, c.expected.walkthroughComplete};
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(ReportsTest, DailyTotalsCoverFourteenDaysEndingTodayWithGapsAsZero) {
    addOtherPharmacy();
    insertSale(StoredSale{"today-a", "2025-03-05T09:00:00.000", 10});
    insertSale(StoredSale{"today-b", "2025-03-05T00:00:00.000", 5.5});
    insertSale(StoredSale{"today-voided", "2025-03-05T09:01:00.000", 80, "voided"});
    insertSale(StoredSale{"tomorrow", "2025-03-06T00:00:00.000", 70});
    insertSale(StoredSale{"two-days-ago", "2025-03-03T18:30:00.000", 7});
    insertSale(StoredSale{"first-day", "2025-02-20T00:00:00.000", 3});
    insertSale(StoredSale{"before-window", "2025-02-19T23:59:59.999", 60});
    insertSale(StoredSale{"elsewhere", "2025-03-04T12:00:00.000", 90}, "other");

    // The window is 2025-02-20 to 2025-03-05 inclusive. 2025 is not a leap year, so index 9 is
    // 03-01 and index 11 is 03-03.
    const auto days = db.loadDailySalesTotals(s.pharmacy.id);
    ASSERT_EQ(days.size(), 14u);
    for (std::size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(days[i].day, addDays(DateTime{2025, 2, 20}, static_cast<int>(i))) << i;
        // Index 0 holds "first-day" (3), index 11 "two-days-ago" (7) and index 13 today's 10 +
        // 5.5. "before-window", "tomorrow", the voided sale and the other pharmacy's sale add
        // nothing.
        const double total = i == 0 ? 3 : i == 11 ? 7 : i == 13 ? 15.5 : 0;
        const std::int64_t count = i == 0 || i == 11 ? 1 : i == 13 ? 2 : 0;
        EXPECT_EQ(days[i], (DailySalesTotal{days[i].day, total, count})) << i;
    }
    EXPECT_EQ(days.back().day, (DateTime{2025, 3, 5}));
}

// ---- Failures and plans ----

TEST(ReportsClosedStore, EveryQueryNeedsAnOpenStore) {
    // The TestStore is never initialised, so each of the seven report calls must fail with the
    // same StateError.
    test::TestStore t;
    AppDatabase& db = *t.db;
    const std::vector<std::function<void()>> calls = {
        [&] { db.loadDashboardMetrics("p"); }, [&] { db.loadOnboardingStatus("p"); },
        [&] { db.listSales("p", 50, 0); },     [&] { db.listSalesAfter("p", "s", 50); },
        [&] { db.listRecentSales("p"); },      [&] { db.listTodaySales("p"); },
        [&] { db.loadDailySalesTotals("p"); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(failureOf(call), "Database has not been initialized.");
    }
}

// With years of history every listing must find its sales through the date index and sum only
// the listed sales' items; none may read the whole sales or items table.
TEST_F(ReportsTest, ListingsAndTotalsReadOnlyTheirPageOrDayThroughTheIndexes) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> expectations = {
        {reports_sql::salesPage,
         {"SEARCH s USING INDEX idx_sales_date (pharmacy_id=?)", "SEARCH si USING INDEX idx_sale_items_sale"}},
        {reports_sql::salesPageAfter,
         {"SEARCH s USING INDEX idx_sales_date (pharmacy_id=? AND sale_date<?)",
          "SEARCH si USING INDEX idx_sale_items_sale"}},
        {reports_sql::salesInWindow,
         {"SEARCH sales USING INDEX idx_sales_date (pharmacy_id=? AND sale_date>? AND sale_date<?)",
          "SEARCH si USING INDEX idx_sale_items_sale"}},
        {reports_sql::salesTotalInWindow, {"USING INDEX idx_sales_date (pharmacy_id=? AND sale_date>? AND sale_date<?)"}},
        {reports_sql::salesTotalsByDay, {"USING INDEX idx_sales_date (pharmacy_id=? AND sale_date>? AND sale_date<?)"}},
    };
    for (const auto& [sql, wanted] : expectations) {
        std::string plan;
        // Each EXPLAIN QUERY PLAN row carries its step text in the "detail" column; the lines are
        // joined with newlines for searching.
        for (const auto& row : db.query(std::string("EXPLAIN QUERY PLAN ") + sql)) {
            plan += std::get<std::string>(*row.find("detail")) + "\n";
        }
        for (const auto& part : wanted) {
            EXPECT_NE(plan.find(part), std::string::npos) << part << "\n" << plan;
        }
        // The only scan allowed is over the page the co-routine has already cut out.
        for (std::size_t at = plan.find("SCAN "); at != std::string::npos; at = plan.find("SCAN ", at + 1)) {
            // Every detail is followed by "\n", so the search for the end of the line always finds
            // one.
            const std::string line = plan.substr(at, plan.find('\n', at) - at);
            EXPECT_TRUE(line == "SCAN s" && plan.find("CO-ROUTINE s") != std::string::npos) << line << "\n" << plan;
        }
    }
}

} // namespace
} // namespace tallymed
