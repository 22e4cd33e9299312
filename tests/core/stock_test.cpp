// Stock receiving and the stock views: the receipt's rows, its refusals and rollback, and the
// stock terms at their edges (sellable today, first-expiry-first-out order, the 90-day window).
#include "fixtures/catalog_fixture.h"

#include "core/demo/generator.h"
#include "core/util/errors.h"
#include "core/util/ids.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tallymed::test {
namespace {

// Compared against columns that are expected to be SQL NULL.
const SqlValue null{};
// These build SqlValue alternatives explicitly, because variant equality compares the alternative
// as well as the value: integer 10 never equals text "10".
SqlValue text(const std::string& s) { return SqlValue{s}; }
SqlValue integer(std::int64_t v) { return SqlValue{v}; }

// The table name is pasted into the SQL, so the callers pass only literal table names.
std::int64_t countRows(AppDatabase& db, const std::string& table) {
    return std::get<std::int64_t>(db.query("SELECT COUNT(*) FROM " + table).at(0).values().at(0));
}

// Throws with the row count and the SQL unless exactly one row comes back, so a duplicate write is
// caught as well as a missing one.
Row onlyRow(AppDatabase& db, const std::string& sql, const std::vector<SqlValue>& args = {}) {
    auto rows = db.query(sql, args);
    if (rows.size() != 1) {
        throw std::runtime_error(std::to_string(rows.size()) + " rows for " + sql);
    }
    return rows.front();
}

// Parses an ISO date or timestamp; the callers pass only well-formed literals.
DateTime day(const std::string& iso) { return *parseTimestamp(iso); }

class StockTest : public ::testing::Test {
protected:
    // store is declared before db, so it is constructed first, and db binds to the database it has
    // opened.
    SetUpStore store;
    AppDatabase& db = *store.db;

