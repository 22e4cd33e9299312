// The store's side of backups: the counts a manifest carries, a consistent copy of the database
// and the swap of the live file for a restored one.
#include "app_database.h"

#include "../util/durable_file.h"
#include "../util/errors.h"
#include "schema_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <system_error>

namespace tallymed {

namespace {

// The files SQLite keeps beside a database. A journal or WAL left beside the restored file would
// be replayed into it on open, so they travel with the file they belong to.
const char* const companionSuffixes[] = {"-journal", "-wal", "-shm"};

std::filesystem::path withSuffix(const std::filesystem::path& file, const char* suffix) {
    std::filesystem::path p = file;
    p += suffix;
    return p;
}

void verifySnapshot(std::vector<std::uint8_t>& bytes) {
    // The checks run on the copy, which holds exactly the pages that will be written: in memory,
    // with the pages read in place rather than copied into a cache, they cost a fraction of a
    // pass over the file, and no write between a check and the copy can slip in unchecked.
    // A copy of a database in WAL mode says so in its header (bytes 18 and 19 are 2), which an
    // in-memory database cannot honour; for the checks it is read as a rollback-journal
    // database, which holds the same pages, and the header is put back afterwards.
    constexpr std::size_t writeVersion = 18;
    constexpr std::size_t readVersion = 19;
    if (bytes.size() < 100) {
        throw StateError("Database integrity check failed: the database file is too short");
    }
    const std::uint8_t savedWrite = bytes[writeVersion];
    const std::uint8_t savedRead = bytes[readVersion];
    if (savedWrite == 2 && savedRead == 2) {
        bytes[writeVersion] = 1;
        bytes[readVersion] = 1;
    }
    const auto restoreHeader = [&] {
        bytes[writeVersion] = savedWrite;
        bytes[readVersion] = savedRead;
    };
    try {
        SQLite::Database check(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX);
        const auto length = static_cast<sqlite3_int64>(bytes.size());
        const int rc =
            sqlite3_deserialize(check.getHandle(), "main", bytes.data(), length, length, SQLITE_DESERIALIZE_READONLY);
        if (rc != SQLITE_OK) {
            throw std::runtime_error("Could not read the database snapshot: " + std::string(sqlite3_errstr(rc)));
        }
        check.exec("PRAGMA mmap_size = " + std::to_string(std::int64_t{1} << 40));
        SchemaStore::verifyIntegrity(check);
    } catch (...) {
        restoreHeader();
        throw;
    }
    restoreHeader();
}

} // namespace

std::map<std::string, std::int64_t> AppDatabase::backupCounts(const std::string& pharmacyId) {
    return {
        {"products", count("products", "pharmacy_id = ? AND deleted_at IS NULL", {pharmacyId})},
        {"sales", count("sales", "pharmacy_id = ?", {pharmacyId})},
        {"users", count("users", "pharmacy_id = ?", {pharmacyId})},
    };
}

std::vector<std::uint8_t> AppDatabase::backupSnapshot() {
    sqlite3* source = database().getHandle();
    // An in-memory database (SQLite's "memdb") keeps its pages in one block that can be handed
    // out whole, so the copy never touches the disk in the clear.
    SQLite::Database copy("file:tallymed-backup-snapshot?vfs=memdb",
                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    // memdb caps a database at 1 GiB unless told otherwise.
    sqlite3_int64 limit = sqlite3_int64{1} << 62;
    sqlite3_file_control(copy.getHandle(), "main", SQLITE_FCNTL_SIZE_LIMIT, &limit);

    sqlite3_backup* backup = sqlite3_backup_init(copy.getHandle(), "main", source, "main");
    if (backup == nullptr) {
        throw std::runtime_error("Could not start the snapshot: " + std::string(sqlite3_errmsg(copy.getHandle())));
    }
    // One step copies every page under a single read transaction on the source: the snapshot is
    // the database as of one moment. Another process writing holds it back only briefly.
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < 100; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            break;
        }
        sqlite3_sleep(50);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        // A file too damaged to copy is reported the way the checks report it, where they can.
        verifyIntegrity();
        throw std::runtime_error("Could not copy the database for the backup: " +
                                 std::string(sqlite3_errstr(rc != SQLITE_DONE ? rc : finished)));
    }

    sqlite3_int64 size = 0;
    std::vector<std::uint8_t> bytes;
    if (unsigned char* block = sqlite3_serialize(copy.getHandle(), "main", &size, SQLITE_SERIALIZE_NOCOPY)) {
        bytes.assign(block, block + size);
    } else {
        unsigned char* owned = sqlite3_serialize(copy.getHandle(), "main", &size, 0);
        if (owned == nullptr) {
            throw std::runtime_error("Could not read the database snapshot.");
        }
        bytes.assign(owned, owned + size);
        sqlite3_free(owned);
    }
    verifySnapshot(bytes);
    return bytes;
}

void AppDatabase::replaceDatabaseFile(const std::filesystem::path& source) {
    if (usesInMemoryDatabase()) {
        throw StateError("In-memory databases cannot be replaced from backup.");
    }
    const std::filesystem::path live = std::filesystem::absolute(databaseFilePath());
    const auto step = [this](const char* name) {
        if (m_replaceStepHook) {
            m_replaceStepHook(name);
        }
    };

    // 1. The restored file goes into the live folder first, complete and flushed, while the
    // store is still open: a full disk or an unreadable source stops here with nothing changed.
    const std::filesystem::path incoming = uniqueSiblingPath(live, "restoring");
    try {
        copyFileDurably(source, incoming);
        step("copied");
    } catch (const std::system_error& e) {
        std::error_code ignored;
        std::filesystem::remove(incoming, ignored);
        throw StateError("Could not copy the restored database into place: " + e.code().message() + ".");
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(incoming, ignored);
        throw;
    }

    // 2. Close, move the live file and its companions aside, move the copy in, reopen, check.
    close();
    const std::filesystem::path kept = uniqueSiblingPath(live, "before-restore");
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> movedAside;
    bool swapped = false;
    try {
        step("closed");
        std::filesystem::rename(live, kept);
        movedAside.emplace_back(live, kept);
        for (const char* suffix : companionSuffixes) {
            if (std::filesystem::exists(withSuffix(live, suffix))) {
                std::filesystem::rename(withSuffix(live, suffix), withSuffix(kept, suffix));
                movedAside.emplace_back(withSuffix(live, suffix), withSuffix(kept, suffix));
            }
        }
        replaceFile(incoming, live);
        swapped = true;
        step("swapped");
        initialize();
        verifyIntegrity();
        step("reopened");
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        close();
        std::error_code ignored;
        if (swapped) {
            // The restored file and whatever its failed opening left beside it.
            std::filesystem::remove(live, ignored);
            for (const char* suffix : companionSuffixes) {
                std::filesystem::remove(withSuffix(live, suffix), ignored);
            }
        } else {
            std::filesystem::remove(incoming, ignored);
        }
        for (auto it = movedAside.rbegin(); it != movedAside.rend(); ++it) {
            std::filesystem::rename(it->second, it->first, ignored);
        }
        syncDirectory(live.parent_path());
        try {
            initialize();
        } catch (...) {
            // The original failure is the one to report; the store stays closed only when the
            // old file itself cannot be opened any more.
        }
        std::rethrow_exception(failure);
    }

    // 3. The restored database is live and sound: the old one can go.
    std::error_code ignored;
    for (const auto& [original, aside] : movedAside) {
        std::filesystem::remove(aside, ignored);
    }
}

} // namespace tallymed
