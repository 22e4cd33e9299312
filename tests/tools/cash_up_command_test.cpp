/*
 * Runs the admin tool's cash-up command against databases built in two ways and checks its
 * figures. The first test generates a pharmacy with refunds and exports its sales to CSV. It
 * rebuilds each day's counts and net total from that export, and requires the cash-up JSON for
 * every day with refunds to agree with them. The second test builds one sale and one partial
 * refund by hand and compares the exact text report. It also checks which argument errors exit
 * with 2 and which with 1.
 */
#include "admin_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Splits one CSV line into fields and honours double quotes: a comma inside quotes stays in the
// field, a doubled quote inside quotes yields one quote, and the enclosing quote marks are
// dropped.
std::vector<std::string> splitCsvLine(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Looks one character ahead: two quotes in a row inside a quoted field stand for one
            // literal quote, and the second quote is skipped.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The field after the last comma is always pushed. A line ending in a comma therefore yields a
    // trailing empty field, so a sale row with an empty Original receipt column still has seven
    // fields, and an empty line gives one empty field.
    fields.push_back(field);
    return fields;
}

// The register a receipt or refund number was issued on: between the prefix and the date.
std::string registerOf(const std::string& number) {
    // Searching for the dash before the last one keeps a register name that itself contains
    // dashes; for "X-T1-Y-Z", first is 1, last is 6 and beforeDate is 4, so the result is the two
    // characters from index 2, "T1".
    const auto first = number.find('-');
    const auto last = number.rfind('-');
    const auto beforeDate = number.rfind('-', last - 1);
    return number.substr(first + 1, beforeDate - first - 1);
}

// Per-day totals rebuilt from the export: sale rows, refund rows and the sum of the Total column,
// in which refund rows are negative and so lower the net.
struct DayFromExport {
    std::int64_t sales = 0;
    std::int64_t refunds = 0;
    double net = 0;
};

