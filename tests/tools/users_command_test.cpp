// tallymed-admin users: the real program over real database files.
#include "core/auth/permissions.h"
#include "fixtures/admin_process.h"
#include "fixtures/legacy_schema.h"
#include "fixtures/test_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Runs the admin program at TALLYMED_ADMIN_PATH with "users" put before the given arguments, so
// each test passes only what follows the subcommand.
AdminProcessRun users(const std::vector<std::string>& args) {
    std::vector<std::string> all{"users"};
    all.insert(all.end(), args.begin(), args.end());
    return runAdminProcess(TALLYMED_ADMIN_PATH, all);
}

// Reads the whole file as raw bytes, with no newline translation, so two reads can be compared
// byte for byte.
std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AdminUsers, ListsEveryAccountWithItsStoredPermissionsAndNeverAHash) {
    SetUpStore store;
    ASSERT_TRUE(store.db->authenticateUser(SetUpStore::adminPassword, "admin")); // sets the last sign-in
    const AppUser cashier = store.addUser("kofi", "cashier");
    std::string hash;
    {
        SQLite::Database raw(store.filePath().string(), SQLite::OPEN_READWRITE);
        // A stored order other than the program's own: the listing keeps it as stored.
        SQLite::Statement set(raw, "UPDATE users SET permissions_json = ?, is_active = 0 WHERE id = ?");
        // A duplicate and a number among the permissions: the expectation below keeps
        // "reports.view" then "pos.sell" in stored order and drops the repeat and the 7.
        set.bind(1, R"(["reports.view","pos.sell","reports.view",7])");
        set.bind(2, cashier.id);
        set.exec();
        // The stored hash is read here so both outputs can later be searched for it.
        hash = raw.execAndGet("SELECT password_hash FROM users WHERE username = 'kofi'").getString();
    }
    ASSERT_FALSE(hash.empty());
    store.db.reset(); // closed, as the program would be

    const AdminProcessRun json = users({store.filePath().string(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.out;
    // ordered_json keeps the keys in printed order, so the loop below checks the field order as
    // well as the names.
    const auto list = nlohmann::ordered_json::parse(json.out);
    ASSERT_TRUE(list.is_array());
    // Two accounts: the admin that SetUpStore creates and the cashier added above.
    ASSERT_EQ(list.size(), 2u);
    for (const auto& entry : list) {
        std::vector<std::string> keys;
        for (const auto& item : entry.items()) {
            keys.push_back(item.key());
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "username", "role", "isActive", "permissions",
                                                  "lastLoginAt"}));
    }
    // The array's order is not assumed; each account is picked by username.
    const auto& admin = list[0]["username"] == "admin" ? list[0] : list[1];
    const auto& kofi = list[0]["username"] == "kofi" ? list[0] : list[1];
    EXPECT_EQ(admin["role"], "admin");
    EXPECT_EQ(admin["isActive"], true);
    EXPECT_EQ(admin["permissions"].size(), 30u);
    EXPECT_TRUE(admin["lastLoginAt"].is_string());
    EXPECT_EQ(kofi["id"], cashier.id);
    EXPECT_EQ(kofi["isActive"], false);
    EXPECT_EQ(kofi["permissions"], nlohmann::json::array({"reports.view", "pos.sell"}));
    // The cashier never signed in, so lastLoginAt is null, while the admin's sign-in above gives a
    // string.
    EXPECT_TRUE(kofi["lastLoginAt"].is_null());

    const AdminProcessRun text = users({store.filePath().string()});
    ASSERT_EQ(text.exitCode, 0) << text.out;
    EXPECT_NE(text.out.find("2 accounts"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("kofi Name (kofi)"), std::string::npos);
    EXPECT_NE(text.out.find("Role: Cashier (cashier)"), std::string::npos);
    EXPECT_NE(text.out.find("Active: no"), std::string::npos);
    EXPECT_NE(text.out.find("Last sign-in: never"), std::string::npos);
    EXPECT_NE(text.out.find("reports.view - View reports"), std::string::npos);
    // Both the JSON and the text output are searched for the stored hash.
    for (const AdminProcessRun* run : {&json, &text}) {
        EXPECT_EQ(run->out.find(hash), std::string::npos) << "a password hash was printed";
    }
}

TEST(AdminUsers, AnOlderFileListsPresetPermissionsWithoutBeingChanged) {
    TempDir dir;
    const auto file = dir / "old.sqlite";
    // A database of legacy schema version 2 whose user row sets no permissions and no last
    // sign-in, so the listing has to fall back to the role's preset.
    writeLegacyDatabase(file, 2, R"SQL(
INSERT INTO pharmacies VALUES ('ph1', 'Harbor Lane', NULL, NULL, NULL, NULL, NULL, 'HL', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO users (id, pharmacy_id, name, username, password_hash, role, created_at, updated_at)
  VALUES ('u1', 'ph1', 'Yaw', 'yaw', 'x', 'viewer', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
)SQL");
    // Captured before the run so the file can be shown unchanged afterwards.
    const std::string before = fileBytes(file);
    const AdminProcessRun run = users({file.string(), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto list = nlohmann::json::parse(run.out);
    ASSERT_EQ(list.size(), 1u);
    const PermissionSet viewer = UserRolePreset::permissionsFor("viewer");
    // The expected list follows the PermissionSet's own iteration order.
    EXPECT_EQ(list[0]["permissions"], nlohmann::json(std::vector<std::string>(viewer.begin(), viewer.end())));
    EXPECT_TRUE(list[0]["lastLoginAt"].is_null());
    EXPECT_EQ(fileBytes(file), before) << "listing must not migrate or write";
}

TEST(AdminUsers, BadArgumentsAndFilesFailWithAMessage) {
    TempDir dir;
    const auto notADatabase = dir / "notes.sqlite";
    // A file that exists but holds plain text, so opening it as SQLite fails on its contents
    // rather than its absence.
    std::ofstream(notADatabase) << "shopping list";
    // Each case names itself, its arguments, the exit code (2 for a usage error, 1 for a file that
    // cannot be read) and text the output must contain.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {"no file", {}, 2, "users takes exactly one FILE"},
        {"missing file", {(dir / "none.sqlite").string()}, 1, "No database file at"},
        {"not a database", {notADatabase.string()}, 1, "is not a database file: it may be damaged"},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the case it came from.
        SCOPED_TRACE(c.what);
        const AdminProcessRun run = users(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

} // namespace
