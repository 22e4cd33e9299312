// The demo / large-pharmacy generator: a complete, consistent, reproducible data set.
#include "fixtures/test_store.h"

#include "core/demo/generator.h"
#include "core/util/errors.h"

#include <gtest/gtest.h>

#include <set>

namespace tallymed::test {
namespace {

// Reads the first column of the first row as an integer: at() throws if the query returns no row,
// and std::get throws if the value is not an integer.
std::int64_t scalar(AppDatabase& db, const std::string& sql) {
    return std::get<std::int64_t>(db.query(sql).at(0).values().at(0));
}

// 40 products with 3 batches each give the 120 batches, purchase movements and receive events that
// the counts below expect.
demo::GeneratorOptions tinyOptions() {
    demo::GeneratorOptions options;
    options.products = 40;
    options.batchesPerProduct = 3;
    options.suppliers = 4;
    options.seed = 7;
    options.adminPassword = "demo-pass";
    return options;
}

// Every row of the catalog and stock tables as text, in id order.
std::vector<std::string> dump(AppDatabase& db) {
    std::vector<std::string> lines;
    for (const char* table : {"suppliers", "products", "stock_batches", "stock_movements"}) {
        for (const auto& row : db.query(std::string("SELECT * FROM ") + table + " ORDER BY id")) {
            std::string line = table;
            // Each value is added after a bar; a value that is not text, an integer or a real adds
            // nothing after its bar, so the later columns keep their positions.
            for (const auto& v : row.values()) {
                line += "|";
                if (const auto* s = std::get_if<std::string>(&v)) {
                    line += *s;
                } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
                    line += std::to_string(*i);
                } else if (const auto* d = std::get_if<double>(&v)) {
                    // std::to_string prints reals with six decimals, so two dumps match only if
                    // their reals agree to that precision.
                    line += std::to_string(*d);
                }
            }
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(Generator, WritesASetUpPharmacyWhoseCountsMatchTheOptions) {
    TestStore store;
    AppDatabase& db = store.open();
    const Clock& before = db.clock();
    const auto result = demo::generatePharmacy(db, tinyOptions());

    // Comparing addresses checks that the database ends up with the same clock object it started
    // with, whatever clock the generator used in between.
    EXPECT_EQ(&db.clock(), &before) << "the store's clock is put back";
    EXPECT_TRUE(db.isSetupComplete());
    EXPECT_EQ(result.products, 40);
    EXPECT_EQ(result.batches, 120);
    EXPECT_EQ(result.suppliers, 4);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM products"), 40);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stock_batches"), 120);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'purchase'"), 120);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM audit_events WHERE event_type = 'stock.receive'"), 120);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM suppliers"), 4);
    EXPECT_NO_THROW(db.verifyIntegrity()); // integrity and foreign keys
    EXPECT_TRUE(db.authenticateUser("demo-pass", "admin").has_value());

    // Realistic rather than uniform: expired, near-expiry and later batches, all received in the past.
    EXPECT_GT(result.expiredBatches, 0);
    EXPECT_GT(result.expiringSoonBatches, 0);
    // The generator's own count of near-expiry batches has to match what the store's expiring-soon
    // list reports for the new pharmacy.
    EXPECT_EQ(static_cast<int>(db.listExpiringSoon(result.pharmacyId).size()), result.expiringSoonBatches);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stock_batches WHERE expiry_date < '" + db.todayIsoDate() + "'"),
              result.expiredBatches);
    // A created_at from today would also sort after the bare date as text, so this requires every
    // batch to have been created before today.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stock_batches WHERE created_at > '" + db.todayIsoDate() + "'"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM products WHERE default_selling_price = 0"), 0)
        << "every product got a price from its first receipt at the latest";

    std::set<std::string> barcodes;
    for (const auto& row : db.query("SELECT barcode FROM products")) {
        const auto& code = std::get<std::string>(row.values().at(0));
        EXPECT_TRUE(demo::isValidEan13(code)) << code;
        barcodes.insert(code);
    }
    // Forty distinct valid codes means each of the 40 products got its own EAN-13 barcode.
    EXPECT_EQ(barcodes.size(), 40u);
}

TEST(Generator, SameSeedSameDataOtherSeedOtherData) {
    TestStore a;
    TestStore b;
    TestStore c;
    auto options = tinyOptions();
    // Pinning asOf to one clock's time gives all three runs the same reference date, so the seed
    // is the only thing that differs between the first and third runs.
    options.asOf = a.clock.now();
    demo::generatePharmacy(a.open(), options);
    demo::generatePharmacy(b.open(), options);
    options.seed = 8;
    demo::generatePharmacy(c.open(), options);
    EXPECT_EQ(dump(*a.db), dump(*b.db));
    EXPECT_NE(dump(*a.db), dump(*c.db));
}

TEST(Generator, RefusesASetUpStoreAndBadOptions) {
    SetUpStore store;
    try {
        demo::generatePharmacy(*store.db, tinyOptions());
        ADD_FAILURE() << "generated into a set-up store";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "This database is already set up; generate into a new one.");
    }
    TestStore fresh;
    auto options = tinyOptions();
    options.adminPassword = "short";
    // The short password and then the negative product count must each be refused before anything
    // marks the fresh store as set up, which the last check confirms.
    EXPECT_THROW(demo::generatePharmacy(fresh.open(), options), StateError);
    options = tinyOptions();
    options.products = -1;
    EXPECT_THROW(demo::generatePharmacy(*fresh.db, options), StateError);
    EXPECT_FALSE(fresh.db->isSetupComplete());
}

TEST(Generator, Ean13CheckDigit) {
    // The check digit is worked out from the first twelve digits; isValidEan13 needs exactly
    // thirteen digits that end in that check digit, so a wrong last digit, a missing digit or a
    // letter each fail.
    EXPECT_EQ(demo::ean13CheckDigit("400638133393"), '1');
    EXPECT_EQ(demo::ean13CheckDigit("603000000001"), '8');
    EXPECT_TRUE(demo::isValidEan13("4006381333931"));
    EXPECT_FALSE(demo::isValidEan13("4006381333932"));
    EXPECT_FALSE(demo::isValidEan13("400638133393"));
    EXPECT_FALSE(demo::isValidEan13("40063813339a1"));
}

} // namespace
} // namespace tallymed::test