    // Takes the product from the full listing rather than querying it directly, so the test sees
    // the figures the listing computes; an unlisted id throws.
    ProductStock stockOf(const std::string& productId) {
        for (const auto& p : db.listProductsWithStock(store.pharmacy.id)) {
            if (p.product.id == productId) {
                return p;
            }
        }
        throw std::runtime_error("product not listed: " + productId);
    }
};

// ---- Receiving ----

// What the on-hand figure leaves out: units in live batches whose expiry date has passed.
TEST_F(StockTest, ExpiredUnitsOnHandCountOnlyLiveBatchesPastTheirDate) {
    const std::string id = addProduct(store, "Amoxicillin 500mg", 5.0);
    const std::string other = addProduct(store, "Other", 5.0);
    // Expired yesterday and forty days ago: these two batches make up the expected 100 + 42 = 142.
    receive(store, id, 100, dayFromToday(store, -1));
    receive(store, id, 42, dayFromToday(store, -40));
    receive(store, id, 7, dayFromToday(store, 0)); // sells today: not expired
    receive(store, id, 9, "");                     // never expires
    const std::string removed = receive(store, id, 11, dayFromToday(store, -3));
    // A deleted batch is left out even though it has expired.
    db.execute("UPDATE stock_batches SET deleted_at = '2025-03-01T08:00:00.000' WHERE id = ?", {removed});
    const std::string soldOut = receive(store, id, 13, dayFromToday(store, -3));
    // A sold-out batch has no units to count.
    db.execute("UPDATE stock_batches SET quantity_remaining = 0 WHERE id = ?", {soldOut});
    receive(store, other, 5, dayFromToday(store, -2));

    // Only the two live expired batches with units left count; the batch expiring today, the
    // undated batch, and the deleted and sold-out batches add nothing.
    EXPECT_EQ(db.expiredUnitsOnHand(store.pharmacy.id, id), 142);
    EXPECT_EQ(db.expiredUnitsOnHand(store.pharmacy.id, other), 5);
    // Pharmacy and product must both match, and unknown ids give 0, not an error.
    EXPECT_EQ(db.expiredUnitsOnHand("another-pharmacy", id), 0);
    EXPECT_EQ(db.expiredUnitsOnHand(store.pharmacy.id, "no-such-product"), 0);
}

TEST_F(StockTest, ReceiptWritesBatchMovementAuditAndFirstPriceInOneGo) {
    const std::string productId = addProduct(store, "Amoxicillin 500mg Capsules");
    const std::string supplierId = addSupplier(store, "Volta Pharma Distributors");
    const TimePoint now = store.clock.now();

    StockReceiptInput input;
    input.productId = productId;
    input.supplierId = supplierId;
    input.batchNumber = "  B-2026-001 ";
    input.expiryDate = day("2026-11-30");
    input.quantity = 10;
    input.costPrice = 8.75;
    input.sellingPrice = 12.50;
    input.receivedAt = day("2025-03-04");
    // One call writes the batch, its movement, an audit event and the product's first price; the
    // ids come from the store clock, so they can be predicted.
    const std::string batchId = db.receiveStock(store.admin.id, input, store.pharmacy.id);

    // The batch gets the id made from the current clock time.
    EXPECT_EQ(batchId, makeId(now));
    const Row batch = onlyRow(db, "SELECT * FROM stock_batches");
    EXPECT_EQ(*batch.find("id"), text(batchId));
    EXPECT_EQ(*batch.find("pharmacy_id"), text(store.pharmacy.id));
    EXPECT_EQ(*batch.find("product_id"), text(productId));
    // The batch number is stored trimmed.
    EXPECT_EQ(*batch.find("batch_number"), text("B-2026-001"));
    EXPECT_EQ(*batch.find("expiry_date"), text("2026-11-30"));
    EXPECT_EQ(*batch.find("cost_price"), SqlValue{8.75});
    EXPECT_EQ(*batch.find("selling_price"), SqlValue{12.5});
    EXPECT_EQ(*batch.find("quantity_received"), integer(10));
    EXPECT_EQ(*batch.find("quantity_remaining"), integer(10));
    EXPECT_EQ(*batch.find("supplier_id"), text(supplierId));
    // received_at keeps only the date and is stored as midnight of that day.
    EXPECT_EQ(*batch.find("received_at"), text("2025-03-04T00:00:00.000"));
    EXPECT_EQ(*batch.find("status"), text("active"));
    EXPECT_EQ(*batch.find("created_at"), text(formatTimestamp(now)));
    EXPECT_EQ(*batch.find("updated_at"), text(formatTimestamp(now)));
    EXPECT_EQ(*batch.find("deleted_at"), null);

    const Row movement = onlyRow(db, "SELECT * FROM stock_movements");
    // The movement, written at the same clock time, gets the id one microsecond later, so its id
    // differs from the batch's.
    EXPECT_EQ(*movement.find("id"), text(makeId(now + std::chrono::microseconds{1})));
    EXPECT_EQ(*movement.find("product_id"), text(productId));
    EXPECT_EQ(*movement.find("batch_id"), text(batchId));
    EXPECT_EQ(*movement.find("movement_type"), text("purchase"));
    // A purchase movement carries the received quantity as a positive number.
    EXPECT_EQ(*movement.find("quantity"), integer(10));
    EXPECT_EQ(*movement.find("reference_id"), text(batchId));
    EXPECT_EQ(*movement.find("reference_type"), text("stock_batch"));
    EXPECT_EQ(*movement.find("notes"), text("Stock received"));
    EXPECT_EQ(*movement.find("created_by"), text(store.admin.id));
    EXPECT_EQ(*movement.find("created_at"), text(formatTimestamp(now)));

    const Row audit = onlyRow(db, "SELECT * FROM audit_events WHERE event_type = 'stock.receive'");
    EXPECT_EQ(*audit.find("details"), text("Received 10 units"));
    EXPECT_EQ(*audit.find("actor_id"), text(store.admin.id));
    EXPECT_EQ(*audit.find("created_at"), text(formatTimestamp(now)));

    const Row product = onlyRow(db, "SELECT * FROM products");
    // The receipt's selling price was taken over as the product's default price, and the product's
    // updated_at was stamped.
    EXPECT_EQ(*product.find("default_selling_price"), SqlValue{12.5});
    EXPECT_EQ(*product.find("updated_at"), text(formatTimestamp(now)));

    // Only the first price is taken over: a second receipt at 13.00 leaves 12.50.
    store.clock.advance(std::chrono::milliseconds(1));
    receive(store, productId, 5, "", 13.00);
    EXPECT_EQ(*onlyRow(db, "SELECT default_selling_price FROM products").find("default_selling_price"),
              SqlValue{12.5});
}

TEST_F(StockTest, FreeReceiptLeavesAZeroPriceAtZeroAndAPricedProductKeepsItsPrice) {
    const std::string unpriced = addProduct(store, "Sample sachet", 0);
    const std::string priced = addProduct(store, "Zinc 20mg", 6.0);
    // A free receipt at 0 on a product priced 0 leaves the price at 0, and a product already
    // priced at 6 keeps 6 despite a receipt at 9.0.
    receive(store, unpriced, 3, "", 0.0);
    receive(store, priced, 3, "", 9.0);
    EXPECT_EQ(stockOf(unpriced).product.defaultSellingPrice, 0.0);
    EXPECT_EQ(stockOf(priced).product.defaultSellingPrice, 6.0);
}

TEST_F(StockTest, BlankOptionalFieldsAreStoredAsNullAndReceivedDateIsLocalMidnight) {
    const std::string productId = addProduct(store, "Cotton Wool 100g", 5.0);
    // The time of day set here shows that received_at drops the time while created_at keeps it to
    // the millisecond: 250000 microseconds is written as .250.
    store.setNow(DateTime{2026, 3, 15, 16, 42, 10, 250000});
    StockReceiptInput input;
    input.productId = productId;
    // A supplier id of only spaces counts as blank and is stored as NULL instead of being looked
    // up.
    input.supplierId = "   ";
    input.batchNumber = "";
    input.quantity = 4;
    input.sellingPrice = 6.0;
    input.receivedAt = day("2026-03-15");
    db.receiveStock(store.admin.id, input, store.pharmacy.id);

    const Row batch = onlyRow(db, "SELECT * FROM stock_batches");
    EXPECT_EQ(*batch.find("expiry_date"), null);
    EXPECT_EQ(*batch.find("cost_price"), null);
    EXPECT_EQ(*batch.find("batch_number"), null);
    EXPECT_EQ(*batch.find("supplier_id"), null);
    EXPECT_EQ(*batch.find("received_at"), text("2026-03-15T00:00:00.000"));
    EXPECT_EQ(*batch.find("created_at"), text("2026-03-15T16:42:10.250"));

    // The listing turns the NULL columns into empty optionals.
    const auto views = db.listInventoryBatches(store.pharmacy.id);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_FALSE(views[0].expiryDate.has_value());
    EXPECT_FALSE(views[0].costPrice.has_value());
    EXPECT_FALSE(views[0].supplierName.has_value());
}

TEST_F(StockTest, RefusedReceiptsWriteNothing) {
    const std::string productId = addProduct(store, "Metformin 500mg", 0);
    const std::string other = "other";
    // Another pharmacy with its own product and supplier, so that the ids of rows filed elsewhere
    // can be refused.
    db.execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES (?, 'Other', "
               "'2025-01-01T08:00:00.000', '2025-01-01T08:00:00.000')",
               {other});
    db.execute("INSERT INTO products (id, pharmacy_id, name, created_at, updated_at) VALUES ('theirs', ?, 'Theirs', "
               "'2025-01-01T08:00:00.000', '2025-01-01T08:00:00.000')",
               {other});
    db.execute("INSERT INTO suppliers (id, pharmacy_id, name, created_at, updated_at) VALUES ('their-supplier', ?, "
               "'Theirs', '2025-01-01T08:00:00.000', '2025-01-01T08:00:00.000')",
               {other});
    const std::string deleted = addProduct(store, "Withdrawn syrup");
    db.execute("UPDATE products SET deleted_at = '2025-03-01T00:00:00.000' WHERE id = ?", {deleted});

    // Builds a receipt that would succeed, and each case changes one field of it.
    auto valid = [&] {
        StockReceiptInput input;
        input.productId = productId;
        input.quantity = 5;
        input.sellingPrice = 2.0;
        input.receivedAt = day("2025-03-05");
        return input;
    };
    struct Case {
        const char* what;
        std::function<void(StockReceiptInput&)> change;
        const char* message;
    };
    // Foreign and deleted rows are refused with the same message as unknown ids.
    const Case cases[] = {
        {"unknown product", [](StockReceiptInput& r) { r.productId = "no-such-product"; }, "Product not found."},
        {"another pharmacy's product", [](StockReceiptInput& r) { r.productId = "theirs"; }, "Product not found."},
        {"deleted product", [&](StockReceiptInput& r) { r.productId = deleted; }, "Product not found."},
        {"unknown supplier", [](StockReceiptInput& r) { r.supplierId = "nobody"; }, "Supplier not found."},
        {"another pharmacy's supplier", [](StockReceiptInput& r) { r.supplierId = "their-supplier"; },
         "Supplier not found."},
        {"zero quantity", [](StockReceiptInput& r) { r.quantity = 0; }, "Enter a quantity above 0."},
        {"negative quantity", [](StockReceiptInput& r) { r.quantity = -3; }, "Enter a quantity above 0."},
        {"negative selling price", [](StockReceiptInput& r) { r.sellingPrice = -0.5; },
         "Selling price must be 0 or more."},
        {"negative cost price", [](StockReceiptInput& r) { r.costPrice = -0.01; }, "Cost price must be 0 or more."},
    };
    for (const auto& c : cases) {
        StockReceiptInput input = valid();
        c.change(input);
        try {
            db.receiveStock(store.admin.id, input, store.pharmacy.id);
            ADD_FAILURE() << c.what << " was received";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        // Moves the clock on so that each attempt would get fresh ids.
        store.clock.advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(countRows(db, "stock_batches"), 0);
    EXPECT_EQ(countRows(db, "stock_movements"), 0);
    // The single audit event is the one that setup wrote.
    EXPECT_EQ(countRows(db, "audit_events"), 1); // setup's
    // The price stays at 0 because a refused receipt does not take over its price.
    EXPECT_EQ(stockOf(productId).product.defaultSellingPrice, 0.0);
}

TEST_F(StockTest, FailureInsideTheTransactionRollsBackBatchMovementAuditAndPrice) {
    const std::string productId = addProduct(store, "Losartan 50mg", 0);
    StockReceiptInput input;
    input.productId = productId;
    input.quantity = 5;
    input.sellingPrice = 7.0;
    input.receivedAt = day("2025-03-05");
    // The batch is written before the movement, whose created_by must name a user: the foreign key
    // fails half-way through and everything written before must go.
    EXPECT_ANY_THROW(db.receiveStock("no-such-user", input, store.pharmacy.id));
    EXPECT_EQ(countRows(db, "stock_batches"), 0);
    EXPECT_EQ(countRows(db, "stock_movements"), 0);
    EXPECT_EQ(countRows(db, "audit_events"), 1);
    // The update of the default price is rolled back along with the rows.
    EXPECT_EQ(stockOf(productId).product.defaultSellingPrice, 0.0);
    EXPECT_EQ(stockOf(productId).onHand, 0);
    // The store stays usable.
    receive(store, productId, 5, "", 7.0);
    EXPECT_EQ(stockOf(productId).onHand, 5);
}

// ---- Products with stock ----

TEST_F(StockTest, ExpiredBatchesAreNotOnHandAndUndatedOnesNeverExpire) {
    const std::string productId = addProduct(store, "Paracetamol 500mg", 1.0);
    // Expired yesterday, so this batch is not on hand and cannot supply the price or the earliest
    // expiry.
    receive(store, productId, 5, dayFromToday(store, -1), 4.0);
    receive(store, productId, 3, "", 6.0);
    ProductStock s = stockOf(productId);
    // Only the 3 undated units are on hand; undated batches give no earliest expiry but still
    // supply the price, 6.0.
    EXPECT_EQ(s.onHand, 3);
    EXPECT_FALSE(s.earliestExpiry.has_value());
    EXPECT_EQ(s.sellingPrice, 6.0);

    // A batch expiring today is still sellable, and it goes first.
    receive(store, productId, 2, dayFromToday(store, 0), 7.0);
    s = stockOf(productId);
    // 3 + 2 = 5 on hand, and the batch expiring today sorts ahead of the undated one, so its 7.0
    // becomes the price.
    EXPECT_EQ(s.onHand, 5);
    ASSERT_TRUE(s.earliestExpiry.has_value());
    EXPECT_EQ(formatIsoDate(*s.earliestExpiry), dayFromToday(store, 0));
    EXPECT_EQ(s.sellingPrice, 7.0);
}

TEST_F(StockTest, TodayFollowsTheStoreClockAcrossMidnight) {
    // One microsecond before midnight, a batch dated this day is still sellable and inside the
    // expiring window.
    store.setNow(DateTime{2025, 3, 5, 23, 59, 59, 999999});
    const std::string productId = addProduct(store, "Ibuprofen 400mg", 0.0);
    receive(store, productId, 4, "2025-03-05", 3.0);
    store.setNow(DateTime{2025, 3, 5, 23, 59, 59, 999999});
    EXPECT_EQ(stockOf(productId).onHand, 4);
    EXPECT_EQ(db.listExpiringSoon(store.pharmacy.id).size(), 1u);
    // At midnight the same batch has expired: nothing is on hand, it leaves the expiring list, and
    // the price falls back to the product's default.
    store.setNow(DateTime{2025, 3, 6, 0, 0, 0});
    EXPECT_EQ(stockOf(productId).onHand, 0);
    EXPECT_EQ(stockOf(productId).sellingPrice, 3.0) << "the default price taken from the first receipt";
    EXPECT_TRUE(db.listExpiringSoon(store.pharmacy.id).empty());
}

TEST_F(StockTest, FirstExpiryFirstOutPicksThePrice) {
    store.setNow(DateTime{2025, 3, 5, 9, 0, 0});
    const std::string productId = addProduct(store, "Artemether + Lumefantrine 80/480mg", 1.0);
    receive(store, productId, 1, "2027-01-01", 9.0);   // dated, far: after the two below
    receive(store, productId, 1, "", 1.0);             // undated: last of all
    receive(store, productId, 1, "2025-04-10", 4.0);
    receive(store, productId, 1, "2025-04-05", 5.0);
    ProductStock s = stockOf(productId);
    EXPECT_EQ(s.onHand, 4);
    // The earliest expiry ignores the undated batch, and the first dated batch in expiry order
    // supplies the price.
    EXPECT_EQ(formatIsoDate(*s.earliestExpiry), "2025-04-05");
    EXPECT_EQ(s.sellingPrice, 5.0);

    // Same expiry date: the earlier receipt goes first even though it was entered later.
    receive(store, productId, 1, "2025-04-01", 6.0, day("2025-03-02"));
    // Both batches expire before all the others; on the shared date the one received a day earlier
    // goes first, so its 7.0 wins.
    receive(store, productId, 1, "2025-04-01", 7.0, day("2025-03-01"));
    EXPECT_EQ(stockOf(productId).sellingPrice, 7.0);

    // Same expiry and same receipt time: the smaller id goes first. The clock is set back so the
    // batch entered last gets the smaller id.
    const TimePoint later = store.clock.now();
    store.clock.set(later + std::chrono::seconds(10));
    receive(store, productId, 1, "2025-03-20", 8.0, day("2025-03-01"));
    store.clock.set(later);
    // Entered at the earlier clock time, this batch gets the smaller id and wins the tie with 8.5;
    // its date also precedes every other batch's.
    receive(store, productId, 1, "2025-03-20", 8.5, day("2025-03-01"));
    EXPECT_EQ(stockOf(productId).sellingPrice, 8.5);
}

TEST_F(StockTest, OnlyActiveLiveBatchesWithUnitsLeftOfThisPharmacyCount) {
    const std::string productId = addProduct(store, "Omeprazole 20mg", 2.0);
    const std::string depleted = receive(store, productId, 5, dayFromToday(store, 10), 1.0);
    const std::string quarantined = receive(store, productId, 5, dayFromToday(store, 11), 1.5);
    const std::string deleted = receive(store, productId, 5, dayFromToday(store, 12), 1.75);
    // The only batch that counts: 4 units, 30 days out, priced 3.0.
    receive(store, productId, 4, dayFromToday(store, 30), 3.0);
    db.execute("UPDATE stock_batches SET quantity_remaining = 0 WHERE id = ?", {depleted});
    db.execute("UPDATE stock_batches SET status = 'quarantined' WHERE id = ?", {quarantined});
    db.execute("UPDATE stock_batches SET deleted_at = '2025-03-05T10:00:00.000' WHERE id = ?", {deleted});
    // A batch filed under another pharmacy, though it names this product, is not this pharmacy's stock.
    db.execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('other', 'Other', "
               "'2025-01-01T08:00:00.000', '2025-01-01T08:00:00.000')");
    // The foreign batch expires tomorrow at 0.5, so if it counted it would change both the
    // earliest expiry and the price.
    db.execute("INSERT INTO stock_batches (id, pharmacy_id, product_id, expiry_date, selling_price, quantity_received, "
               "quantity_remaining, received_at, created_at, updated_at) VALUES ('foreign', 'other', ?, ?, 0.5, 50, 50, "
               "'2025-03-01T00:00:00.000', '2025-03-01T00:00:00.000', '2025-03-01T00:00:00.000')",
               {productId, dayFromToday(store, 1)});

    const ProductStock s = stockOf(productId);
    EXPECT_EQ(s.onHand, 4);
    EXPECT_EQ(formatIsoDate(*s.earliestExpiry), dayFromToday(store, 30));
    EXPECT_EQ(s.sellingPrice, 3.0);

    // The batch list still shows the depleted and quarantined ones (not the deleted or foreign one).
    EXPECT_EQ(db.listInventoryBatches(store.pharmacy.id).size(), 3u);
}

TEST_F(StockTest, ProductsAreListedByNameWithoutCaseWithDefaultPriceWhenNothingIsSellable) {
    const std::string beta = addProduct(store, "beta-carotene", 3.0);
    const std::string alpha = addProduct(store, "Alpha lipoic acid", 4.0);
    const std::string alphaLower = addProduct(store, "alpha lipoic acid", 4.5);
    ProductInput inactive = productInput("Zinc (discontinued)", 2.0);
    inactive.isActive = false;
    const std::string zinc = addProduct(store, inactive);
    const std::string removed = addProduct(store, "Aaa removed");
    db.execute("UPDATE products SET deleted_at = '2025-03-01T00:00:00.000' WHERE id = ?", {removed});

    const auto list = db.listProductsWithStock(store.pharmacy.id);
    // Four products: the deleted one is left out, while the inactive one stays.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].product.id, alpha); // equal without case: by id, and alpha was added first
    EXPECT_EQ(list[1].product.id, alphaLower);
    EXPECT_EQ(list[2].product.id, beta);
    EXPECT_EQ(list[3].product.id, zinc);
    EXPECT_EQ(list[2].onHand, 0);
    EXPECT_FALSE(list[2].earliestExpiry.has_value());
    // With nothing sellable, on hand is 0, there is no earliest expiry, and the price is the
    // product's default of 3.0.
    EXPECT_EQ(list[2].sellingPrice, 3.0);
}

// ---- Inventory batches ----

TEST_F(StockTest, InventoryListsEveryBatchNewestFirstThenByProductName) {
    const std::string zinc = addProduct(store, "Zinc 20mg");
    const std::string amox = addProduct(store, "amoxicillin 250mg");
    const std::string supplier = addSupplier(store, "Volta Pharma Distributors");
    StockReceiptInput withSupplier;
    withSupplier.productId = zinc;
    withSupplier.supplierId = supplier;
    withSupplier.batchNumber = "Z-1";
    withSupplier.quantity = 3;
    withSupplier.costPrice = 1.25;
    withSupplier.sellingPrice = 2.0;
    withSupplier.receivedAt = day("2025-03-01");
    withSupplier.expiryDate = day("2025-01-31"); // expired, still listed
    receive(store, withSupplier);
    // Received on the same day as the Zinc batch above and then emptied; an emptied batch is still
    // listed.
    const std::string emptied = receive(store, amox, 4, "2026-01-01", 2.0, day("2025-03-01"));
    db.execute("UPDATE stock_batches SET quantity_remaining = 0 WHERE id = ?", {emptied});
    // Received later than the other batches, so it lists first.
    receive(store, zinc, 6, "", 2.0, day("2025-03-03"));
    // A batch whose product belongs to another pharmacy is left out.
    db.execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('other', 'Other', "
               "'2025-01-01T08:00:00.000', '2025-01-01T08:00:00.000')");
    db.execute("INSERT INTO products (id, pharmacy_id, name, created_at, updated_at) VALUES ('theirs', 'other', "
               "'Theirs', '2025-01-01T08:00:00.000', '2025-01-01T08:00:00.000')");
    // Filed under this pharmacy but naming the other pharmacy's product; the listing needs the
    // product to belong to the same pharmacy, so this batch is left out.
    db.execute("INSERT INTO stock_batches (id, pharmacy_id, product_id, selling_price, quantity_received, "
               "quantity_remaining, received_at, created_at, updated_at) VALUES ('stray', ?, 'theirs', 1, 1, 1, "
               "'2025-03-04T00:00:00.000', '2025-03-04T00:00:00.000', '2025-03-04T00:00:00.000')",
               {store.pharmacy.id});

    const auto batches = db.listInventoryBatches(store.pharmacy.id);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].productName, "Zinc 20mg");
    EXPECT_EQ(batches[0].quantityRemaining, 6);
    EXPECT_EQ(batches[1].productName, "amoxicillin 250mg"); // same day as Zinc's first: by name, no case
    EXPECT_EQ(batches[1].quantityRemaining, 0);
    EXPECT_EQ(batches[1].status, "active");
    EXPECT_EQ(batches[2].productName, "Zinc 20mg");
    // The oldest row keeps the supplier name, batch number, cost and expiry it was received with,
    // even though it has expired.
    EXPECT_EQ(batches[2].supplierName, std::optional<std::string>("Volta Pharma Distributors"));
    EXPECT_EQ(batches[2].batchNumber, std::optional<std::string>("Z-1"));
    EXPECT_EQ(batches[2].costPrice, std::optional<double>(1.25));
    EXPECT_EQ(batches[2].expiryDate, std::optional<DateTime>(day("2025-01-31")));
    EXPECT_EQ(batches[2].receivedAt, day("2025-03-01"));
}

TEST_F(StockTest, InventoryRefusesABatchRowThatBreaksTheReadingRules) {
    const std::string productId = addProduct(store, "Folic Acid 5mg");
    const std::string batch = receive(store, productId, 2, "", 1.0);
    // A received_at that does not parse makes the listing throw FormatError instead of skipping
    // the row.
    db.execute("UPDATE stock_batches SET received_at = 'yesterday' WHERE id = ?", {batch});
    EXPECT_THROW(db.listInventoryBatches(store.pharmacy.id), FormatError);
    // With the date repaired, a quantity stored as text is refused in the same way.
    db.execute("UPDATE stock_batches SET received_at = '2025-03-01T00:00:00.000', quantity_remaining = 'many' "
               "WHERE id = ?",
               {batch});
    EXPECT_THROW(db.listInventoryBatches(store.pharmacy.id), FormatError);
}

// ---- Low stock ----

TEST_F(StockTest, LowStockIsStrictlyBelowAPositiveReorderLevelOfAnActiveProduct) {
    const std::string nine = addProduct(store, "Nine on hand", 1.0, 10);
    const std::string ten = addProduct(store, "Ten on hand", 1.0, 10);
    const std::string noLevel = addProduct(store, "No reorder level", 1.0, 0);
    ProductInput inactive = productInput("Inactive and empty", 1.0, 10);
    inactive.isActive = false;
    addProduct(store, inactive);
    const std::string expiredOnly = addProduct(store, "expired stock only", 1.0, 5);
    // 9 units against a level of 10 is low.
    receive(store, nine, 9);
    receive(store, ten, 4);
    // 4 + 6 = 10, with the 6 that expire today still sellable; being equal to the level is not
    // low.
    receive(store, ten, 6, dayFromToday(store, 0));
    // Holding only expired stock, this product has 0 on hand against a level of 5, so it is low.
    receive(store, expiredOnly, 50, dayFromToday(store, -1));

    // The product with level 0 and the inactive product are not listed, although neither has
    // anything on hand.
    const auto alerts = db.listLowStock(store.pharmacy.id);
    ASSERT_EQ(alerts.size(), 2u);
    // Sorted by name without case, so 'expired' comes before 'Nine'; low-stock alerts carry no
    // batch number or expiry.
    EXPECT_EQ(alerts[0], (StockAlert{"expired stock only", 0, 5, std::nullopt, std::nullopt}));
    EXPECT_EQ(alerts[1], (StockAlert{"Nine on hand", 9, 10, std::nullopt, std::nullopt}));

    // The rows the dashboard counts carry every product column and the on-hand units.
    const auto rows = db.lowStockRows(store.pharmacy.id);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Product::fromMap(rows[1]).id, nine);
    // Each row also carries an on_hand column next to the product's columns.
    EXPECT_EQ(*rows[1].find("on_hand"), integer(9));
    (void)noLevel;
}

