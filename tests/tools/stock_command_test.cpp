// tallymed-admin stock on a generated pharmacy, and check's ledger of every batch.
#include "admin_fixture.h"

#include "core/db/adjustments_store.h"
#include "core/db/app_database.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Each test starts from a pharmacy file the admin tool generates with 40 products of 4 batches
// each from a fixed seed; which batches count as expired is then measured against today's local
// date by the same queries the tests use.
class StockCommandTest : public AdminTest {
protected:
    std::filesystem::path file = dir.path() / "pharmacy" / "tallymed.sqlite";

    void SetUp() override {
        const auto r = admin({"generate", file.string(), "--admin-password", "chosen-secret", "--products", "40",
                              "--batches-per-product", "4", "--seed", "29"});
        // A fatal failure here makes gtest skip the test body, so no test runs against a missing
        // or half-written file.
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // Builds the expected answer straight from the file, apart from the tool: only batches not
    // deleted and with units left; condition is appended after those filters, so it must be empty
    // or begin with " AND".
    std::set<std::string> idsWhere(const std::string& condition) {
        // Opened read-only and closed on return, so the query leaves the file exactly as the tool
        // will read it.
        SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
        SQLite::Statement st(raw, "SELECT id FROM stock_batches WHERE deleted_at IS NULL AND quantity_remaining > 0" +
                                      condition);
        std::set<std::string> ids;
        while (st.executeStep()) {
            ids.insert(st.getColumn(0).getString());
        }
        return ids;
    }

    // Collects the batchId of each listed batch; as a set it ignores order, which the expired test
    // checks separately.
    static std::set<std::string> idsOf(const nlohmann::json& listed) {
        std::set<std::string> ids;
        for (const auto& b : listed["batches"]) {
            ids.insert(b["batchId"].get<std::string>());
        }
        return ids;
    }
};

TEST_F(StockCommandTest, ExpiredListsExactlyTheBatchesPastExpiryWithUnitsLeft) {
    const auto r = admin({"stock", file.string(), "--expired", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto listed = nlohmann::json::parse(r.out);
    // expiry_date is compared as text with SQLite's local date, which orders correctly for
    // YYYY-MM-DD strings.
    const auto expected = idsWhere(" AND expiry_date < date('now', 'localtime')");
    // Without this, an empty listing and an empty query would agree and the test would pass on
    // nothing.
    ASSERT_FALSE(expected.empty()) << "the generated pharmacy should hold expired stock";
    EXPECT_EQ(idsOf(listed), expected);
    double total = 0;
    // Starts empty, so the first expiry, compared as a string, always passes.
    std::string previousExpiry;
    for (const auto& b : listed["batches"]) {
        EXPECT_GE(b["expiryDate"].get<std::string>(), previousExpiry) << "soonest expired first";
        previousExpiry = b["expiryDate"].get<std::string>();
        EXPECT_GT(b["unitsLeft"].get<std::int64_t>(), 0);
        // A batch with no cost price is valued at zero.
        const double cost = b["costPrice"].is_null() ? 0.0 : b["costPrice"].get<double>();
        const double value = b["valueAtCost"].get<double>();
        // For example, 12 units at 1.50 must give 18.00, within half a pesewa.
        EXPECT_NEAR(value, cost * static_cast<double>(b["unitsLeft"].get<std::int64_t>()), 0.005);
        EXPECT_EQ(value, std::round(value * 100.0) / 100.0) << "to the pesewa, not 149.73000000000002";
        total += value;
    }
    const double listedTotal = listed["totalValueAtCost"].get<double>();
    // The listed total may drift from the sum of the rounded row values by up to one pesewa, but
    // must itself be rounded to two places.
    EXPECT_NEAR(listedTotal, total, 0.01);
    EXPECT_EQ(listedTotal, std::round(listedTotal * 100.0) / 100.0);

    // Without --expired, every live batch with units left is listed, expired or not.
    const auto all = admin({"stock", file.string(), "--json"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(idsOf(nlohmann::json::parse(all.out)), idsWhere(""));

    const auto text = admin({"stock", file.string(), "--expired"});
    EXPECT_NE(text.out.find(std::to_string(expected.size()) + " batches past expiry"), std::string::npos) << text.out;
    // A missing FILE argument is a usage error with exit code 2; a file that does not exist fails
    // with some other non-zero code.
    EXPECT_EQ(admin({"stock"}).exitCode, 2);
    EXPECT_NE(admin({"stock", (dir.path() / "absent.sqlite").string()}).exitCode, 0);
}

TEST_F(StockCommandTest, CheckCountsAdjustmentsInTheLedgerOfEveryBatch) {
    {
        // Scoped so the database is closed before the tool opens the file.
        auto db = AppDatabase::forFile(file);
        db->initialize();
        const auto pharmacy = db->loadPharmacy();
        const auto admins = db->listUsers(pharmacy->id);
        const auto expired = db->adjustments().listExpiredBatches(pharmacy->id);
        ASSERT_FALSE(expired.empty());
        // Writes off the first expired batch as the first listed user, so the ledger holds at
        // least one negative adjustment movement.
        db->adjustments().writeOffExpired(admins.front().id, {expired.front().batchId}, pharmacy->id);
    }
    // A write-off goes through a movement, so the ledger still adds up and check exits 0.
    const auto sound = admin({"check", file.string()});
    EXPECT_EQ(sound.exitCode, 0) << sound.out;
    // Counts every batch, deleted or empty ones too, since the ledger line is expected to cover
    // all of them.
    const auto batches = SQLite::Database(file.string(), SQLite::OPEN_READONLY)
                             .execAndGet("SELECT COUNT(*) FROM stock_batches")
                             .getInt64();
    EXPECT_NE(sound.out.find("Ledger: ok (" + std::to_string(batches) + " batches: received "), std::string::npos)
        << sound.out;
    EXPECT_NE(sound.out.find(", adjustment -"), std::string::npos) << sound.out;

    // A batch whose units changed without a movement no longer adds up.
    std::string tampered;
    {
        SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
        // Takes one unit from a batch directly, with no matching movement, so received minus
        // movements no longer equals what remains.
        tampered = raw.execAndGet("SELECT id FROM stock_batches WHERE quantity_remaining > 0 LIMIT 1").getString();
        raw.exec("UPDATE stock_batches SET quantity_remaining = quantity_remaining - 1 WHERE id = '" + tampered + "'");
    }
    const auto off = admin({"check", file.string()});
    // An unsound ledger gives exit code 1 and names the batch on its own indented line.
    EXPECT_EQ(off.exitCode, 1) << off.out;
    EXPECT_NE(off.out.find("Ledger: 1 batch(es) do not add up"), std::string::npos) << off.out;
    EXPECT_NE(off.out.find("  " + tampered + " (received "), std::string::npos) << off.out;
    EXPECT_NE(off.out.find("Result: UNSOUND"), std::string::npos);
}

} // namespace
