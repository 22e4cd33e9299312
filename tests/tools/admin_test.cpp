#include "fixtures/legacy_schema.h"
#include "fixtures/test_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

using namespace tallymed;
using namespace tallymed::test;

namespace {

struct Result {
    int exitCode = -1;
    std::string out; // stdout and stderr together
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Runs the real tallymed-admin with the arguments, feeding `input` on standard input.
Result runAdmin(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = {}) {
    const auto inFile = dir / "stdin.txt";
    std::ofstream(inFile) << input;
    std::string cmd = quote(TALLYMED_ADMIN_PATH);
    for (const auto& a : args) {
        cmd += " " + quote(a);
    }
    cmd += " < " + quote(inFile.string()) + " 2>&1";
    Result r;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        r.out.append(buf, n);
    }
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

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

TEST(AdminTool, CheckReportsWithoutChangingTheFile) {
    TempDir dir;
    const auto file = dir / "copy.sqlite";
    writeLegacyDatabase(file, 2, rows);
    const std::string before = fileBytes(file);

    const auto healthy = runAdmin(dir, {"check", file.string()});
    EXPECT_EQ(healthy.exitCode, 0) << healthy.out;
    EXPECT_NE(healthy.out.find("Schema version: 2"), std::string::npos) << healthy.out;
    EXPECT_NE(healthy.out.find("Integrity: ok"), std::string::npos);
    EXPECT_NE(healthy.out.find("sales: 1"), std::string::npos);
    EXPECT_NE(healthy.out.find("Result: sound"), std::string::npos);
    EXPECT_EQ(fileBytes(file), before) << "check must not migrate or write";

    {
        SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
        raw.exec("UPDATE sales SET cashier_id = 'gone'");
    }
    const auto broken = runAdmin(dir, {"check", file.string()});
    EXPECT_EQ(broken.exitCode, 1) << broken.out;
    EXPECT_NE(broken.out.find("1 dangling reference"), std::string::npos) << broken.out;

    std::ofstream(dir / "junk.sqlite") << "this is not a database, just text that is long enough to be read";
    EXPECT_NE(runAdmin(dir, {"check", (dir / "junk.sqlite").string()}).exitCode, 0);
    EXPECT_NE(runAdmin(dir, {"check", (dir / "absent.sqlite").string()}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
    EXPECT_EQ(runAdmin(dir, {"check"}).exitCode, 2);
}

TEST(AdminTool, UpgradeMigratesAndReportsBothVersions) {
    TempDir dir;
    const auto file = dir / "old.sqlite";
    writeLegacyDatabase(file, 1, rows);
    const auto r = runAdmin(dir, {"upgrade", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Schema version before: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Schema version after: 3"), std::string::npos) << r.out;
    const auto after = runAdmin(dir, {"check", file.string()});
    EXPECT_EQ(after.exitCode, 0) << after.out;
    EXPECT_NE(after.out.find("payment_methods: 6"), std::string::npos) << after.out;

    EXPECT_NE(runAdmin(dir, {"upgrade", (dir / "absent.sqlite").string()}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
}

TEST(AdminTool, ResetPasswordReadsStandardInputAndAudits) {
    SetUpStore store;
    store.db->close();
    const auto file = store.filePath();

    const auto r = runAdmin(store.dir, {"reset-password", file.string(), "ADMIN"}, "Fresh-start-9\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("Fresh-start-9"), std::string::npos) << "the password is never echoed";

    store.open();
    EXPECT_TRUE(store.db->authenticateUser("Fresh-start-9", "admin"));
    EXPECT_FALSE(store.db->authenticateUser(SetUpStore::adminPassword, "admin"));
    const auto events = store.db->query("SELECT actor_id, details FROM audit_events WHERE event_type = 'users.update'");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events.front().isNull("actor_id"));
    store.db->close();

    const auto unknown = runAdmin(store.dir, {"reset-password", file.string(), "nobody"}, "Fresh-start-9\n");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.out.find("User not found."), std::string::npos) << unknown.out;
    const auto empty = runAdmin(store.dir, {"reset-password", file.string(), "admin"}, "");
    EXPECT_EQ(empty.exitCode, 1);
    const auto shortPassword = runAdmin(store.dir, {"reset-password", file.string(), "admin"}, "abc\n");
    EXPECT_NE(shortPassword.out.find("Enter a password with at least 6 characters."), std::string::npos);
}
