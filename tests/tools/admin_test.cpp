/*
 * Exercises the tallymed-admin subcommands against database files in a scratch folder, mostly
 * in-process through AdminTest::admin and once through the built program with runProcess. Files
 * come either from writeLegacyDatabase at an old schema version with the rows below, or from
 * SetUpStore at the current schema. Each test closes any handle it holds before running a command
 * and reopens the store with store.open() to inspect the result. Several tests compare a file's
 * bytes before and after to prove that a command wrote nothing. The last part checks the UTF-16 to
 * UTF-8 argument conversion and the refusal to write an output onto the database itself.
 */
#include "admin_fixture.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/legacy_schema.h"
#include "fixtures/process.h"
#include "fixtures/test_store.h"
#include "utf8_arguments.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Reads the whole file in binary so byte-for-byte comparisons catch any write; a missing file
// yields an empty string.
std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One pharmacy, one admin user 'u1' and one cash sale whose cashier_id points at u1. The check
// test later repoints that cashier_id to make exactly one dangling reference, and the receipt
// command further down asks for this sale's receipt number.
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
    // Written at schema version 2, so the report below proves that check read the file as it is
    // rather than upgrading it first.
    writeLegacyDatabase(file, 2, rows);
    const std::string before = fileBytes(file);

    const auto healthy = admin({"check", file.string()});
    EXPECT_EQ(healthy.exitCode, 0) << healthy.err;
    EXPECT_NE(healthy.out.find("Schema version: 2"), std::string::npos) << healthy.out;
    EXPECT_NE(healthy.out.find("Integrity: ok"), std::string::npos);
    EXPECT_NE(healthy.out.find("sales: 1"), std::string::npos);
    EXPECT_NE(healthy.out.find("Result: sound"), std::string::npos);
    // The whole file is compared, so even a changed header page or a migration would fail here.
    EXPECT_EQ(fileBytes(file), before) << "check must not migrate or write";

    {
        // Scoped so the raw handle is closed before the tool opens the same file.
        SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
        // With the single sale row, every sale now names a user that does not exist, so check must
        // count exactly 1 dangling reference and exit 1.
        raw.exec("UPDATE sales SET cashier_id = 'gone'");
    }
    const auto broken = admin({"check", file.string()});
    EXPECT_EQ(broken.exitCode, 1) << broken.out;
    EXPECT_NE(broken.out.find("1 dangling reference(s) in sales"), std::string::npos) << broken.out;

    // Text long enough to be read as a header, yet not a database, so check must fail on content
    // rather than on size.
    std::ofstream(dir / "junk.sqlite") << "this is not a database, just text that is long enough to be read";
    EXPECT_NE(admin({"check", (dir / "junk.sqlite").string()}).exitCode, 0);
    EXPECT_NE(admin({"check", (dir / "absent.sqlite").string()}).exitCode, 0);
    // Checking a missing path must not leave a new file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
    // Without the FILE argument the exit code is 2, the usage code, not 1 as for a refused file.
    const auto usage = admin({"check"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("Usage: tallymed-admin check FILE"), std::string::npos) << usage.err;
}