// ---- Expiring soon ----

TEST_F(StockTest, ExpiringSoonCoversTodayThroughNinetyDays) {
    store.setNow(DateTime{2025, 3, 5, 9, 0, 0});
    const std::string b = addProduct(store, "beta Syrup");
    const std::string a = addProduct(store, "Alpha Tablets");
    // Expired yesterday, so outside the window.
    receive(store, b, 1, dayFromToday(store, -1));
    receive(store, b, 2, dayFromToday(store, 0));
    // Day 90 is the last day inside the window, and day 91 below is outside it.
    receive(store, b, 3, dayFromToday(store, 90));
    receive(store, a, 4, dayFromToday(store, 90));
    receive(store, a, 5, dayFromToday(store, 91));
    // An undated batch never appears on the expiring list.
    receive(store, a, 6, "");
    const std::string emptied = receive(store, a, 7, dayFromToday(store, 5));
    const std::string held = receive(store, a, 8, dayFromToday(store, 6));
    // Batches that are emptied or quarantined drop off the expiring list.
    db.execute("UPDATE stock_batches SET quantity_remaining = 0 WHERE id = ?", {emptied});
    db.execute("UPDATE stock_batches SET status = 'quarantined' WHERE id = ?", {held});

    // The window ends 90 days after today, counting from the clock set above.
    EXPECT_EQ(db.expiringSoonEndIsoDate(), "2025-06-03");
    StockReceiptInput named;
    named.productId = b;
    named.batchNumber = "LOT-9";
    named.quantity = 9;
    named.sellingPrice = 1;
    named.expiryDate = day(dayFromToday(store, 45));
    named.receivedAt = day("2025-03-05");
    receive(store, named);

    const auto alerts = db.listExpiringSoon(store.pharmacy.id);
    ASSERT_EQ(alerts.size(), 4u);
    // Sorted by expiry, then by name without case, so on the last day 'Alpha' precedes 'beta';
    // quantities are the units remaining, and the level field is 0.
    EXPECT_EQ(alerts[0], (StockAlert{"beta Syrup", 2, 0, std::nullopt, day("2025-03-05")}));
    EXPECT_EQ(alerts[1], (StockAlert{"beta Syrup", 9, 0, std::string("LOT-9"), day("2025-04-19")}));
    EXPECT_EQ(alerts[2], (StockAlert{"Alpha Tablets", 4, 0, std::nullopt, day("2025-06-03")}));
    EXPECT_EQ(alerts[3], (StockAlert{"beta Syrup", 3, 0, std::nullopt, day("2025-06-03")}));
}

