#include "admin_fixture.h"
#include "fixtures/legacy_schema.h"
#include "fixtures/process.h"
#include "fixtures/test_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace tallymed;
using namespace tallymed::test;

namespace {

std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const rows = R"SQL(
INSERT INTO pharmacies VALUES ('ph1', 'Harbor Lane', NULL, NULL, NULL, NULL, NULL, 'HL', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO users (id, pharmacy_id, name, username, password_hash, role, created_at, updated_at)
  VALUES ('u1', 'ph1', 'Ama', 'Ama', 'x', 'admin', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO sales (id, pharmacy_id, receipt_number, sale_date, subtotal, total, payment_method, amount_paid, cashier_id, created_at, updated_at)
  VALUES ('s1', 'ph1', 'HL-T1-20240101-0001', '2024-01-01T09:00:00.000', 7.5, 7.5, 'Cash', 10, 'u1', '2024-01-01T09:00:00.000', '2024-01-01T09:00:00.000');
)SQL";

} // namespace

TEST_F(AdminTest, CheckReportsWithoutChangingTheFile) {
    const auto file = dir / "copy.sqlite";
    writeLegacyDatabase(file, 2, rows);
    const std::string before = fileBytes(file);

    const auto healthy = admin({"check", file.string()});
    EXPECT_EQ(healthy.exitCode, 0) << healthy.err;
    EXPECT_NE(healthy.out.find("Schema version: 2"), std::string::npos) << healthy.out;
    EXPECT_NE(healthy.out.find("Integrity: ok"), std::string::npos);
    EXPECT_NE(healthy.out.find("sales: 1"), std::string::npos);
    EXPECT_NE(healthy.out.find("Result: sound"), std::string::npos);
    EXPECT_EQ(fileBytes(file), before) << "check must not migrate or write";

    {
        SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
        raw.exec("UPDATE sales SET cashier_id = 'gone'");
    }
    const auto broken = admin({"check", file.string()});
    EXPECT_EQ(broken.exitCode, 1) << broken.out;
    EXPECT_NE(broken.out.find("1 dangling reference"), std::string::npos) << broken.out;

    std::ofstream(dir / "junk.sqlite") << "this is not a database, just text that is long enough to be read";
    EXPECT_NE(admin({"check", (dir / "junk.sqlite").string()}).exitCode, 0);
    EXPECT_NE(admin({"check", (dir / "absent.sqlite").string()}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
    const auto usage = admin({"check"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("Usage: tallymed-admin check FILE"), std::string::npos) << usage.err;
}

TEST_F(AdminTest, UpgradeMigratesAndReportsBothVersions) {
    const auto file = dir / "old.sqlite";
    writeLegacyDatabase(file, 1, rows);
    const auto r = admin({"upgrade", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Schema version before: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Schema version after: 3"), std::string::npos) << r.out;
    const auto after = admin({"check", file.string()});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_NE(after.out.find("payment_methods: 6"), std::string::npos) << after.out;

    EXPECT_NE(admin({"upgrade", (dir / "absent.sqlite").string()}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
}

TEST_F(AdminTest, ResetPasswordReadsStandardInputAndAudits) {
    SetUpStore store;
    store.db->close();
    const auto file = store.filePath();

    const auto r = admin({"reset-password", file.string(), "ADMIN"}, "Fresh-start-9\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find("Fresh-start-9"), std::string::npos) << "the password is never echoed";

    store.open();
    EXPECT_TRUE(store.db->authenticateUser("Fresh-start-9", "admin"));
    EXPECT_FALSE(store.db->authenticateUser(SetUpStore::adminPassword, "admin"));
    const auto events = store.db->query("SELECT actor_id, details FROM audit_events WHERE event_type = 'users.update'");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events.front().isNull("actor_id"));
    store.db->close();

    const auto unknown = admin({"reset-password", file.string(), "nobody"}, "Fresh-start-9\n");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "User not found.\n");
    const auto empty = admin({"reset-password", file.string(), "admin"}, "");
    EXPECT_EQ(empty.exitCode, 1);
    const auto shortPassword = admin({"reset-password", file.string(), "admin"}, "abc\n");
    EXPECT_EQ(shortPassword.err, "Enter a password with at least 6 characters.\n");
}

// The real program, once: the dispatcher's exit codes reach the shell, failures go to standard error
// only, and a password arrives through the process's real standard input.
TEST_F(AdminTest, TheProgramItselfExitsWithItsCodesAndWritesFailuresToStandardError) {
    const std::string errFile = (dir / "stderr.txt").string();
    const auto readErr = [&] {
        std::ifstream in(errFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto help = runProcess(TALLYMED_ADMIN_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("reset-password FILE USERNAME"), std::string::npos) << help.out;

    const auto absent = (dir / "absent.sqlite").string();
    const auto failed = runProcess(TALLYMED_ADMIN_PATH, {"check", absent}, "2>" + shellQuote(errFile));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(readErr(), "No database file at " + absent + ".\n");

    const auto unknown = runProcess(TALLYMED_ADMIN_PATH, {"frobnicate"}, "2>" + shellQuote(errFile));
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(readErr().rfind("Unknown command: frobnicate\n", 0), 0u) << readErr();

    SetUpStore store;
    store.db->close();
    const auto input = (dir / "password.txt").string();
    std::ofstream(input) << "Piped-in-77\n";
    const auto reset = runProcess(TALLYMED_ADMIN_PATH, {"reset-password", store.filePath().string(), "admin"},
                                  "<" + shellQuote(input) + " 2>" + shellQuote(errFile));
    EXPECT_EQ(reset.exitCode, 0) << readErr();
    EXPECT_EQ(reset.out, "Password updated for admin.\n");
    store.open();
    EXPECT_TRUE(store.db->authenticateUser("Piped-in-77", "admin"));
}
