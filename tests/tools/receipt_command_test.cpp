/*
 * Tests the receipt command of the admin tool, which writes a stored sale's receipt as a PDF. The
 * first test records a cash sale and exports its receipt. It reads the PDF back with pdftotext and
 * pdfinfo to find the line item and a title equal to the receipt number. The second test checks
 * refusals for an unknown number, missing databases and a missing --pdf option. Each must give its
 * exit code and message, print nothing on standard output, and create no file.
 */
#include "admin_fixture.h"
#include "fixtures/process.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <gtest/gtest.h>


using namespace tallymed;
using namespace tallymed::test;

namespace {

TEST_F(AdminTest, ReceiptWritesAStoredSalesReceiptPdf) {
    SetUpStore s;
    const std::string id = insertProductRow(*s.db, s.pharmacy.id, "Cough Syrup");
    insertBatchRow(*s.db, s.pharmacy.id, BatchRow{"b1", id, 10});
    s.clock.advance(std::chrono::seconds(1));
    const auto receipt = s.db->completeSale(s.admin, "T1", {cartLine(id, "Cough Syrup", 3, 2.5)}, cashPayment(10),
                                            s.pharmacy, s.pharmacy.id);
    const std::string number = receipt.sale.receiptNumber;
    const auto pdf = s.dir / "out.pdf";

    const auto run = admin({"receipt", s.filePath().string(), number, "--pdf", pdf.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Wrote receipt " + number + " to " + pdf.string() + "\n");
    const auto text = popplerOutput("pdftotext", {"-layout", pdf.string(), "-"});
    // Quantity and unit price appear on one line, with the currency and two decimals.
    EXPECT_NE(text.find("3 x GHS 2.50"), std::string::npos) << text;
    EXPECT_NE(text.find("Cough Syrup"), std::string::npos);
    EXPECT_NE(popplerOutput("pdfinfo", {pdf.string()}).find("Title:           " + number), std::string::npos);
}

TEST_F(AdminTest, ReceiptRefusesWrongFilesAndUnknownNumbers) {
    SetUpStore s;
    const std::string file = s.filePath().string();
    const std::string out = (s.dir / "out.pdf").string();
    const std::string other = (s.dir / "elsewhere").string();
    std::filesystem::create_directories(other);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // A receipt number that was never issued is not found. A folder with no database gives "not
    // found" whatever the file is called. A missing --pdf is a usage error with exit 2.
    const std::vector<Case> cases = {
        {{file, "HLP-T1-20250305-0001", "--pdf", out}, 1, "Sale receipt not found.\n"},
        {{other + "/store.db", "X", "--pdf", out}, 1, "Database file not found: " + other + "/store.db\n"},
        {{other + "/tallymed.sqlite", "X", "--pdf", out},
         1,
         "Database file not found: " + other + "/tallymed.sqlite\n"},
        {{file, "HLP-T1-20250305-0001"}, 2, "--pdf OUT.pdf is required\n"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), "receipt");
        const auto run = admin(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.front();
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
        // No refusal prints anything on standard output.
        EXPECT_EQ(run.out, "");
    }
    // Nothing was created where no database was.
    EXPECT_FALSE(std::filesystem::exists(other + "/tallymed.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(other + "/store.db"));
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