// ---- The fast paths against the plain SQL of the stock terms ----

// The stock terms written as SQL the straightforward way (a subquery per product, SQLite sorting),
// read with the records' own readers. The store computes the same lists in one pass with its own
// sorting; on a varied data set both must agree row for row.
class StockReferenceTest : public ::testing::Test {
protected:
    TestStore store;
    // store is declared first, so it is constructed before open() is called on it.
    AppDatabase& db = store.open();
    std::string pharmacyId;

    // Generates a seeded pharmacy of 120 products with four batches each and some history, then
    // skews it with updates keyed on rowid modulo small numbers so that the data mixes every case
    // the fast paths must handle.
    void SetUp() override {
        demo::GeneratorOptions options;
        options.products = 120;
        options.batchesPerProduct = 4;
        options.suppliers = 5;
        options.seed = 99;
        options.adminPassword = "secret-pass";
        options.historyMonths = 4;
        pharmacyId = demo::generatePharmacy(db, options).pharmacyId;
        // Names that differ only in case, ties on expiry and receipt time, and every status a batch
        // can be in.
        db.execute("UPDATE products SET name = lower(name) WHERE rowid % 7 = 0");
        db.execute("UPDATE products SET name = upper(name) WHERE rowid % 11 = 0");
        db.execute("UPDATE products SET name = 'Paracétamol ' || name WHERE rowid % 19 = 0");
        db.execute("UPDATE products SET deleted_at = '2025-01-01T00:00:00.000' WHERE rowid % 29 = 0");
        db.execute("UPDATE stock_batches SET quantity_remaining = 0 WHERE rowid % 9 = 0");
        db.execute("UPDATE stock_batches SET status = 'quarantined' WHERE rowid % 13 = 0");
        db.execute("UPDATE stock_batches SET deleted_at = '2025-01-01T00:00:00.000' WHERE rowid % 17 = 0");
        db.execute("UPDATE stock_batches SET supplier_id = NULL WHERE rowid % 5 = 0");
        // Copies every sixth batch under a suffixed id at a price one higher; each copy ties with
        // its original on expiry and receipt time, so only the id decides which price comes first.
        db.execute("INSERT INTO stock_batches (id, pharmacy_id, product_id, batch_number, expiry_date, cost_price, "
                   "selling_price, quantity_received, quantity_remaining, supplier_id, received_at, status, created_at, "
                   "updated_at) SELECT id || 'x', pharmacy_id, product_id, batch_number, expiry_date, cost_price, "
                   "selling_price + 1, quantity_received, quantity_remaining, supplier_id, received_at, status, "
                   "created_at, updated_at FROM stock_batches WHERE rowid % 6 = 0");
    }
};

