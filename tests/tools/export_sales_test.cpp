#include "core/receipts/sales_csv.h"
#include "fixtures/legacy_schema.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using namespace tallymed;
using namespace tallymed::test;

namespace {

struct Output {
    int exitCode = -1;
    std::string text; // stdout and stderr together
};

Output admin(const std::string& args) {
    Output r;
    FILE* pipe = ::popen((std::string("'") + TALLYMED_ADMIN_PATH + "' " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        r.text.append(buf, n);
    }
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Output exportSales(const std::string& args) { return admin("export-sales " + args); }

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

TEST(AdminExportSales, WritesEveryCompletedSaleAsTheScreensCsv) {
    SetUpStore s;
    const std::string id = insertProductRow(*s.db, s.pharmacy.id, "Cough Syrup");
    insertBatchRow(*s.db, s.pharmacy.id, BatchRow{"b1", id, 100});
    s.tick();
    const auto cash = s.db->completeSale(s.admin, "T1", {cartLine(id, "Cough Syrup", 3, 411.5)}, cashPayment(1300),
                                         s.pharmacy, s.pharmacy.id);
    s.clock.advance(std::chrono::minutes(5));
    const auto momo = s.db->completeSale(s.admin, "T1", {cartLine(id, "Cough Syrup", 2, 2.5)},
                                         mobileMoneyPayment(5, "MP-1, \"x\""), s.pharmacy, s.pharmacy.id);
    insertSaleRow(*s.db, s.pharmacy.id, s.admin.id, "voided", "HLP-T1-20250305-0099", "2025-03-05T09:30:00.000",
                  "voided");
    const auto csvPath = s.dir / "sales export.csv";
    s.db->close();
    namespace fs = std::filesystem;
    const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(s.dir.path(), shared, fs::perm_options::replace);

    const auto run = exportSales(quoted(s.filePath()) + " --out " + quoted(csvPath));
    ASSERT_EQ(run.exitCode, 0) << run.text;
    EXPECT_EQ(run.text, "Exported 2 sales to " + csvPath.string() + "\n");
    const std::string csv = fileBytes(csvPath);
    EXPECT_EQ(csv, "Receipt,Date,Payment method,Reference,Items,Total\n" + momo.sale.receiptNumber +
                       ",05/03/2025 09:12,MTN MoMo,\"MP-1, \"\"x\"\"\",2,5.00\n" + cash.sale.receiptNumber +
                       ",05/03/2025 09:07,Cash,,3,1234.50");
    // The folder the database sits in keeps its permissions.
    EXPECT_EQ(fs::status(s.dir.path()).permissions(), shared);
    s.db->initialize();
    EXPECT_EQ(csv, buildSalesCsv(s.db->listSales(s.pharmacy.id)));
}

TEST(AdminExportSales, RefusesWhatIsNotACurrentDatabaseAndChangesNothing) {
    TempDir dir;
    const auto out = dir / "out.csv";
    const auto missing = dir / "missing.sqlite";
    const auto empty = dir / "empty.sqlite";
    std::ofstream(empty).close();
    const auto text = dir / "notes.sqlite";
    std::ofstream(text) << "not a database at all, just some words to fill a page";
    const auto legacy = dir / "old.sqlite";
    writeLegacyDatabase(legacy, 2);
    const std::string legacyBefore = fileBytes(legacy);
    TestStore unset;
    unset.open();

    struct Case {
        std::string args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {quoted(missing) + " --out " + quoted(out), 1, "Database file not found: " + missing.string() + "\n"},
        {quoted(empty) + " --out " + quoted(out), 1, empty.string() + " is not a Tallymed database.\n"},
        {quoted(text) + " --out " + quoted(out), 1,
         text.string() + " is not a database file: it may be damaged or be another kind of file. Restore a backup, "
                         "or move the file away to start a new database.\n"},
        {quoted(legacy) + " --out " + quoted(out), 1,
         legacy.string() + " uses an older database format (version 2); upgrade it first with: tallymed-admin "
                           "upgrade FILE\n"},
        {quoted(unset.filePath()) + " --out " + quoted(out), 1, "No pharmacy is set up in this database.\n"},
        {quoted(legacy), 2, "--out PATH is required\n"},
        {"--out " + quoted(out), 2, "expected exactly one FILE\n"},
    };
    for (const auto& c : cases) {
        const auto run = exportSales(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.text;
        EXPECT_EQ(run.text.substr(0, c.message.size()), c.message) << run.text;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    EXPECT_EQ(fileBytes(legacy), legacyBefore);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A generated history is what the register would have written: the export lists every sale.
TEST(AdminExportSales, ExportsAGeneratedSalesHistory) {
    TempDir dir;
    const auto file = dir / "data" / "tallymed.sqlite";
    const auto csvPath = dir / "sales.csv";
    const auto generated = admin("generate " + quoted(file) +
                                 " --products 20 --batches-per-product 2 --admin-password secret1 --sales 120");
    ASSERT_EQ(generated.exitCode, 0) << generated.text;
    EXPECT_NE(generated.text.find("\nSales: 120 ("), std::string::npos) << generated.text;

    const auto run = exportSales(quoted(file) + " --out " + quoted(csvPath));
    ASSERT_EQ(run.exitCode, 0) << run.text;
    EXPECT_EQ(run.text, "Exported 120 sales to " + csvPath.string() + "\n");
    const std::string csv = fileBytes(csvPath);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 120);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "Receipt,Date,Payment method,Reference,Items,Total");
    EXPECT_NE(csv.back(), '\n');

    EXPECT_EQ(admin("generate " + quoted(dir / "bad" / "tallymed.sqlite") +
                    " --products 5 --batches-per-product 1 --admin-password secret1 --sales -3")
                  .text,
              "Choose between 0 and 10000000 sales.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "bad" / "tallymed.sqlite"));
}

} // namespace