TEST_F(AdminTest, UpgradeMigratesAndReportsBothVersions) {
    const auto file = dir / "old.sqlite";
    // Schema version 1 is the oldest written here; the upgrade must carry it to 6.
    writeLegacyDatabase(file, 1, rows);
    const auto r = admin({"upgrade", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Schema version before: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Schema version after: 6"), std::string::npos) << r.out;
    const auto after = admin({"check", file.string()});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    // The rows insert no payment methods, so the six that check counts were added by the upgrade.
    EXPECT_NE(after.out.find("payment_methods: 6"), std::string::npos) << after.out;

    // As with check, an upgrade of a missing path fails and creates nothing.
    EXPECT_NE(admin({"upgrade", (dir / "absent.sqlite").string()}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
}

TEST_F(AdminTest, ResetPasswordReadsStandardInputAndAudits) {
    SetUpStore store;
    store.db->close();
    const auto file = store.filePath();

    // The username is given as "ADMIN" but the login below uses "admin", so the lookup accepts
    // either case. Only the line break of the input is dropped from the password.
    const auto r = admin({"reset-password", file.string(), "ADMIN"}, "Fresh-start-9\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find("Fresh-start-9"), std::string::npos) << "the password is never echoed";

    store.open();
    EXPECT_TRUE(store.db->authenticateUser("Fresh-start-9", "admin"));
    // The password set by SetUpStore no longer works, so the reset replaced it rather than adding
    // a second credential.
    EXPECT_FALSE(store.db->authenticateUser(SetUpStore::adminPassword, "admin"));
    // Exactly one users.update event with a null actor: the tool acts without a signed-in user.
    const auto events = store.db->query("SELECT actor_id, details FROM audit_events WHERE event_type = 'users.update'");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events.front().isNull("actor_id"));
    // Closed again because the following admin runs open this file themselves.
    store.db->close();

    // An unknown username exits 1 with exactly this one line on standard error.
    const auto unknown = admin({"reset-password", file.string(), "nobody"}, "Fresh-start-9\n");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "User not found.\n");
    // Empty standard input is a failure too, not an empty password.
    const auto empty = admin({"reset-password", file.string(), "admin"}, "");
    EXPECT_EQ(empty.exitCode, 1);
    // Three characters fall below the six-character minimum named in the message.
    const auto shortPassword = admin({"reset-password", file.string(), "admin"}, "abc\n");
    EXPECT_EQ(shortPassword.err, "Enter a password with at least 6 characters.\n");
}

// What the tool writes into a file linked to a cloud account must be pushed by the next sync, not
// pulled over: each such write leaves the file marked changed. An unlinked file stays unmarked.
TEST_F(AdminTest, WritesToALinkedFileMarkItChanged) {
    // Builds a fresh store per call, links it to a cloud account only when asked, replaces each
    // "FILE" placeholder in the arguments with the store's path, runs the command and reports
    // whether the cloud_dirty_since setting exists afterwards.
    const auto dirtyAfter = [&](bool linked, const std::vector<std::string>& args, const std::string& input) {
        SetUpStore store;
        if (linked) {
            // Saving a cloud session is what makes the store count as linked here.
            store.db->saveCloudAccountSession("access", store.pharmacy.id, "refresh", "u-cloud");
        }
        // Closed before the run so the tool is the only one writing the file.
        store.db->close();
        auto copy = args;
        for (auto& arg : copy) {
            if (arg == "FILE") {
                arg = store.filePath().string();
            }
        }
        const auto run = admin(copy, input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        store.open();
        return store.db->getSetting("cloud_dirty_since").has_value();
    };
    const std::vector<std::string> resetPassword = {"reset-password", "FILE", "admin"};
    // Linked and unlinked stores receive the same reset, so only the link decides the outcome.
    EXPECT_TRUE(dirtyAfter(true, resetPassword, "Fresh-start-9\n"));
    EXPECT_FALSE(dirtyAfter(false, resetPassword, "Fresh-start-9\n"));

    // An upgrade rewrites records too.
    const auto old = dir / "linked-old.sqlite";
    // A legacy file has no session call, so an app_settings row holding a cloud access token
    // stands in as the link.
    writeLegacyDatabase(old, 2,
                        std::string(rows) + "INSERT INTO app_settings VALUES ('cloud_access_token', 'access');");
    ASSERT_EQ(admin({"upgrade", old.string()}).exitCode, 0);
    // Read-only raw access, so the assertion itself cannot add the setting.
    SQLite::Database upgraded(old.string(), SQLite::OPEN_READONLY);
    // Exactly one row: the upgrade marked the file once.
    EXPECT_EQ(upgraded.execAndGet("SELECT COUNT(*) FROM app_settings WHERE key = 'cloud_dirty_since'").getInt(), 1);
}

// The ledger check: every batch's units left are the sum of its movements, overdraws included.
TEST_F(AdminTest, CheckCountsEveryMovementInTheStockLedger) {
    SetUpStore store;
    // An empty store plus one product; the receipt below is the only stock movement the API
    // writes.
    const std::string product = store.db->addProduct(productInput("Amoxicillin", 4.0), store.pharmacy.id);
    store.tick();
    // Five units arrive in a new batch, the starting point of the ledger arithmetic below.
    const std::string batch = store.db->receiveStock(
        store.admin.id,
        StockReceiptInput{product, std::nullopt, std::nullopt, std::nullopt, 5, std::nullopt, 4.0, localNow(store.clock)},
        store.pharmacy.id);
    // Two registers sold 7 of the 5: the batch stops at 0 and the overdraw of 2 is its own movement.
    store.db->execute("INSERT INTO stock_movements (id, pharmacy_id, product_id, batch_id, movement_type, quantity, "
                      "created_by, created_at) VALUES ('m-sold', ?, ?, ?, 'sale', -7, ?, '2025-03-05T10:00:00')",
                      {store.pharmacy.id, product, batch, store.admin.id});
    // The overdraw of 2 as a positive movement of type 'oversold', so the ledger sums 5 − 7 + 2 =
    // 0.
    store.db->execute("INSERT INTO stock_movements (id, pharmacy_id, product_id, batch_id, movement_type, quantity, "
                      "notes, created_by, created_at) VALUES ('m-over', ?, ?, ?, 'oversold', 2, 'oversold across "
                      "registers', ?, '2025-03-05T10:00:01')",
                      {store.pharmacy.id, product, batch, store.admin.id});
    // Raw inserts do not touch the batch, so its stored quantity is set by hand to the 0 that the
    // movements sum to.
    store.db->execute("UPDATE stock_batches SET quantity_remaining = 0");
    store.db->close();
    // Stored quantity and movement sum agree, so check exits 0 and reports the 2 oversold units
    // taken from the 'oversold' movement.
    const auto sound = admin({"check", store.filePath().string()});
    EXPECT_EQ(sound.exitCode, 0) << sound.out;
    EXPECT_NE(sound.out.find("Stock ledger: ok (2 unit(s) oversold across registers)\n"), std::string::npos)
        << sound.out;

    {
        SQLite::Database raw(store.filePath().string(), SQLite::OPEN_READWRITE);
        // Without m-over the movements sum to 5 − 7 = −2 while the batch still stores 0, so that
        // one batch differs and check exits 1.
        raw.exec("DELETE FROM stock_movements WHERE id = 'm-over'");
    }
    const auto off = admin({"check", store.filePath().string()});
    EXPECT_EQ(off.exitCode, 1);
    EXPECT_NE(off.out.find("Stock ledger: 1 batch(es) differ from their movements, 0 below zero\n"), std::string::npos)
        << off.out;
}

// The real program, once: the dispatcher's exit codes reach the shell, failures go to standard error
// only, and a password arrives through the process's real standard input.
TEST_F(AdminTest, TheProgramItselfExitsWithItsCodesAndWritesFailuresToStandardError) {
    // Standard error is redirected to this file by shell text passed to runProcess; readErr
    // rereads it after each run, so each check sees only the latest run's errors.
    const std::string errFile = (dir / "stderr.txt").string();
    const auto readErr = [&] {
        std::ifstream in(errFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Help exits 0 and lists the reset-password usage on standard output.
    const auto help = runProcess(TALLYMED_ADMIN_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("reset-password FILE USERNAME"), std::string::npos) << help.out;

    const auto absent = (dir / "absent.sqlite").string();
    // A missing file exits 1 with nothing on standard output and exactly one line on standard
    // error.
    const auto failed = runProcess(TALLYMED_ADMIN_PATH, {"check", absent}, "2>" + shellQuote(errFile));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(readErr(), "No database file at " + absent + ".\n");

    const auto unknown = runProcess(TALLYMED_ADMIN_PATH, {"frobnicate"}, "2>" + shellQuote(errFile));
    EXPECT_EQ(unknown.exitCode, 2);
    // rfind at position 0 checks that the error text begins with this line, whatever follows it.
    EXPECT_EQ(readErr().rfind("Unknown command: frobnicate\n", 0), 0u) << readErr();

    SetUpStore store;
    store.db->close();
    const auto input = (dir / "password.txt").string();
    std::ofstream(input) << "Piped-in-77\n";
    // The password reaches the real process through its standard input, redirected from a file;
    // its trailing line break is dropped.
    const auto reset = runProcess(TALLYMED_ADMIN_PATH, {"reset-password", store.filePath().string(), "admin"},
                                  "<" + shellQuote(input) + " 2>" + shellQuote(errFile));
    EXPECT_EQ(reset.exitCode, 0) << readErr();
    EXPECT_EQ(reset.out, "Password updated for admin.\n");
    store.open();
    EXPECT_TRUE(store.db->authenticateUser("Piped-in-77", "admin"));
    store.db->close();

    // A profile folder with letters outside ASCII reaches the store by the real command line.
    const auto accented = dir / std::filesystem::path(u8"Jos\u00e9 \u2615");
    std::filesystem::create_directories(accented);
    // A copy of the current store in a folder whose name holds accented and non-BMP-free symbol
    // letters; check must find and open it by that path.
    std::filesystem::copy_file(store.filePath(), accented / "tallymed.sqlite");
    const auto inAccented = runProcess(TALLYMED_ADMIN_PATH, {"check", (accented / "tallymed.sqlite").string()},
                                       "2>" + shellQuote(errFile));
    EXPECT_EQ(inAccented.exitCode, 0) << readErr();
}

// Windows reads the arguments again from its UTF-16 command line; the conversion is the part that
// can go wrong with a user's folder name.
TEST(AdminArguments, Utf16BecomesUtf8WithDamagedSurrogatesReplaced) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    // Lone surrogates of either kind become U+FFFD, encoded EF BF BD, and the character after a
    // lone high surrogate is kept; a proper pair becomes one four-byte sequence.
    const Case cases[] = {
        {u"", ""},
        {u"C:\\Users\\Jos\u00e9\\tallymed.sqlite", "C:\\Users\\Jos\xC3\xA9\\tallymed.sqlite"},
        {u"\u20B5 \u2615", "\xE2\x82\xB5 \xE2\x98\x95"},
        {u"\U0001F48A", "\xF0\x9F\x92\x8A"},              // a pair of surrogates
        {std::u16string(1, u'\xD83D') + u"x", "\xEF\xBF\xBDx"}, // a lone high surrogate
        {std::u16string(1, u'\xDC8A'), "\xEF\xBF\xBD"},         // a lone low surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(admin::utf8FromUtf16(c.in), c.out);
    }
    char program[] = "tallymed-admin";
    char first[] = "check";
    char second[] = "/tmp/Jos\xC3\xA9.sqlite";
    char* argv[] = {program, first, second};
    // argv[0] is dropped, and arguments already in UTF-8 pass through unchanged.
    EXPECT_EQ(admin::utf8Arguments(3, argv), (std::vector<std::string>{"check", "/tmp/Jos\xC3\xA9.sqlite"}));
}

TEST_F(AdminTest, NoCommandChangesAFileThatIsNotACurrentTallymedDatabase) {
    SetUpStore store;
    store.db->close();
    const auto foreign = dir / "notes.sqlite";
    {
        // A valid SQLite file holding an unrelated table, which no command may touch.
        SQLite::Database raw(foreign.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me')");
    }
    const auto empty = dir / "empty.sqlite";
    // A zero-byte file, refused with the same message as the foreign database.
    std::ofstream(empty).close();
    const auto newer = dir / "newer.sqlite";
    std::filesystem::copy_file(store.filePath(), newer);
    {
        SQLite::Database raw(newer.string(), SQLite::OPEN_READWRITE);
        // Switching to DELETE journaling writes the change into the main file, so no -wal file
        // sits beside the copy, which the loop asserts stays true.
        raw.exec("PRAGMA journal_mode = DELETE");
        // Version 7 is one above the version 6 this build reads, per the expected message.
        raw.exec("PRAGMA user_version = 7");
    }
    // One output path shared by the commands that write files; none of them may create it.
    const auto out = dir / "out.file";
    struct File {
        std::filesystem::path path;
        std::string message;
    };
    const std::vector<File> files = {
        {foreign, foreign.string() + " is not a Tallymed database.\n"},
        {empty, empty.string() + " is not a Tallymed database.\n"},
        {newer, newer.string() + " was written by a newer Tallymed (database version 7); this Tallymed reads "
                                 "database version 6. Open it with the newer Tallymed, or restore a backup made by "
                                 "this one. The file was left unchanged.\n"},
    };
    for (const auto& f : files) {
        const std::string before = fileBytes(f.path);
        // Every command that takes a database file, each run against each unusable file; the same
        // input is fed to all of them for reset-password.
        const std::vector<std::vector<std::string>> commands = {
            {"check", f.path.string()},
            {"upgrade", f.path.string()},
            {"reset-password", f.path.string(), "admin"},
            {"receipt", f.path.string(), "HL-T1-20240101-0001", "--pdf", out.string()},
            {"export-sales", f.path.string(), "--out", out.string()},
            {"users", f.path.string()},
            {"backup", "create", f.path.string(), out.string()},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(f.path.filename().string() + " " + command.front());
            const auto r = admin(command, "Fresh-start-9\n");
            // Each refusal exits 1 with exactly the file's message and nothing on standard output.
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_EQ(r.err, f.message);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(fileBytes(f.path), before);
            EXPECT_FALSE(std::filesystem::exists(out));
            // No write-ahead log is left beside the file either.
            EXPECT_FALSE(std::filesystem::exists(f.path.string() + "-wal"));
        }
    }
}

TEST_F(AdminTest, OutputsThatAreTheDatabaseAreRefused) {
    SetUpStore store;
    store.db->close();
    const auto file = store.filePath();
    // A symlink inside the store folder with an export-like name that points at the database, so
    // only resolving it reveals the clash.
    const auto link = store.dir / "looks-like-an-export.csv";
    std::filesystem::create_symlink(file, link);
    const std::string before = fileBytes(file);
    // Each output names the database or its -wal and -journal side files, directly, through the
    // symlink, or with a "." path component, so the tool must compare resolved paths.
    const std::vector<std::vector<std::string>> commands = {
        {"export-sales", file.string(), "--out", file.string()},
        {"export-sales", file.string(), "--out", link.string()},
        {"export-sales", file.string(), "--out", (store.dir / "." / AppDatabase::fileName).string() + "-wal"},
        {"receipt", file.string(), "X", "--pdf", file.string()},
        {"receipt", file.string(), "X", "--pdf", link.string()},
        {"backup", "create", file.string(), file.string()},
        {"backup", "create", file.string(), link.string()},
        {"backup", "create", file.string(), (store.dir / "." / AppDatabase::fileName).string() + "-journal"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.back());
        const auto r = admin(command, "Fresh-start-9\n");
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // The error must begin with this sentence naming the output exactly as given.
        EXPECT_EQ(r.err.rfind("Refusing to write to " + command.back() + ": it is the database file", 0), 0u) << r.err;
        EXPECT_EQ(fileBytes(file), before);
        // The symlink must not have been replaced by a regular file.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    // A real output beside it is written whole, through a temporary file renamed into place.
    const auto csv = store.dir / "sales.csv";
    // Pre-filled so the check below shows the old contents replaced, not appended to.
    std::ofstream(csv) << "old contents";
    const auto r = admin({"export-sales", file.string(), "--out", csv.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The store has no sales, so only the header line is written, without a trailing line break.
    EXPECT_EQ(fileBytes(csv), "Receipt,Date,Payment method,Reference,Items,Total");
    EXPECT_EQ(fileBytes(file), before);
    // No ".writing-" temporary file may remain after the rename.
    for (const auto& entry : std::filesystem::directory_iterator(store.dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".writing-"), std::string::npos) << entry.path();
    }
}