// Condition for a sellable batch of product p; ?2 is today's date, so a batch expiring today still
// counts.
const char* const sellableOfProduct =
    "b.pharmacy_id = p.pharmacy_id AND b.product_id = p.id AND b.deleted_at IS NULL AND b.status = 'active' "
    "AND b.quantity_remaining > 0 AND (b.expiry_date IS NULL OR b.expiry_date >= ?2)";

TEST_F(StockReferenceTest, ProductsWithStockMatchThePlainQuery) {
    const std::string s = sellableOfProduct;
    // The earliest expiry skips undated batches; the price comes from the first batch, ordered
    // with undated batches last (false sorts as 0), then by expiry, receipt time and id.
    const auto rows = db.query(
        "SELECT p.*, COALESCE((SELECT SUM(b.quantity_remaining) FROM stock_batches b WHERE " + s +
            "), 0) AS on_hand, (SELECT MIN(b.expiry_date) FROM stock_batches b WHERE " + s +
            " AND b.expiry_date IS NOT NULL) AS earliest_expiry, (SELECT b.selling_price FROM stock_batches b WHERE " +
            s +
            " ORDER BY b.expiry_date IS NULL, b.expiry_date, b.received_at, b.id LIMIT 1) AS selling_price "
            "FROM products p WHERE p.pharmacy_id = ?1 AND p.deleted_at IS NULL ORDER BY p.name COLLATE NOCASE, p.id",
        {pharmacyId, db.todayIsoDate()});
    std::vector<ProductStock> expected;
    for (const auto& row : rows) {
        expected.push_back(ProductStock::fromMap(row));
    }
    const auto actual = db.listProductsWithStock(pharmacyId);
    // Makes sure the data set is large enough for the comparison to mean something.
    ASSERT_GT(expected.size(), 100u);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "row " << i << " " << expected[i].product.name;
    }
}

