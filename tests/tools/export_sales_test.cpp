/*
 * Tests the export-sales command of the admin tool. One test writes two sales and a voided one
 * into a set-up store. It requires the CSV bytes to match both a literal expected text and what
 * buildSalesCsv makes from listSales, and the database folder must keep its permissions. Another
 * test feeds the command missing, empty, non-SQLite, older-schema and pharmacy-less files plus bad
 * arguments, and checks the exit code, the start of the error and that no file changed. A third
 * exports a generated history of 120 sales.
 */
#include "admin_fixture.h"
#include "core/receipts/sales_csv.h"
#include "fixtures/legacy_schema.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Reads the whole file in binary, so the comparison sees line endings and the absence of a final
// newline exactly as written.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(AdminTest, ExportSalesWritesEveryCompletedSaleAsTheScreensCsv) {
    SetUpStore s;
    const std::string id = insertProductRow(*s.db, s.pharmacy.id, "Cough Syrup");
    insertBatchRow(*s.db, s.pharmacy.id, BatchRow{"b1", id, 100});
    s.tick();
    const auto cash = s.db->completeSale(s.admin, "T1", {cartLine(id, "Cough Syrup", 3, 411.5)}, cashPayment(1300),
                                         s.pharmacy, s.pharmacy.id);
    s.clock.advance(std::chrono::minutes(5));
    const auto momo = s.db->completeSale(s.admin, "T1", {cartLine(id, "Cough Syrup", 2, 2.5)},
                                         mobileMoneyPayment(5, "MP-1, \"x\""), s.pharmacy, s.pharmacy.id);
    // A voided sale inserted straight into the table must be left out: the tool reports 2 sales,
    // not 3.
    insertSaleRow(*s.db, s.pharmacy.id, s.admin.id, "voided", "HLP-T1-20250305-0099", "2025-03-05T09:30:00.000",
                  "voided");
    const auto csvPath = s.dir / "sales export.csv";
    s.db->close();
    namespace fs = std::filesystem;
    // Opens the folder to group and others, so any change the tool made to the folder's mode would
    // show in the check after the export.
    const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(s.dir.path(), shared, fs::perm_options::replace);

    const auto run = admin({"export-sales", s.filePath().string(), "--out", csvPath.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Exported 2 sales to " + csvPath.string() + "\n");
    const std::string csv = fileBytes(csvPath);
    // Rows run newest first (09:12 before 09:07). The store has no refunds, so the header ends at
    // Total, and no newline follows the last row.
    EXPECT_EQ(csv, "Receipt,Date,Payment method,Reference,Items,Total\n" + momo.sale.receiptNumber +
                       ",05/03/2025 09:12,MTN MoMo,\"MP-1, \"\"x\"\"\",2,5.00\n" + cash.sale.receiptNumber +
                       ",05/03/2025 09:07,Cash,,3,1234.50");
    // The folder the database sits in keeps its permissions.
    EXPECT_EQ(fs::status(s.dir.path()).permissions(), shared);
    // Reopening the store and building the CSV from listSales with the screen's builder must give
    // the same bytes that the tool wrote.
    s.db->initialize();
    EXPECT_EQ(csv, buildSalesCsv(s.db->listSales(s.pharmacy.id)));
}

TEST_F(AdminTest, ExportSalesRefusesWhatIsNotACurrentDatabaseAndChangesNothing) {
    const auto out = dir / "out.csv";
    const auto missing = dir / "missing.sqlite";
    const auto empty = dir / "empty.sqlite";
    // A zero-byte file; its size is checked again at the end to show that the tool did not
    // initialise it.
    std::ofstream(empty).close();
    const auto text = dir / "notes.sqlite";
    std::ofstream(text) << "not a database at all, just some words to fill a page";
    const auto legacy = dir / "old.sqlite";
    writeLegacyDatabase(legacy, 2);
    const std::string legacyBefore = fileBytes(legacy);
    // Opened but never set up, so this database has no pharmacy for the tool to export.
    TestStore unset;
    unset.open();

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{missing.string(), "--out", out.string()}, 1, "Database file not found: " + missing.string() + "\n"},
        {{empty.string(), "--out", out.string()}, 1, empty.string() + " is not a Tallymed database.\n"},
        {{text.string(), "--out", out.string()},
         1,
         text.string() + " is not a database file: it may be damaged or be another kind of file. Restore a backup, "
                         "or move the file away to start a new database.\n"},
        {{legacy.string(), "--out", out.string()},
         1,
         legacy.string() + " uses an older database format (version 2); upgrade it first with: tallymed-admin "
                           "upgrade FILE\n"},
        {{unset.filePath().string(), "--out", out.string()}, 1, "No pharmacy is set up in this database.\n"},
        {{legacy.string()}, 2, "--out PATH is required\n"},
        {{"--out", out.string()}, 2, "expected exactly one FILE\n"},
    };
    // Each case gets "export-sales" prepended. Only the first message.size() characters of stderr
    // are compared, so further text after the expected message is allowed.
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), "export-sales");
        const auto run = admin(args);
        // Exit 1 for a file the tool cannot use, exit 2 for a malformed command.
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.front() << "\n" << run.err;
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
    }
    // No refusal may create the missing file, fill the empty one, rewrite the legacy one or write
    // the output.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    EXPECT_EQ(fileBytes(legacy), legacyBefore);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A generated history is what the register would have written: the export lists every sale.
TEST_F(AdminTest, ExportSalesExportsAGeneratedSalesHistory) {
    const auto file = dir / "data" / "tallymed.sqlite";
    const auto csvPath = dir / "sales.csv";
    const auto generated = admin({"generate", file.string(), "--products", "20", "--batches-per-product", "2",
                                  "--admin-password", "secret1", "--sales", "120"});
    ASSERT_EQ(generated.exitCode, 0) << generated.err;
    EXPECT_NE(generated.out.find("\nSales: 120 ("), std::string::npos) << generated.out;

    const auto run = admin({"export-sales", file.string(), "--out", csvPath.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Exported 120 sales to " + csvPath.string() + "\n");
    const std::string csv = fileBytes(csvPath);
    // Expects 120 newlines for a header plus 120 rows, because no newline follows the last row.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 120);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "Receipt,Date,Payment method,Reference,Items,Total");
    EXPECT_NE(csv.back(), '\n');

    // A negative sales count is refused with the allowed range, and no database file is left
    // behind.
    EXPECT_EQ(admin({"generate", (dir / "bad" / "tallymed.sqlite").string(), "--products", "5", "--batches-per-product",
                     "1", "--admin-password", "secret1", "--sales", "-3"})
                  .err,
              "Choose between 0 and 10000000 sales.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "bad" / "tallymed.sqlite"));
}

} // namespace
