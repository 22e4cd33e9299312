// The store and its file: what opening may and may not change, readers beside the register, and
// the words a failure is reported in.
#include "fixtures/legacy_schema.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/db/database_file.h"
#include "core/db/deferred_foreign_key_check.h"
#include "core/util/durable_file.h"
#include "core/util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace tallymed;
using namespace tallymed::test;

namespace {

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string stateErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const StateError& e) {
        return e.message();
    }
    return "<no StateError>";
}

// A version-2 file whose rows are sound apart from what a test breaks.
const char* const legacyRows = R"SQL(
INSERT INTO pharmacies VALUES ('ph1', 'Harbor Lane', NULL, NULL, NULL, NULL, NULL, 'HL', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO users (id, pharmacy_id, name, username, password_hash, role, created_at, updated_at)
  VALUES ('u1', 'ph1', 'Ama', 'ama', 'x', 'admin', '2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');
INSERT INTO sales (id, pharmacy_id, receipt_number, sale_date, subtotal, total, payment_method, amount_paid, cashier_id, created_at, updated_at)
  VALUES ('s1', 'ph1', 'HL-T1-20240101-0001', '2024-01-01T09:00:00.000', 7.5, 7.5, 'Cash', 7.5, 'u1', '2024-01-01T09:00:00.000', '2024-01-01T09:00:00.000');
)SQL";

} // namespace