TEST_F(StockReferenceTest, InventoryBatchesMatchThePlainQuery) {
    // Ordered newest receipt first, then by product name without case, then by id descending.
    const auto rows = db.query(
        "SELECT b.*, p.name AS product_name, s.name AS supplier_name FROM stock_batches b "
        "JOIN products p ON p.id = b.product_id AND p.pharmacy_id = b.pharmacy_id "
        "LEFT JOIN suppliers s ON s.id = b.supplier_id AND s.pharmacy_id = b.pharmacy_id "
        "WHERE b.pharmacy_id = ? AND b.deleted_at IS NULL ORDER BY b.received_at DESC, p.name COLLATE NOCASE, b.id DESC",
        {pharmacyId});
    std::vector<StockBatchView> expected;
    for (const auto& row : rows) {
        expected.push_back(StockBatchView::fromMap(row));
    }
    const auto actual = db.listInventoryBatches(pharmacyId);
    ASSERT_GT(expected.size(), 400u);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "row " << i << " " << expected[i].productName;
    }
}

TEST_F(StockReferenceTest, LowStockAndExpiringSoonMatchThePlainQueries) {
    // Enough products below their level to make the list worth comparing.
    db.execute("UPDATE products SET reorder_level = 400 WHERE rowid % 3 = 0");
    // Low stock covers active, live products with a positive level whose sellable units are
    // strictly below it.
    const auto rows = db.query(
        "SELECT * FROM (SELECT p.*, COALESCE((SELECT SUM(b.quantity_remaining) FROM stock_batches b WHERE " +
            std::string(sellableOfProduct) +
            "), 0) AS on_hand FROM products p WHERE p.pharmacy_id = ?1 AND p.deleted_at IS NULL AND p.is_active = 1 "
            "AND p.reorder_level > 0) WHERE on_hand < reorder_level ORDER BY name COLLATE NOCASE, id",
        {pharmacyId, db.todayIsoDate()});
    std::vector<StockAlert> expectedLow;
    for (const auto& row : rows) {
        expectedLow.push_back(StockAlert::lowStock(row));
    }
    ASSERT_GT(expectedLow.size(), 10u);
    EXPECT_EQ(db.listLowStock(pharmacyId), expectedLow);

    // Expiring soon covers sellable batches dated from today through 90 days later, ordered by
    // expiry, name and id.
    const auto expiring = db.query(
        "SELECT b.*, p.name AS product_name FROM stock_batches b JOIN products p ON p.id = b.product_id "
        "AND p.pharmacy_id = b.pharmacy_id WHERE b.pharmacy_id = ? AND b.deleted_at IS NULL AND b.status = 'active' "
        "AND b.quantity_remaining > 0 AND b.expiry_date >= ? AND b.expiry_date <= ? "
        "ORDER BY b.expiry_date, p.name COLLATE NOCASE, b.id",
        {pharmacyId, db.todayIsoDate(), formatIsoDate(addDays(toLocal(store.clock.now()), 90))});
    std::vector<StockAlert> expectedSoon;
    for (const auto& row : expiring) {
        expectedSoon.push_back(StockAlert::expiring(row));
    }
    ASSERT_GT(expectedSoon.size(), 10u);
    EXPECT_EQ(db.listExpiringSoon(pharmacyId), expectedSoon);

    // The controller derives both lists from the product and batch lists it already holds.
    EXPECT_EQ(AppDatabase::lowStockFrom(db.listProductsWithStock(pharmacyId)), expectedLow);
    EXPECT_EQ(AppDatabase::expiringSoonFrom(db.listInventoryBatches(pharmacyId), day(db.todayIsoDate()),
                                            day(db.expiringSoonEndIsoDate())),
              expectedSoon);
}

