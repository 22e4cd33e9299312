/*
 * Reads and judges a database file without changing it. It words SQLite's result codes for staff,
 * reads the file's user version and table names, decides whether this program wrote the file and
 * may open it, opens the file read-only, and lists the tables with dangling foreign keys.
 * requireKnownTallymedFile judges the facts that readDatabaseFileFacts collects.
 */
#include "database_file.h"

#include "schema_store.h"

#include "../util/durable_file.h"
#include "../util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace tallymed {

// Exact extended codes are matched first, because the read-only variants need different advice;
// the rest fall back to the primary code in the low byte. For example, SQLITE_IOERR_READ (266)
// masks to 266 & 0xFF = 10, which is SQLITE_IOERR, and gets the disk message with SQLite's text.
std::string databaseFailureText(const std::filesystem::path& path, int extendedCode, const std::string& sqliteText) {
    const std::string file = pathToUtf8(path);
    switch (extendedCode) {
    // A hot journal that a read-only connection cannot roll back; the file itself is intact.
    case SQLITE_READONLY_ROLLBACK:
        return file + " holds an unfinished write from a program that stopped (a crash or a power cut). The file is " +
               "not damaged: opening it for writing rolls the unfinished write back. Start Tallymed, or run " +
               "tallymed-admin upgrade on the file, then try again.";
    case SQLITE_READONLY:
    case SQLITE_READONLY_DBMOVED:
    case SQLITE_READONLY_DIRECTORY:
    case SQLITE_READONLY_CANTINIT:
    case SQLITE_READONLY_CANTLOCK:
    case SQLITE_READONLY_RECOVERY:
        return "Tallymed cannot save to " + file + ": the file or its folder is read-only. Give your user account " +
               "permission to change both (or restore a backup into a folder you may write to), then try again.";
    default:
        break;
    }
    switch (extendedCode & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return file + " is busy: another program is writing to it right now. Try again in a moment.";
    case SQLITE_NOTADB:
        return file + " is not a database file: it may be damaged or be another kind of file. Restore a backup, " +
               "or move the file away to start a new database.";
    case SQLITE_CORRUPT:
        return file + " is damaged. Restore a backup; keep a copy of the damaged file for support.";
    case SQLITE_FULL:
        return "The disk holding " + file + " is full. Free some space, then try again.";
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return file + " cannot be opened. Check that the file and its folder exist and that your user account may " +
               "read and change them.";
    case SQLITE_IOERR:
        return file + " could not be read or written (" + sqliteText + "). Check the disk, then try again.";
    default:
        return file + " could not be opened (" + sqliteText + ").";
    }
}

bool DatabaseFileFacts::isTallymed() const {
    // The tables of the first version, which every later one keeps.
    static const char* const required[] = {"pharmacies",    "users",           "app_settings", "suppliers", "products",
                                           "stock_batches", "stock_movements", "sales",        "sale_items"};
    // A version of zero or below means no schema was set, whatever tables exist.
    if (version <= 0) {
        return false;
    }
    // binary_search needs the tables sorted, which readDatabaseFileFacts ensures.
    return std::all_of(std::begin(required), std::end(required), [&](const char* name) {
        return std::binary_search(tables.begin(), tables.end(), std::string(name));
    });
}

DatabaseFileFacts readDatabaseFileFacts(SQLite::Database& db) {
    DatabaseFileFacts facts;
    facts.version = db.execAndGet("PRAGMA user_version").getInt();
    SQLite::Statement st(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (st.executeStep()) {
        facts.tables.push_back(st.getColumn(0).getString());
    }
    // Sorted again in std::string order, so binary_search in isTallymed never depends on the
    // collation SQLite ordered by.
    std::sort(facts.tables.begin(), facts.tables.end());
    return facts;
}

void requireKnownTallymedFile(const std::filesystem::path& path, const DatabaseFileFacts& facts, bool emptyIsNew) {
    if (facts.version > SchemaStore::schemaVersion) {
        throw StateError(pathToUtf8(path) + " was written by a newer Tallymed (database version " +
                         std::to_string(facts.version) + "); this Tallymed reads database version " +
                         std::to_string(SchemaStore::schemaVersion) +
                         ". Open it with the newer Tallymed, or restore a backup made by this one. The file was " +
                         "left unchanged.");
    }
    // An empty file passes only when the caller treats it as new. Otherwise it fails isTallymed
    // below, because its version is 0.
    if (facts.isEmpty() && emptyIsNew) {
        return;
    }
    if (!facts.isTallymed()) {
        throw StateError(pathToUtf8(path) + " is not a Tallymed database.");
    }
}

std::unique_ptr<SQLite::Database> openDatabaseForReading(const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(path)) {
        throw StateError("Database file not found: " + pathToUtf8(path));
    }
    try {
        auto db = std::make_unique<SQLite::Database>(pathToUtf8(path), SQLite::OPEN_READONLY);
        // Waits up to five seconds for another connection's lock before reporting busy.
        db->setBusyTimeout(5000);
        // Opening is lazy: the first read is what meets a hot journal, a lock or a foreign file.
        (void)db->execAndGet("PRAGMA user_version").getInt();
        (void)db->execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt();
        return db;
    } catch (const SQLite::Exception& e) {
        throw StateError(databaseFailureText(path, e.getExtendedErrorCode(), e.getErrorStr()));
    }
}

std::vector<std::string> tablesWithDanglingReferences(SQLite::Database& db) {
    std::set<std::string> tables;
    SQLite::Statement st(db, "PRAGMA foreign_key_check");
    while (st.executeStep()) {
        tables.insert(st.getColumn(0).getString());
    }
    return {tables.begin(), tables.end()};
}

} // namespace tallymed