TEST_F(AdminTest, CashUpOfAGeneratedPharmacyWithRefundsAgreesWithTheExport) {
    const auto file = dir / "gen" / "tallymed.sqlite";
    // Both the generator's summary and the exporter's summary must report all 60 refunds before
    // the CSV is used as the reference for cash-up.
    const auto generated = admin({"generate", file.string(), "--products", "40", "--batches-per-product", "2", "--seed",
                                  "11", "--sales", "400", "--refunds", "60", "--admin-password", "demo-password"});
    ASSERT_EQ(generated.exitCode, 0) << generated.err;
    EXPECT_NE(generated.out.find("Refunds: 60 ("), std::string::npos) << generated.out;

    const auto csvPath = dir / "sales.csv";
    const auto exported = admin({"export-sales", file.string(), "--out", csvPath.string()});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_NE(exported.out.find("and 60 refunds"), std::string::npos) << exported.out;

    std::ifstream in(csvPath);
    std::string line;
    std::getline(in, line);
    // The header must match exactly, so a column that is added or moved in the export fails here
    // before any row is read.
    ASSERT_EQ(line, "Receipt,Date,Payment method,Reference,Items,Total,Original receipt");
    // Keyed by YYYY-MM-DD, the form that cash-up's --day option takes.
    std::map<std::string, DayFromExport> days;
    std::int64_t refundRows = 0;
    while (std::getline(in, line)) {
        const auto fields = splitCsvLine(line);
        ASSERT_EQ(fields.size(), 7u) << line;
        const std::string& date = fields[1]; // DD/MM/YYYY HH:MM
        // Reorders DD/MM/YYYY into YYYY-MM-DD by taking characters 6 to 9, then 3 to 4, then 0 to
        // 1; the time after the space is ignored.
        const std::string day = date.substr(6, 4) + "-" + date.substr(3, 2) + "-" + date.substr(0, 2);
        // Every generated receipt must come from register T1, which is why each cash-up below is
        // expected to report device T1 without a --device option.
        ASSERT_EQ(registerOf(fields[0]), "T1") << line;
        DayFromExport& d = days[day];
        const bool refund = !fields[6].empty();
        if (refund) {
            ++d.refunds;
            ++refundRows;
            // Refund rows carry a negative total and a negative item count, so adding them into
            // net subtracts them.
            EXPECT_LT(std::stod(fields[5]), 0) << line;
            EXPECT_LT(std::stoll(fields[4]), 0) << line;
        } else {
            ++d.sales;
        }
        d.net += std::stod(fields[5]);
    }
    EXPECT_EQ(refundRows, 60);

    int checked = 0;
    for (const auto& [day, expected] : days) {
        // Only days with at least one refund are compared; the check after the loop that more than
        // ten such days were found keeps the test from passing on too few days.
        if (expected.refunds == 0) {
            continue;
        }
        const auto run = admin({"cash-up", file.string(), "--day", day, "--json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto json = nlohmann::json::parse(run.out);
        EXPECT_EQ(json["day"], day);
        EXPECT_EQ(json["device"], "T1");
        EXPECT_EQ(json["closed"], false);
        EXPECT_EQ(json["sales_count"].get<std::int64_t>(), expected.sales) << day;
        EXPECT_EQ(json["refunds_count"].get<std::int64_t>(), expected.refunds) << day;
        // Compared within half a cent, since the expected net is a sum of doubles parsed from
        // two-decimal text.
        EXPECT_NEAR(json["net_total"].get<double>(), expected.net, 0.005) << day;
        double methodsNet = 0;
        // The per-method nets must add up to the same day total, so no payment method is dropped
        // or counted twice.
        for (const auto& method : json["methods"]) {
            methodsNet += method["net"].get<double>();
        }
        EXPECT_NEAR(methodsNet, expected.net, 0.005) << day;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

TEST_F(AdminTest, CashUpPrintsTheDayAndRefusesBadArguments) {
    SetUpStore s;
    const std::string id = insertProductRow(*s.db, s.pharmacy.id, "Cough Syrup");
    insertBatchRow(*s.db, s.pharmacy.id, BatchRow{"b1", id, 100});
    s.tick();
    // One cash sale of 3 units at 5.00, paid with 20, gives GHS 15.00 in sales.
    const auto receipt = s.db->completeSale(s.admin, "T1", {cartLine(id, "Cough Syrup", 3, 5.0)}, cashPayment(20),
                                            s.pharmacy, s.pharmacy.id);
    s.clock.advance(std::chrono::minutes(5));
    // Refunds one unit at 5.00 against that sale, which is looked up again by its receipt number,
    // five minutes after the sale.
    s.db->refundSale(s.admin, "T1",
                     RefundInput{*s.db->findSaleIdByReceiptNumber(s.pharmacy.id, receipt.sale.receiptNumber),
                                 {{id, 5.0, 1}},
                                 "Wrong item sold"},
                     s.pharmacy, s.pharmacy.id);
    // With an opening float of 100 and a cash net of 15 − 5 = 10, the report's expected cash is
    // 100 + 10 = 110.
    s.db->recordOpeningFloat(s.admin, "T1", DateTime{2025, 3, 5}, 100, s.pharmacy.id);
    // The store's own connection is closed before the tool opens the same file.
    s.db->close();

    const auto run = admin({"cash-up", s.filePath().string(), "--day", "2025-03-05"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "X report for register T1, 2025-03-05 (open)\n"
                       "Sales: 1, refunds: 1\n"
                       "  Cash: sales GHS 15.00, refunds GHS 5.00, net GHS 10.00\n"
                       "Net sales: GHS 10.00\n"
                       "Opening float: GHS 100.00\n"
                       "Expected cash: GHS 110.00\n");
    // Asking for another register on the same day succeeds and reports zero counts rather than
    // failing.
    const auto otherRegister = admin({"cash-up", s.filePath().string(), "--day", "2025-03-05", "--device", "T2"});
    ASSERT_EQ(otherRegister.exitCode, 0) << otherRegister.err;
    EXPECT_NE(otherRegister.out.find("Sales: 0, refunds: 0"), std::string::npos) << otherRegister.out;

    // Usage errors exit with 2: no --day, a day not in YYYY-MM-DD form, a date that does not exist
    // in the calendar, and no database file.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"cash-up", s.filePath().string()},
          std::vector<std::string>{"cash-up", s.filePath().string(), "--day", "05/03/2025"},
          std::vector<std::string>{"cash-up", s.filePath().string(), "--day", "2025-02-30"},
          std::vector<std::string>{"cash-up", "--day", "2025-03-05"}}) {
        EXPECT_EQ(admin(args).exitCode, 2) << args.back();
    }
    // A well-formed command on a file that does not exist is a runtime failure with exit 1, not a
    // usage error.
    EXPECT_EQ(admin({"cash-up", (dir / "missing.sqlite").string(), "--day", "2025-03-05"}).exitCode, 1);
}

} // namespace