TEST_F(StockReferenceTest, ProductsAndBatchesByKeyMatchTheWholeLists) {
    const auto all = db.listProductsWithStock(pharmacyId);
    // Any deleted product will do; rowids 29, 58, 87 and 116 among the 120 products were deleted
    // in SetUp.
    const auto deleted = db.query("SELECT id FROM products WHERE deleted_at IS NOT NULL LIMIT 1");
    ASSERT_EQ(deleted.size(), 1u);
    const std::string deletedId = std::get<std::string>(deleted.front().values().front());
    // Some products from across the list, one twice, a deleted one and an unknown id.
    const std::vector<std::string> ids = {all[40].product.id, all[3].product.id, deletedId, all[40].product.id,
                                          "no-such-product", all[97].product.id};
    const auto some = db.listProductsWithStock(pharmacyId, ids);
    // Three results: the duplicate collapses, the deleted and unknown ids give nothing, and the
    // order is that of first request, 40, 3, 97.
    ASSERT_EQ(some.size(), 3u);
    EXPECT_EQ(some[0], all[40]);
    EXPECT_EQ(some[1], all[3]);
    EXPECT_EQ(some[2], all[97]);

    // Quantities of every live batch of the two products, keyed by batch id, including the
    // sold-out and quarantined ones.
    const auto quantities = db.listBatchQuantities(pharmacyId, {all[3].product.id, all[97].product.id});
    std::map<std::string, std::int64_t> expected;
    for (const Row& row : db.query("SELECT id, quantity_remaining FROM stock_batches WHERE product_id IN (?, ?) "
                                   "AND deleted_at IS NULL",
                                   {all[3].product.id, all[97].product.id})) {
        expected[std::get<std::string>(row.values()[0])] = std::get<std::int64_t>(row.values()[1]);
    }
    ASSERT_FALSE(expected.empty());
    // Copied into a map so that the comparison ignores the order in which the pairs came back.
    const std::map<std::string, std::int64_t> actual(quantities.begin(), quantities.end());
    EXPECT_EQ(actual, expected);
}

} // namespace
} // namespace tallymed::test
