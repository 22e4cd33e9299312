// tallymed-admin generate: what it creates, prints and refuses.
#include "admin_fixture.h"

#include "core/db/app_database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include "fixtures/process.h"

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Prepends the subcommand and hands input to the tool as its standard input; args is taken by
// value, so the caller's list is left unchanged.
AdminRun runGenerate(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "generate");
    return AdminTest::admin(args, input);
}

// Returns the first column of the first row as an integer. at() throws if the query returns no
// rows, and std::get throws if the value is not an integer, so the test fails either way.
std::int64_t scalar(AppDatabase& db, const std::string& sql) {
    return std::get<std::int64_t>(db.query(sql).at(0).values().at(0));
}

// Names of the folder's direct entries; directory_iterator promises no order, so callers only
// compare against an empty list or a single name.
std::vector<std::string> entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

TEST_F(AdminTest, GenerateCreatesASetUpDatabaseAndPrintsTheGeneratedPasswordOnce) {
    const auto folder = dir.path() / "new" / "profile";
    const auto file = folder / "tallymed.sqlite";
    // Neither the folder nor its parent exists yet and no password option is given, so the tool
    // must create both folders and generate a password.
    const AdminRun r = runGenerate({file.string(), "--products", "12", "--batches-per-product", "2", "--seed", "5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::smatch password;
    // Captures the text after the label up to the first whitespace; the generated password must be
    // 16 characters long.
    ASSERT_TRUE(std::regex_search(r.out, password, std::regex(R"(password \(shown only now; keep it safe\): (\S+))")))
        << r.out;
    EXPECT_EQ(password[1].str().size(), 16u);
    // 12 products with 2 batches each give 24 batches.
    EXPECT_NE(r.out.find("products: 12, batches: 24"), std::string::npos) << r.out;

    // Only the file is left behind, readable by its owner only.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"tallymed.sqlite"});
    // Masking with perms::all drops any bits other than the permission bits before the comparison
    // with owner read and write.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The folders it had to create are its owner's only, as the program's data folder is.
    for (const auto& created : {dir.path() / "new", folder}) {
        EXPECT_EQ(std::filesystem::status(created).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << created;
    }

    // AppDatabase is opened on the folder, not the file, and must accept the printed password for
    // the admin user.
    AppDatabase db(folder);
    db.initialize();
    EXPECT_TRUE(db.isSetupComplete());
    EXPECT_TRUE(db.authenticateUser(password[1].str(), "admin").has_value());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM products"), 12);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stock_batches"), 24);
    EXPECT_NO_THROW(db.verifyIntegrity());
}

TEST_F(AdminTest, GenerateTakesThePasswordOnStandardInput) {
    const auto file = dir / "tallymed.sqlite";
    // The password arrives on standard input with a trailing newline that is not part of it: the
    // login below uses the text without the newline.
    const AdminRun r = runGenerate(
        {file.string(), "--admin-password-stdin", "--products", "3", "--batches-per-product", "1"}, "typed-secret-9\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The typed password must not be echoed on either stream, and since it was not generated, the
    // "shown only now" line is absent.
    EXPECT_EQ((r.out + r.err).find("typed-secret-9"), std::string::npos);
    EXPECT_EQ(r.out.find("shown only now"), std::string::npos);
    AppDatabase db(dir.path());
    db.initialize();
    EXPECT_TRUE(db.authenticateUser("typed-secret-9", "admin").has_value());
    db.close();

    const auto other = dir / "other" / "tallymed.sqlite";
    // With empty standard input the run fails with exit 1 and does not create the other folder.
    const AdminRun none =
        runGenerate({other.string(), "--admin-password-stdin", "--products", "3", "--batches-per-product", "1"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "No administrator password was given on standard input.\n");
    EXPECT_FALSE(std::filesystem::exists(other));
}

#ifndef _WIN32
// The real program, stopped by a signal half way: the handler removes the working folder.
TEST_F(AdminTest, GenerateInterruptedLeavesNothingBehind) {
    const auto folder = dir / "profile";
    const auto file = folder / "tallymed.sqlite";
    // Big enough to be cut off in the middle of writing.
    const auto r = runProcess("timeout", {"-s", "TERM", "2", TALLYMED_ADMIN_PATH, "generate", file.string(),
                                          "--admin-password", "secret-pw", "--products", "20000",
                                          "--batches-per-product", "5", "--sales", "400000"},
                              "2>&1");
    // timeout sends SIGTERM after two seconds and exits with 124 only when it had to stop the
    // command. Any other code means generation finished in time and there is nothing to check.
    // stderr is merged into the output shown in the skip message.
    if (r.exitCode != 124) {
        GTEST_SKIP() << "finished before it could be interrupted: " << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    std::vector<std::string> left;
    // The folder may be missing altogether; if it exists, it must be empty.
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            left.push_back(entry.path().filename().string());
        }
    }
    EXPECT_TRUE(left.empty()) << "no working folder, no partial database with the administrator's hash: "
                              << ::testing::PrintToString(left);
}
#endif

TEST_F(AdminTest, GenerateAGivenPasswordIsUsedAndNotPrinted) {
    const auto file = dir.path() / "tallymed.sqlite";
    // The option comes before the file, so options and the file argument may appear in either
    // order.
    const AdminRun r = runGenerate(
        {"--admin-password", "chosen-secret", file.string(), "--products", "3", "--batches-per-product", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find("chosen-secret"), std::string::npos);
    AppDatabase db(dir.path());
    db.initialize();
    EXPECT_TRUE(db.authenticateUser("chosen-secret", "admin").has_value());
}

TEST_F(AdminTest, GenerateNeverWritesOverAFileAndRefusesOtherNamesAndBadArguments) {
    const auto file = dir.path() / "tallymed.sqlite";
    std::ofstream(file) << "precious";
    // The existing file is refused with exit 1, its bytes stay "precious", and nothing else is
    // left next to it.
    AdminRun r = runGenerate({file.string(), "--products", "3", "--batches-per-product", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"tallymed.sqlite"});

    // Any file name other than tallymed.sqlite is a usage error with exit 2.
    r = runGenerate({(dir.path() / "demo.sqlite").string(), "--products", "3", "--batches-per-product", "1"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("must be named tallymed.sqlite"), std::string::npos) << r.err;

    const auto fresh = (dir.path() / "sub" / "tallymed.sqlite").string();
    // Usage errors, each with exit 2: no --products, a non-numeric count, an unknown option, and
    // no file.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {fresh, "--batches-per-product", "1"},
             {fresh, "--products", "many", "--batches-per-product", "1"},
             {fresh, "--products", "3", "--batches-per-product", "1", "--colour", "blue"},
             {"--products", "3", "--batches-per-product", "1"}}) {
        r = runGenerate(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
    }
    // A failure inside the generator leaves nothing either.
    r = runGenerate({fresh, "--products", "3", "--batches-per-product", "1", "--admin-password", "short"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Enter a password with at least 6 characters."), std::string::npos) << r.err;
    // directory_iterator throws on a missing folder, so this expects sub to exist after these runs
    // and yet hold nothing.
    EXPECT_TRUE(entries(dir.path() / "sub").empty());
}

} // namespace
