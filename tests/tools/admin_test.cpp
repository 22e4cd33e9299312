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
    EXPECT_NE(broken.out.find("1 dangling reference(s) in sales"), std::string::npos) << broken.out;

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

TEST(AdminTool, NoCommandChangesAFileThatIsNotACurrentTallymedDatabase) {
    SetUpStore store;
    store.db->close();
    const auto dir = store.dir.path();
    const auto foreign = dir / "notes.sqlite";
    {
        SQLite::Database raw(foreign.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me')");
    }
    const auto empty = dir / "empty.sqlite";
    std::ofstream(empty).close();
    const auto newer = dir / "newer.sqlite";
    std::filesystem::copy_file(store.filePath(), newer);
    {
        SQLite::Database raw(newer.string(), SQLite::OPEN_READWRITE);
        raw.exec("PRAGMA journal_mode = DELETE");
        raw.exec("PRAGMA user_version = 4");
    }
    const auto out = dir / "out.file";
    struct File {
        std::filesystem::path path;
        std::string message;
    };
    const std::vector<File> files = {
        {foreign, foreign.string() + " is not a Tallymed database.\n"},
        {empty, empty.string() + " is not a Tallymed database.\n"},
        {newer, newer.string() + " was written by a newer Tallymed (database version 4); this Tallymed reads "
                                 "database version 3. Open it with the newer Tallymed, or restore a backup made by "
                                 "this one. The file was left unchanged.\n"},
    };
    for (const auto& f : files) {
        const std::string before = fileBytes(f.path);
        const std::vector<std::vector<std::string>> commands = {
            {"check", f.path.string()},
            {"upgrade", f.path.string()},
            {"reset-password", f.path.string(), "admin"},
            {"receipt", f.path.string(), "HL-T1-20240101-0001", "--pdf", out.string()},
            {"export-sales", f.path.string(), "--out", out.string()},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(f.path.filename().string() + " " + command.front());
            const auto r = runAdmin(store.dir, command, "Fresh-start-9\n");
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_EQ(r.out, f.message);
            EXPECT_EQ(fileBytes(f.path), before);
            EXPECT_FALSE(std::filesystem::exists(out));
            EXPECT_FALSE(std::filesystem::exists(f.path.string() + "-wal"));
        }
    }
}

TEST(AdminTool, OutputsThatAreTheDatabaseAreRefused) {
    SetUpStore store;
    store.db->close();
    const auto file = store.filePath();
    const auto link = store.dir / "looks-like-an-export.csv";
    std::filesystem::create_symlink(file, link);
    const std::string before = fileBytes(file);
    const std::vector<std::vector<std::string>> commands = {
        {"export-sales", file.string(), "--out", file.string()},
        {"export-sales", file.string(), "--out", link.string()},
        {"export-sales", file.string(), "--out", (store.dir / "." / AppDatabase::fileName).string() + "-wal"},
        {"receipt", file.string(), "X", "--pdf", file.string()},
        {"receipt", file.string(), "X", "--pdf", link.string()},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.back());
        const auto r = runAdmin(store.dir, command);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_EQ(r.out.rfind("Refusing to write to " + command.back() + ": it is the database file", 0), 0u) << r.out;
        EXPECT_EQ(fileBytes(file), before);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    // A real output beside it is written whole, through a temporary file renamed into place.
    const auto csv = store.dir / "sales.csv";
    std::ofstream(csv) << "old contents";
    const auto r = runAdmin(store.dir, {"export-sales", file.string(), "--out", csv.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(fileBytes(csv), "Receipt,Date,Payment method,Reference,Items,Total");
    EXPECT_EQ(fileBytes(file), before);
    for (const auto& entry : std::filesystem::directory_iterator(store.dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}
