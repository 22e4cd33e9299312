// Importing many products: one transaction, one microsecond apart, all or none.
#include "fixtures/test_store.h"

#include "core/util/dates.h"
#include "core/util/errors.h"
#include "core/util/ids.h"

#include <gtest/gtest.h>

namespace tallymed::test {
namespace {

// Sets only the name, so every other field keeps the ProductInput default unless a test changes
// it.
ProductInput named(const std::string& name) {
    ProductInput p;
    p.name = name;
    return p;
}

// Each pair is (name, created_at), in id order; std::get requires both columns to hold text.
std::vector<std::pair<std::string, std::string>> productRows(AppDatabase& db) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Row& r : db.query("SELECT name, created_at, id FROM products ORDER BY id")) {
        out.emplace_back(std::get<std::string>(*r.find("name")), std::get<std::string>(*r.find("created_at")));
    }
    return out;
}

TEST(ImportProducts, WritesEveryInputInOrderOneMicrosecondApart) {
    SetUpStore s;
    // The padded name, blank SKU and empty unit check that the import trims the name, stores a
    // blank SKU as NULL and falls back to the unit 'unit', as the query below confirms.
    ProductInput second = named("  Amoxicillin ");
    second.sku = "  ";
    second.unitOfMeasure = "";
    const TimePoint now = s.clock.now();
    // Counted before the import so the later check proves the import writes no audit event.
    const std::size_t auditEvents = s.db->query("SELECT id FROM audit_events").size();
    // The repeated name is imported twice, not merged; the clock is not advanced, so the three
    // rows take now, now + 1 µs and now + 2 µs.
    EXPECT_EQ(s.db->importProducts({named("Paracetamol"), second, named("Paracetamol")}, s.pharmacy.id), 3);

    const auto rows = productRows(*s.db); // ids made from the times sort in import order
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::make_pair(std::string("Paracetamol"), formatTimestamp(now)));
    EXPECT_EQ(rows[1], std::make_pair(std::string("Amoxicillin"), formatTimestamp(now + std::chrono::microseconds(1))));
    EXPECT_EQ(rows[2], std::make_pair(std::string("Paracetamol"), formatTimestamp(now + std::chrono::microseconds(2))));
    EXPECT_EQ(s.db->query("SELECT id FROM products WHERE name = 'Amoxicillin' AND sku IS NULL AND unit_of_measure = "
                          "'unit' AND id = ?",
                          {makeId(now + std::chrono::microseconds(1))})
                  .size(),
              1u);
    EXPECT_EQ(s.db->query("SELECT id FROM audit_events").size(), auditEvents);

    // The same list again adds every product again.
    s.tick();
    // Without the tick the times, and so the ids, would repeat the first import's and the insert
    // would fail, as the collision case below shows.
    EXPECT_EQ(s.db->importProducts({named("Paracetamol"), second, named("Paracetamol")}, s.pharmacy.id), 3);
    EXPECT_EQ(productRows(*s.db).size(), 6u);
}

TEST(ImportProducts, RollsBackEveryRowWhenOneFails) {
    SetUpStore s;
    ProductInput negative = named("Bad price");
    negative.defaultSellingPrice = -1;
    // The bad price is in the last row, so the throw must also undo the two rows already written.
    EXPECT_THROW(s.db->importProducts({named("Fine one"), named("Fine two"), negative}, s.pharmacy.id), StateError);
    EXPECT_TRUE(productRows(*s.db).empty());

    // A row that collides with a stored id fails in the database itself; nothing stays either.
    s.db->insertProduct(named("Existing"), s.clock.now() + std::chrono::microseconds(1), s.pharmacy.id);
    // Existing already holds the id for now + 1 µs, so A is written at now and B collides; A is
    // rolled back, leaving one row.
    EXPECT_ANY_THROW(s.db->importProducts({named("A"), named("B")}, s.pharmacy.id));
    EXPECT_EQ(productRows(*s.db).size(), 1u);
}

TEST(ImportProducts, EmptyListGivesZeroEvenWithoutAConnection) {
    // No initialization is run here, as the expected error text shows; an empty list still returns
    // 0 because it never needs the connection.
    TestStore s;
    EXPECT_EQ(s.db->importProducts({}, "p"), 0);
    try {
        s.db->importProducts({named("A")}, "p");
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Database has not been initialized.");
    }
}

} // namespace
} // namespace tallymed::test
