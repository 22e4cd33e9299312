// tallymed-admin generate, run as a program: what it creates, prints and refuses.
#include "fixtures/temp_dir.h"

#include "core/db/app_database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// `input` is fed on standard input; `prefix` runs in front of the command (a time limit).
Result runGenerate(const std::vector<std::string>& args, const std::string& input = {},
                   const std::string& prefix = {}) {
    static int calls = 0;
    const auto inputFile = std::filesystem::temp_directory_path() /
                           ("tallymed-generate-input-" + std::to_string(::getpid()) + "-" + std::to_string(++calls));
    std::ofstream(inputFile) << input;
    std::string cmd = prefix + quote(TALLYMED_ADMIN_PATH) + " generate";
    for (const auto& a : args) {
        cmd += " " + quote(a);
    }
    cmd += " < " + quote(inputFile.string()) + " 2>&1";
    Result r;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        r.out.append(buf, n);
    }
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(inputFile);
    return r;
}

std::int64_t scalar(AppDatabase& db, const std::string& sql) {
    return std::get<std::int64_t>(db.query(sql).at(0).values().at(0));
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

TEST(GenerateCommand, CreatesASetUpDatabaseAndPrintsTheGeneratedPasswordOnce) {
    TempDir dir;
    const auto folder = dir.path() / "new" / "profile";
    const auto file = folder / "tallymed.sqlite";
    const Result r = runGenerate({file.string(), "--products", "12", "--batches-per-product", "2", "--seed", "5"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::smatch password;
    ASSERT_TRUE(std::regex_search(r.out, password, std::regex(R"(password \(shown only now; keep it safe\): (\S+))")))
        << r.out;
    EXPECT_EQ(password[1].str().size(), 16u);
    EXPECT_NE(r.out.find("products: 12, batches: 24"), std::string::npos) << r.out;

    // Only the file is left behind, readable by its owner only.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"tallymed.sqlite"});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The folders it had to create are its owner's only, as the program's data folder is.
    for (const auto& created : {dir.path() / "new", folder}) {
        ASSERT_EQ(::stat(created.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << created;
    }

    AppDatabase db(folder);
    db.initialize();
    EXPECT_TRUE(db.isSetupComplete());
    EXPECT_TRUE(db.authenticateUser(password[1].str(), "admin").has_value());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM products"), 12);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stock_batches"), 24);
    EXPECT_NO_THROW(db.verifyIntegrity());
}

TEST(GenerateCommand, ThePasswordCanComeOnStandardInput) {
    TempDir dir;
    const auto file = dir.path() / "tallymed.sqlite";
    const Result r = runGenerate({file.string(), "--admin-password-stdin", "--products", "3", "--batches-per-product",
                                  "1"},
                                 "typed-secret-9\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("typed-secret-9"), std::string::npos);
    EXPECT_EQ(r.out.find("shown only now"), std::string::npos);
    AppDatabase db(dir.path());
    db.initialize();
    EXPECT_TRUE(db.authenticateUser("typed-secret-9", "admin").has_value());
    db.close();

    const auto other = dir.path() / "other" / "tallymed.sqlite";
    const Result none = runGenerate({other.string(), "--admin-password-stdin", "--products", "3",
                                     "--batches-per-product", "1"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "No administrator password was given on standard input.\n");
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST(GenerateCommand, AnInterruptedRunLeavesNothingBehind) {
    TempDir dir;
    const auto folder = dir.path() / "profile";
    const auto file = folder / "tallymed.sqlite";
    // Big enough to be cut off in the middle of writing.
    const Result r = runGenerate({file.string(), "--products", "20000", "--batches-per-product", "5", "--sales",
                                  "400000"},
                                 {}, "timeout -s TERM 2 ");
    if (r.exitCode != 124) {
        GTEST_SKIP() << "finished before it could be interrupted: " << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(!std::filesystem::exists(folder) || entries(folder).empty())
        << "no working folder, no partial database with the administrator's hash";
}

TEST(GenerateCommand, AGivenPasswordIsUsedAndNotPrinted) {
    TempDir dir;
    const auto file = dir.path() / "tallymed.sqlite";
    const Result r = runGenerate({"--admin-password", "chosen-secret", file.string(), "--products", "3",
                                  "--batches-per-product", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("chosen-secret"), std::string::npos);
    AppDatabase db(dir.path());
    db.initialize();
    EXPECT_TRUE(db.authenticateUser("chosen-secret", "admin").has_value());
}

TEST(GenerateCommand, NeverWritesOverAFileAndRefusesOtherNamesAndBadArguments) {
    TempDir dir;
    const auto file = dir.path() / "tallymed.sqlite";
    std::ofstream(file) << "precious";
    Result r = runGenerate({file.string(), "--products", "3", "--batches-per-product", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("already exists"), std::string::npos) << r.out;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"tallymed.sqlite"});

    r = runGenerate({(dir.path() / "demo.sqlite").string(), "--products", "3", "--batches-per-product", "1"});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("must be named tallymed.sqlite"), std::string::npos) << r.out;

    const auto fresh = (dir.path() / "sub" / "tallymed.sqlite").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {fresh, "--batches-per-product", "1"},
             {fresh, "--products", "many", "--batches-per-product", "1"},
             {fresh, "--products", "3", "--batches-per-product", "1", "--colour", "blue"},
             {"--products", "3", "--batches-per-product", "1"}}) {
        r = runGenerate(args);
        EXPECT_EQ(r.exitCode, 2) << r.out;
    }
    // A failure inside the generator leaves nothing either.
    r = runGenerate({fresh, "--products", "3", "--batches-per-product", "1", "--admin-password", "short"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("Enter a password with at least 6 characters."), std::string::npos) << r.out;
    EXPECT_TRUE(entries(dir.path() / "sub").empty());
}

} // namespace
