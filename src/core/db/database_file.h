#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace SQLite {
class Database;
} // namespace SQLite

namespace tallymed {

// A failure of SQLite on the database file `path` (its extended result code and the library's
// text) in words a pharmacy's staff or IT person can act on: what is wrong with the file and
// what to do next. Names the file.
std::string databaseFailureText(const std::filesystem::path& path, int extendedCode, const std::string& sqliteText);

// What a database file holds, read without changing it.
struct DatabaseFileFacts {
    int version = 0;                 // PRAGMA user_version
    std::vector<std::string> tables; // the names of its tables, sorted
    // A file Tallymed wrote: a version and the tables every version has.
    bool isTallymed() const;
    bool isEmpty() const { return version == 0 && tables.empty(); }
};
DatabaseFileFacts readDatabaseFileFacts(SQLite::Database& db);

// Throws the StateError for a file that Tallymed must not touch: one that is not a Tallymed
// database ("{file} is not a Tallymed database.") unless it is empty and `emptyIsNew`, or one
// written by a newer Tallymed (naming both versions). Nothing is written either way.
void requireKnownTallymedFile(const std::filesystem::path& path, const DatabaseFileFacts& facts, bool emptyIsNew);

// Opens an existing database file read-only with a busy timeout, for commands that only read:
// nothing is created, migrated or rolled back. Failures come as StateErrors in the words of
// `databaseFailureText`.
std::unique_ptr<SQLite::Database> openDatabaseForReading(const std::filesystem::path& path);

// The tables that hold rows whose foreign keys point nowhere, sorted; empty when none.
std::vector<std::string> tablesWithDanglingReferences(SQLite::Database& db);

} // namespace tallymed
