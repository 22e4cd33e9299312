#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using namespace tallymed;
using namespace tallymed::test;

namespace {

struct Output {
    int exitCode = -1;
    std::string text; // stdout and stderr together
};

Output shell(const std::string& command) {
    Output r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        r.text.append(buf, n);
    }
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Output receiptCommand(const std::string& args) { return shell(std::string("'") + TALLYMED_ADMIN_PATH + "' receipt " + args); }

TEST(AdminReceipt, WritesAStoredSalesReceiptPdf) {
    SetUpStore s;
    const std::string id = insertProductRow(*s.db, s.pharmacy.id, "Cough Syrup");
    insertBatchRow(*s.db, s.pharmacy.id, BatchRow{"b1", id, 10});
    s.clock.advance(std::chrono::seconds(1));
    const auto receipt = s.db->completeSale(s.admin, "T1", {cartLine(id, "Cough Syrup", 3, 2.5)}, cashPayment(10),
                                            s.pharmacy, s.pharmacy.id);
    const std::string number = receipt.sale.receiptNumber;
    const auto pdf = s.dir / "out.pdf";

    const auto run = receiptCommand("'" + s.filePath().string() + "' " + number + " --pdf '" + pdf.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.text;
    EXPECT_EQ(run.text, "Wrote receipt " + number + " to " + pdf.string() + "\n");
    const auto text = shell("pdftotext -layout '" + pdf.string() + "' -");
    EXPECT_NE(text.text.find("3 x GHS 2.50"), std::string::npos) << text.text;
    EXPECT_NE(text.text.find("Cough Syrup"), std::string::npos);
    EXPECT_NE(shell("pdfinfo '" + pdf.string() + "'").text.find("Title:           " + number), std::string::npos);
}

TEST(AdminReceipt, RefusesWrongFilesAndUnknownNumbers) {
    SetUpStore s;
    const std::string file = s.filePath().string();
    const std::string out = (s.dir / "out.pdf").string();
    const std::string other = (s.dir / "elsewhere").string();
    std::filesystem::create_directories(other);
    struct Case {
        std::string args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"'" + file + "' HLP-T1-20250305-0001 --pdf '" + out + "'", 1, "Sale receipt not found.\n"},
        {"'" + other + "/store.db' X --pdf '" + out + "'", 1, "Database file not found: " + other + "/store.db\n"},
        {"'" + other + "/tallymed.sqlite' X --pdf '" + out + "'", 1,
         "Database file not found: " + other + "/tallymed.sqlite\n"},
        {"'" + file + "' HLP-T1-20250305-0001", 2, "--pdf OUT.pdf is required\n"},
    };
    for (const auto& c : cases) {
        const auto run = receiptCommand(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_EQ(run.text.substr(0, c.message.size()), c.message) << run.text;
    }
    // Nothing was created where no database was.
    EXPECT_FALSE(std::filesystem::exists(other + "/tallymed.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(other + "/store.db"));
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
