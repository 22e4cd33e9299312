// Products and suppliers in the store: what is written, what is refused, what is listed.
#include "fixtures/catalog_fixture.h"

#include "core/util/errors.h"
#include "core/util/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tallymed::test {
namespace {

// Reads one column of the row with this id; zero or several matches throw, so a test fails loudly
// instead of comparing against the wrong row. The name must be a column of the table, because the
// found entry is dereferenced directly.
SqlValue column(AppDatabase& db, const std::string& table, const std::string& id, const std::string& name) {
    const auto rows = db.query("SELECT * FROM " + table + " WHERE id = ?", {id});
    if (rows.size() != 1) {
        throw std::runtime_error("no row " + id + " in " + table);
    }
    return *rows.front().find(name);
}

SqlValue text(const std::string& s) { return SqlValue{s}; }
// A default SqlValue, the form a NULL column takes in these comparisons.
const SqlValue null{};

// A second pharmacy in the same file, for rows that must stay invisible to the first.
std::string insertOtherPharmacy(AppDatabase& db) {
    // Writes the pharmacy row directly with the fixed id 'other' and fixed timestamps, without
    // going through the store's own operations.
    db.execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('other', 'Other Pharmacy', "
               "'2025-01-01T08:00:00.000', '2025-01-01T08:00:00.000')");
    return "other";
}

// Every test gets a fresh store from SetUpStore and reaches its database through db.
class CatalogTest : public ::testing::Test {
protected:
    SetUpStore store;
    AppDatabase& db = *store.db;
};

TEST_F(CatalogTest, AddProductStoresTrimmedTextsBlankOptionalsAsNullAndUnitDefault) {
    ProductInput input;
    input.name = "  Paracetamol 500mg  ";
    input.genericName = " Acetaminophen ";
    input.sku = "   ";
    input.barcode = " 6031234567891 ";
    input.category = "";
    input.unitOfMeasure = "  ";
    input.reorderLevel = 12;
    input.defaultSellingPrice = 4.5;
    input.requiresPrescription = true;
    input.vatApplicable = true;
    input.isActive = false;
    const TimePoint now = store.clock.now();

    // The clock is not moved between reading now and the add, so the id and both timestamps come
    // from that same instant.
    const std::string id = db.addProduct(input, store.pharmacy.id);

    EXPECT_EQ(id, makeId(now));
    const auto row = db.query("SELECT * FROM products WHERE id = ?", {id}).at(0);
    EXPECT_EQ(*row.find("pharmacy_id"), text(store.pharmacy.id));
    EXPECT_EQ(*row.find("name"), text("Paracetamol 500mg"));
    EXPECT_EQ(*row.find("generic_name"), text("Acetaminophen"));
    // Whitespace-only and empty optionals are stored as NULL rather than as empty text, while a
    // blank unit of measure falls back to "unit".
    EXPECT_EQ(*row.find("sku"), null);
    EXPECT_EQ(*row.find("barcode"), text("6031234567891"));
    EXPECT_EQ(*row.find("category"), null);
    EXPECT_EQ(*row.find("unit_of_measure"), text("unit"));
    EXPECT_EQ(*row.find("reorder_level"), SqlValue{std::int64_t{12}});
    EXPECT_EQ(*row.find("default_selling_price"), SqlValue{4.5});
    // Flags are stored as the integers 1 and 0.
    EXPECT_EQ(*row.find("requires_prescription"), SqlValue{std::int64_t{1}});
    EXPECT_EQ(*row.find("vat_applicable"), SqlValue{std::int64_t{1}});
    EXPECT_EQ(*row.find("is_active"), SqlValue{std::int64_t{0}});
    EXPECT_EQ(*row.find("created_at"), text(formatTimestamp(now)));
    EXPECT_EQ(*row.find("updated_at"), text(formatTimestamp(now)));
    EXPECT_EQ(*row.find("deleted_at"), null);

    // Reading the row back turns the NULL sku into an empty optional.
    const Product product = Product::fromMap(row);
    EXPECT_EQ(product.name, "Paracetamol 500mg");
    EXPECT_FALSE(product.sku.has_value());
    EXPECT_FALSE(product.isActive);
}

TEST_F(CatalogTest, InsertProductUsesTheGivenTimeForIdAndTimestamps) {
    const TimePoint at = fromLocal(DateTime{2025, 2, 1, 10, 0, 0, 123456});
    const std::string id = db.insertProduct(productInput("Amoxicillin 500mg"), at, store.pharmacy.id);
    EXPECT_EQ(id, makeId(at));
    // The stored timestamp keeps all six fractional digits of the given time: 123456 microseconds
    // gives ".123456".
    EXPECT_EQ(column(db, "products", id, "created_at"), text("2025-02-01T10:00:00.123456"));
}

TEST_F(CatalogTest, TwoProductsMayShareSkuBarcodeAndName) {
    ProductInput input = productInput("Vitamin C 100mg");
    input.sku = "SKU-001";
    input.barcode = "6030000000017";
    const auto first = addProduct(store, input);
    const auto second = addProduct(store, input);
    // Neither sku, barcode nor name is unique, so the second add succeeds with a distinct id and
    // both products are listed.
    EXPECT_NE(first, second);
    EXPECT_EQ(db.listProductsWithStock(store.pharmacy.id).size(), 2u);
}

TEST_F(CatalogTest, ProductInputThatWouldCorruptTheCatalogIsRefusedBeforeAnyWrite) {
    const std::string existing = addProduct(store, "Ibuprofen 200mg", 3.0, 5);
    struct Case {
        const char* what;
        std::function<void(ProductInput&)> change;
        const char* message;
    };
    // NaN and infinity are refused with the same message as a negative price, so the check demands
    // a finite value, not only one that is not below zero.
    const Case cases[] = {
        {"blank name", [](ProductInput& p) { p.name = " \t "; }, "Product name is required."},
        {"negative price", [](ProductInput& p) { p.defaultSellingPrice = -1; }, "Default selling price must be 0 or more."},
        {"NaN price", [](ProductInput& p) { p.defaultSellingPrice = std::nan(""); },
         "Default selling price must be 0 or more."},
        {"infinite price", [](ProductInput& p) { p.defaultSellingPrice = std::numeric_limits<double>::infinity(); },
         "Default selling price must be 0 or more."},
        {"negative reorder level", [](ProductInput& p) { p.reorderLevel = -1; }, "Reorder level must be 0 or more."},
    };
    // Each broken input is tried against both addProduct and updateProduct, starting from a fresh
    // valid input so that only one field is wrong at a time.
    for (const auto& c : cases) {
        ProductInput input = productInput("Valid name", 1.0, 1);
        c.change(input);
        try {
            db.addProduct(input, store.pharmacy.id);
            ADD_FAILURE() << c.what << ": addProduct accepted it";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        try {
            db.updateProduct(input, store.pharmacy.id, existing);
            ADD_FAILURE() << c.what << ": updateProduct accepted it";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
    // One row means no refused add wrote anything, and the unchanged name means no refused update
    // did.
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM products").at(0).values().at(0), SqlValue{std::int64_t{1}});
    EXPECT_EQ(column(db, "products", existing, "name"), text("Ibuprofen 200mg"));
    // Zero is a valid price and threshold.
    EXPECT_NO_THROW(db.addProduct(productInput("Free sample", 0, 0), store.pharmacy.id));
}

TEST_F(CatalogTest, UpdateProductChangesCatalogFieldsAndKeepsCreatedAtAndStock) {
    const TimePoint created = store.clock.now();
    const std::string id = addProduct(store, "Cetirizine 10mg", 2.0, 5);
    // Seven units are received before the edit so the test can show the stock survives it.
    receive(store, id, 7, dayFromToday(store, 100), 2.5);
    // Moving the clock two hours separates updated_at from created_at.
    store.clock.advance(std::chrono::hours(2));
    const TimePoint updated = store.clock.now();

    ProductInput input = productInput(" Cetirizine 10mg Tablets ", 3.25, 8);
    input.genericName = "Cetirizine";
    input.unitOfMeasure = " strip ";
    input.isActive = false;
    db.updateProduct(input, store.pharmacy.id, id);

    const auto row = db.query("SELECT * FROM products WHERE id = ?", {id}).at(0);
    EXPECT_EQ(*row.find("name"), text("Cetirizine 10mg Tablets"));
    EXPECT_EQ(*row.find("generic_name"), text("Cetirizine"));
    EXPECT_EQ(*row.find("unit_of_measure"), text("strip"));
    EXPECT_EQ(*row.find("default_selling_price"), SqlValue{3.25});
    EXPECT_EQ(*row.find("reorder_level"), SqlValue{std::int64_t{8}});
    EXPECT_EQ(*row.find("is_active"), SqlValue{std::int64_t{0}});
    // created_at keeps the first write's time while updated_at takes the edit's.
    EXPECT_EQ(*row.find("created_at"), text(formatTimestamp(created)));
    EXPECT_EQ(*row.find("updated_at"), text(formatTimestamp(updated)));

    // Switching a product off takes it out of sale but leaves its stock on hand.
    const auto list = db.listProductsWithStock(store.pharmacy.id);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].product.isActive);
    EXPECT_EQ(list[0].onHand, 7);
}

TEST_F(CatalogTest, UpdateProductFindsOnlyThePharmacysLiveProducts) {
    const std::string other = insertOtherPharmacy(db);
    db.execute("INSERT INTO products (id, pharmacy_id, name, created_at, updated_at) VALUES ('theirs', ?, 'Theirs', "
               "'2025-01-01T08:00:00.000', '2025-01-01T08:00:00.000')",
               {other});
    const std::string removed = addProduct(store, "Removed product");
    db.execute("UPDATE products SET deleted_at = '2025-03-01T08:00:00.000' WHERE id = ?", {removed});

    // A row of another pharmacy, a soft-deleted row and an unknown id all give the same message,
    // so a caller cannot tell them apart, and none of the rows is changed.
    for (const std::string& id : {std::string("theirs"), removed, std::string("no-such-id")}) {
        try {
            db.updateProduct(productInput("Renamed"), store.pharmacy.id, id);
            ADD_FAILURE() << id << " was updated";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "Product not found.") << id;
        }
    }
    EXPECT_EQ(column(db, "products", "theirs", "name"), text("Theirs"));
    EXPECT_EQ(column(db, "products", removed, "name"), text("Removed product"));
}

// A price edit that carries to the stock on hand changes exactly the batches a sale draws from,
// so the register charges the new price from the next sale; expired and sold-out batches keep the
// price they were sold or written off at.
TEST_F(CatalogTest, RepricingAnEditTakesTheNewPriceToTheSellableBatchesOnlyWithOneAuditEvent) {
    const std::string id = addProduct(store, "Amoxicillin 500mg", 12.0);
    // Batches: 40 at 12 expiring in 30 days, 60 at 13 with no expiry, 5 already expired, 3 emptied
    // to zero just below, 7 already at 15, and 9 of another product.
    const std::string first = receive(store, id, 40, dayFromToday(store, 30), 12.0);
    const std::string second = receive(store, id, 60, "", 13.0);
    const std::string expired = receive(store, id, 5, dayFromToday(store, -1), 12.0);
    const std::string soldOut = receive(store, id, 3, dayFromToday(store, 200), 12.0);
    db.execute("UPDATE stock_batches SET quantity_remaining = 0 WHERE id = ?", {soldOut});
    const std::string already = receive(store, id, 7, dayFromToday(store, 300), 15.0);
    const std::string untouched = addProduct(store, "Other product", 12.0);
    const std::string theirBatch = receive(store, untouched, 9, "", 12.0);

    // The two batches at 12 and 13; the one already at 15 needs no change.
    EXPECT_EQ(
        db.updateProductAndRepriceStock(store.admin.id, productInput("Amoxicillin 500mg", 15.0), store.pharmacy.id, id),
        100);
    // The 100 returned is 40 + 60, the units in the two repriced batches; the 7 already at 15 add
    // nothing to it.
    EXPECT_EQ(column(db, "products", id, "default_selling_price"), SqlValue{15.0});
    // The expired batch, the emptied batch and the other product's batch all keep 12.
    for (const auto& [batch, price] : std::vector<std::pair<std::string, double>>{
             {first, 15.0}, {second, 15.0}, {already, 15.0}, {expired, 12.0}, {soldOut, 12.0}, {theirBatch, 12.0}}) {
        EXPECT_EQ(column(db, "stock_batches", batch, "selling_price"), SqlValue{price}) << batch;
    }
    // The listed selling price for the product follows the repriced batches.
    const auto products = db.listProductsWithStock(store.pharmacy.id);
    const auto edited =
        std::find_if(products.begin(), products.end(), [&](const ProductStock& p) { return p.product.id == id; });
    ASSERT_NE(edited, products.end());
    EXPECT_EQ(edited->sellingPrice, 15.0);

    // The single event records the total units, the batch count and the new price to two decimals;
    // its actor is the id passed in.
    const auto events = db.query("SELECT event_type, details, actor_id FROM audit_events WHERE event_type = "
                                 "'products.reprice'");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(*events[0].find("details"), text("Repriced 100 units in 2 batches of Amoxicillin 500mg to GHS 15.00"));
    EXPECT_EQ(*events[0].find("actor_id"), text(store.admin.id));

    // Nothing left to reprice: the product still saves, and no event claims a change.
    store.tick();
    // Saving again at the same price reprices nothing, returns 0 and writes no second event, yet
    // the name change is still kept.
    EXPECT_EQ(db.updateProductAndRepriceStock(store.admin.id, productInput("Amoxicillin 500mg Caps", 15.0),
                                              store.pharmacy.id, id),
              0);
    EXPECT_EQ(column(db, "products", id, "name"), text("Amoxicillin 500mg Caps"));
    EXPECT_EQ(db.query("SELECT id FROM audit_events WHERE event_type = 'products.reprice'").size(), 1u);
}

TEST_F(CatalogTest, ARefusedRepricingEditLeavesProductAndBatchesAsTheyWere) {
    const std::string id = addProduct(store, "Ibuprofen 400mg", 6.0);
    const std::string batch = receive(store, id, 20, "", 6.0);

    ProductInput blank = productInput("   ", 9.0);
    // A blank name and an unknown id both come out as StateError.
    EXPECT_THROW(db.updateProductAndRepriceStock(store.admin.id, blank, store.pharmacy.id, id), StateError);
    EXPECT_THROW(db.updateProductAndRepriceStock(store.admin.id, productInput("Ibuprofen", 9.0), store.pharmacy.id,
                                                 "no-such-id"),
                 StateError);
    // A failure inside the write (here the audit table gone) rolls the product back with the batches.
    db.execute("DROP TABLE audit_events");
    // The error from the missing table need not be a StateError, so any exception is accepted; the
    // checks after it show that the product price and the batch price fail together.
    EXPECT_ANY_THROW(
        db.updateProductAndRepriceStock(store.admin.id, productInput("Ibuprofen 400mg", 9.0), store.pharmacy.id, id));
    EXPECT_EQ(column(db, "products", id, "default_selling_price"), SqlValue{6.0});
    EXPECT_EQ(column(db, "stock_batches", batch, "selling_price"), SqlValue{6.0});
}

TEST_F(CatalogTest, AddSupplierTrimsTextsAndStoresBlanksAsNull) {
    const TimePoint now = store.clock.now();
    const std::string id =
        db.addSupplier(SupplierInput{"  Volta Pharma Distributors ", "   ", " orders@volta.example ", ""},
                       store.pharmacy.id);
    // The supplier id is made from the same clock instant as its timestamps.
    EXPECT_EQ(id, makeId(now));
    const auto row = db.query("SELECT * FROM suppliers WHERE id = ?", {id}).at(0);
    EXPECT_EQ(*row.find("name"), text("Volta Pharma Distributors"));
    EXPECT_EQ(*row.find("phone"), null);
    EXPECT_EQ(*row.find("email"), text("orders@volta.example"));
    EXPECT_EQ(*row.find("address"), null);
    EXPECT_EQ(*row.find("created_at"), text(formatTimestamp(now)));
    EXPECT_EQ(*row.find("updated_at"), text(formatTimestamp(now)));
    // No audit event for suppliers: only setup's remains.
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM audit_events").at(0).values().at(0), SqlValue{std::int64_t{1}});

    try {
        // A whitespace-only name is refused even when other fields are filled in.
        db.addSupplier(SupplierInput{"  ", "024 000 0000", "", ""}, store.pharmacy.id);
        ADD_FAILURE() << "blank supplier name accepted";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Supplier name is required.");
    }
}

TEST_F(CatalogTest, ListSuppliersOrdersByNameWithoutCaseAndSkipsDeletedAndOtherPharmacies) {
    // Sorting ignores case: "beta Traders" is added first, yet it comes last, after both "Alpha
    // Medical" rows.
    addSupplier(store, "beta Traders");
    const std::string alpha1 = addSupplier(store, "Alpha Medical");
    const std::string alpha2 = addSupplier(store, "Alpha Medical");
    const std::string removed = addSupplier(store, "Gone Wholesale");
    db.execute("UPDATE suppliers SET deleted_at = '2025-03-01T08:00:00.000' WHERE id = ?", {removed});
    const std::string other = insertOtherPharmacy(db);
    db.execute("INSERT INTO suppliers (id, pharmacy_id, name, created_at, updated_at) VALUES ('s-other', ?, "
               "'Aardvark Supplies', '2025-01-01T08:00:00.000', '2025-01-01T08:00:00.000')",
               {other});

    // "Aardvark Supplies" would sort first if it were listed, so its absence shows the other
    // pharmacy's rows are left out; the deleted supplier is dropped too, leaving three. The two
    // equal names come back in the order they were added.
    const auto suppliers = db.listSuppliers(store.pharmacy.id);
    ASSERT_EQ(suppliers.size(), 3u);
    EXPECT_EQ(suppliers[0].id, alpha1);
    EXPECT_EQ(suppliers[1].id, alpha2);
    EXPECT_EQ(suppliers[2].name, "beta Traders");
    EXPECT_FALSE(suppliers[2].phone.has_value());
}

TEST(CatalogClosedStore, EveryOperationNeedsAnOpenDatabase) {
    SetUpStore store;
    const std::string pharmacyId = store.pharmacy.id;
    AppDatabase& db = *store.db;
    // Closing the database first makes every listed operation meet the same guard.
    db.close();
    // Ids like "x" would fail lookup or validation on an open store, so getting the
    // not-initialized message shows that this check runs before any other.
    const std::function<void()> operations[] = {
        [&] { db.addProduct(productInput("A"), pharmacyId); },
        [&] { db.insertProduct(productInput("A"), store.clock.now(), pharmacyId); },
        [&] { db.updateProduct(productInput("A"), pharmacyId, "x"); },
        [&] { db.addSupplier(SupplierInput{"S", "", "", ""}, pharmacyId); },
        [&] { db.listSuppliers(pharmacyId); },
        [&] { db.receiveStock(store.admin.id, StockReceiptInput{"x", {}, {}, {}, 1, {}, 1.0, {}}, pharmacyId); },
        [&] { db.listProductsWithStock(pharmacyId); },
        [&] { db.listInventoryBatches(pharmacyId); },
        [&] { db.lowStockRows(pharmacyId); },
        [&] { db.listLowStock(pharmacyId); },
        [&] { db.listExpiringSoon(pharmacyId); },
    };
    // index names the failing operation in the message, since the lambdas have no names of their
    // own.
    int index = 0;
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "operation " << index << " ran on a closed store";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "Database has not been initialized.") << "operation " << index;
        }
        ++index;
    }
}

} // namespace
} // namespace tallymed::test