TEST(StoreFile, FilesThisBuildMustNotChangeAreRefusedAndLeftByteForByte) {
    TestStore store;
    const auto file = store.filePath();
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string message;
    };
    const std::string path = pathToUtf8(file);
    const std::vector<Case> cases = {
        {"newer Tallymed",
         [&] {
             SQLite::Database raw(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             raw.exec("CREATE TABLE pharmacies (id TEXT)");
             raw.exec("PRAGMA user_version = 7");
         },
         path + " was written by a newer Tallymed (database version 7); this Tallymed reads database version 6. Open "
                "it with the newer Tallymed, or restore a backup made by this one. The file was left unchanged."},
        {"another program's SQLite file",
         [&] {
             SQLite::Database raw(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             raw.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me')");
         },
         path + " is not a Tallymed database."},
        {"version 2 with a sale whose cashier is gone",
         [&] { writeLegacyDatabase(file, 2, std::string(legacyRows) + "UPDATE sales SET cashier_id = 'gone';"); },
         "Database foreign key check failed: rows in sales refer to rows that do not exist. " + path +
             " was left unchanged at version 2. Restore a backup, or have the file repaired, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        c.write();
        const std::string before = fileBytes(file);
        EXPECT_EQ(stateErrorOf([&] { store.open(); }), c.message);
        EXPECT_FALSE(store.db->isOpen());
        EXPECT_EQ(fileBytes(file), before);
        EXPECT_FALSE(std::filesystem::exists(pathToUtf8(file) + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(pathToUtf8(file) + "-journal"));
    }
}

TEST(StoreFile, CommandsOpenOnlyAnExistingCurrentTallymedFile) {
    TestStore store;
    const auto empty = store.dir.path() / "empty.sqlite";
    std::ofstream(empty).close();
    const auto missing = store.dir.path() / "missing.sqlite";
    for (const auto mode :
         {AppDatabase::OpenMode::read, AppDatabase::OpenMode::write, AppDatabase::OpenMode::upgrade}) {
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(stateErrorOf([&] { AppDatabase::forFile(empty, mode)->initialize(); }),
                  pathToUtf8(empty) + " is not a Tallymed database.");
        EXPECT_EQ(std::filesystem::file_size(empty), 0u);
        EXPECT_EQ(stateErrorOf([&] { AppDatabase::forFile(missing, mode)->initialize(); }),
                  "Database file not found: " + pathToUtf8(missing));
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    // Reading an old file asks for the upgrade instead of doing it.
    const auto old = store.dir.path() / "old.sqlite";
    writeLegacyDatabase(old, 2, legacyRows);
    const std::string before = fileBytes(old);
    EXPECT_EQ(stateErrorOf([&] { AppDatabase::forFile(old, AppDatabase::OpenMode::read)->initialize(); }),
              pathToUtf8(old) + " uses an older database format (version 2); upgrade it first with: tallymed-admin "
                              "upgrade FILE");
    EXPECT_EQ(fileBytes(old), before);
    auto upgraded = AppDatabase::forFile(old, AppDatabase::OpenMode::upgrade);
    upgraded->initialize();
    upgraded->close();
    EXPECT_EQ(openDatabaseForReading(old)->execAndGet("PRAGMA user_version").getInt(), 6);
}

TEST(StoreFile, ASaleCommitsWhileAnotherConnectionHoldsALongRead) {
    SetUpStore s;
    const std::string productId = insertProductRow(*s.db, s.pharmacy.id, "Amoxicillin 500mg");
    insertBatchRow(*s.db, s.pharmacy.id, BatchRow{"b1", productId, 50});
    EXPECT_EQ(s.db->query("PRAGMA journal_mode").front().values().front(), SqlValue{std::string("wal")});
    EXPECT_EQ(s.db->query("PRAGMA synchronous").front().values().front(), SqlValue{std::int64_t{2}}) << "FULL";

    // A report (or the admin tool's check) in the middle of reading, its read transaction open.
    SQLite::Database reader(pathToUtf8(s.filePath()), SQLite::OPEN_READONLY);
    reader.exec("BEGIN");
    SQLite::Statement longRead(reader, "SELECT id FROM stock_batches");
    ASSERT_TRUE(longRead.executeStep());

    s.tick();
    const auto receipt = s.db->completeSale(s.admin, "T1", {cartLine(productId, "Amoxicillin 500mg", 3, 2)},
                                            cashPayment(10), s.pharmacy, s.pharmacy.id);
    EXPECT_EQ(batchRemaining(*s.db, "b1"), 47);
    // The reader keeps its consistent view until it ends; then it sees the sale.
    EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM sales").getInt(), 0);
    longRead.reset();
    reader.exec("COMMIT");
    EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM sales").getInt(), 1);
    EXPECT_FALSE(receipt.sale.receiptNumber.empty());
}

TEST(StoreFile, ANonAsciiFolderOpens) {
    TestStore store;
    const auto folder = store.dir.path() / std::filesystem::u8path("Users/José Ɔsei/Tallymed");
    AppDatabase db(folder, store.clock);
    db.initialize();
    db.close();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / AppDatabase::fileName));
    EXPECT_EQ(openDatabaseForReading(folder / AppDatabase::fileName)->execAndGet("PRAGMA user_version").getInt(), 6);
}

#ifndef _WIN32
TEST(StoreFile, AFileThatCannotBeWrittenIsReportedAtStartUp) {
    SetUpStore s;
    s.db->close();
    const auto file = s.filePath();
    // As root a mode of 0444 does not stop writes; the immutable flag does, where the file
    // system has it.
    bool readOnly = false;
    if (::geteuid() != 0) {
        std::filesystem::permissions(file, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
        readOnly = true;
    } else {
        const int fd = ::open(file.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            readOnly = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!readOnly) {
        GTEST_SKIP() << "cannot make a file read-only here";
    }
    const std::string message = stateErrorOf([&] { s.db->initialize(); });
    // Undo before any assertion, so the temporary folder can be removed.
    if (::geteuid() == 0) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        int flags = 0;
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    EXPECT_EQ(message, "Tallymed cannot save to " + pathToUtf8(file) +
                           ": the file or its folder is read-only. Give your user account permission to change both "
                           "(or restore a backup into a folder you may write to), then try again.");
    EXPECT_FALSE(s.db->isOpen());
}
#endif

TEST(StoreFile, ReadersNameACrashedWriteABusyFileAndAFileThatIsNoDatabase) {
    SetUpStore s;
    s.db->close();
    const auto file = s.filePath();
    const std::string path = pathToUtf8(file);
    // A file from before write-ahead logging, caught by a crash in the middle of a large write:
    // the database file holds part of the write and a hot journal the rest of the story.
    const auto crashed = s.dir.path() / "crashed.sqlite";
    {
        SQLite::Database writer(path, SQLite::OPEN_READWRITE);
        writer.exec("PRAGMA journal_mode = DELETE");
        writer.exec("PRAGMA cache_size = 2");
        writer.exec("BEGIN");
        for (int i = 0; i < 300; ++i) {
            writer.exec("INSERT INTO app_settings (key, value) VALUES ('junk" + std::to_string(i) +
                        "', hex(randomblob(800)))");
        }
        ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
        std::filesystem::copy_file(file, crashed);
        std::filesystem::copy_file(path + "-journal", pathToUtf8(crashed) + "-journal");
        writer.exec("ROLLBACK");
    }
    const std::string before = fileBytes(crashed);
    EXPECT_EQ(stateErrorOf([&] { openDatabaseForReading(crashed); }),
              pathToUtf8(crashed) + " holds an unfinished write from a program that stopped (a crash or a power cut). "
                                  "The file is not damaged: opening it for writing rolls the unfinished write back. "
                                  "Start Tallymed, or run tallymed-admin upgrade on the file, then try again.");
    EXPECT_EQ(fileBytes(crashed), before) << "a reader rolls nothing back";
    // Opening it as the program does rolls the write back and finds the file sound.
    auto reopened = AppDatabase::forFile(crashed);
    reopened->initialize();
    EXPECT_NO_THROW(reopened->verifyIntegrity());
    EXPECT_EQ(reopened->query("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'junk%'").front().values().front(),
              SqlValue{std::int64_t{0}});
    EXPECT_TRUE(reopened->loadPharmacy());
    reopened->close();

    // A file in the middle of being written by another program (without write-ahead logging a
    // writer shuts readers out): named busy, after the reader has waited a while for it.
    {
        SQLite::Database writer(pathToUtf8(crashed), SQLite::OPEN_READWRITE);
        writer.exec("PRAGMA journal_mode = DELETE");
        writer.exec("BEGIN EXCLUSIVE");
        writer.exec("INSERT INTO app_settings (key, value) VALUES ('busy', 'yes')");
        EXPECT_EQ(stateErrorOf([&] { openDatabaseForReading(crashed); }),
                  pathToUtf8(crashed) + " is busy: another program is writing to it right now. Try again in a moment.");
        writer.exec("ROLLBACK");
    }

    const auto junk = s.dir.path() / "junk.sqlite";
    std::ofstream(junk) << std::string(4096, 'x');
    EXPECT_EQ(stateErrorOf([&] { openDatabaseForReading(junk); }),
              pathToUtf8(junk) + " is not a database file: it may be damaged or be another kind of file. Restore a "
                               "backup, or move the file away to start a new database.");
    // The program's start-up says the same, with the file's name.
    EXPECT_EQ(stateErrorOf([&] { AppDatabase::forFile(junk)->initialize(); }),
              stateErrorOf([&] { openDatabaseForReading(junk); }));
}

// The check the program leaves behind the login screen says what the check on open says, on a
// connection of its own, while the store's own connection stays open.
TEST(StoreFile, TheDeferredForeignKeyCheckUsesTheWordsOfTheCheckOnOpen) {
    SetUpStore store;
    EXPECT_EQ(DeferredForeignKeyCheck::run(store.filePath()), std::nullopt);

    store.db->execute("PRAGMA foreign_keys = OFF");
    store.db->execute("UPDATE users SET pharmacy_id = 'nowhere'");
    const auto found = DeferredForeignKeyCheck::run(store.filePath());
    store.db->close();
    EXPECT_EQ(found, std::optional<std::string>(stateErrorOf([&] { store.db->initialize(); })));
    EXPECT_EQ(found, std::optional<std::string>("Database foreign key check failed: rows in users refer to rows that "
                                                "do not exist (" + pathToUtf8(store.filePath()) +
                                                "). Restore a backup, or have the file repaired, then try again."));

    // Run on a thread, the answer comes the same way.
    std::promise<std::optional<std::string>> answer;
    DeferredForeignKeyCheck check;
    check.start(store.filePath(), [&](std::optional<std::string> failure) { answer.set_value(std::move(failure)); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), found);

    // A file that is not a database at all is refused in the store's words for it.
    const auto notADatabase = store.dir.path() / "notes.sqlite";
    std::ofstream(notADatabase, std::ios::binary) << std::string(4096, 'x');
    const auto refused = DeferredForeignKeyCheck::run(notADatabase);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("is not a database file"), std::string::npos) << *refused;
}
