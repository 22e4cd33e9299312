#pragma once

#include "../util/clock.h"
#include "cursor.h"
#include "row.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace tallymed {

// The connection part of the store, shared by every area's unit: the SQLite connection to one
// file, the cache of prepared statements, transactions, and the one way to read rows (`select`
// gives a Cursor; `query` copies every row out). It knows no table: opening configures and
// checks the file, the schema is the caller's (AppDatabase::initialize).
//
// Used from one thread only. Every operation throws StateError("Database has not been
// initialized.") while no connection is open.
class StoreConnection {
public:
    // How `open` treats the file.
    enum class OpenMode {
        // The program's own file: created when missing, an empty file gets the schema, an older
        // version is migrated.
        program,
        // An existing Tallymed database of any version up to the current one, migrated.
        upgrade,
        // An existing Tallymed database at the current version, read and written.
        write,
        // An existing Tallymed database at the current version, opened read-only: nothing is
        // written, not even the journal mode.
        read,
    };

    StoreConnection(std::filesystem::path supportDirectory, std::filesystem::path fileName, const Clock& clock);
    ~StoreConnection();
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    const Clock& clock() const { return m_clock.get(); }
    void setClock(const Clock& clock) { m_clock = std::cref(clock); }
    // The clock as a reference wrapper, for the facade's `m_clock` that older members read.
    const std::reference_wrapper<const Clock>& clockRef() const { return m_clock; }
    TimePoint now() const { return m_clock.get().now(); }
    std::string nowTimestamp() const;

    const std::filesystem::path& supportDirectory() const { return m_supportDirectory; }
    void setFileName(std::filesystem::path fileName) { m_fileName = std::move(fileName); }
    // The file this connection opens (or has open).
    std::filesystem::path path() const { return m_supportDirectory / m_fileName; }
    OpenMode openMode() const { return m_mode; }
    void setOpenMode(OpenMode mode) { m_mode = mode; }

    // Opens the file as the open mode allows (only `program` creates it, with owner-only
    // permissions; `read` opens it read-only) and configures the connection; does nothing when
    // already open. A writable mode refuses a file SQLite could only open read-only. On failure
    // no connection stays open; SQLite's failures come as StateErrors in the words of
    // `databaseFailureText`.
    void open();
    // Write-ahead logging with synchronous = FULL: readers (a report, the admin tool's check) and
    // the register's writes never wait for each other, and a commit is on the disk when it
    // returns, so a power cut right after a printed receipt cannot undo the sale. Changes the
    // file's header, so it runs only once the file is known to be one this build may change.
    void useDurableJournal();
    void close();
    bool isOpen() const { return m_db != nullptr; }
    std::string filePath() const;

    SQLite::Database& database();
    // A cached statement for `sql`, prepared on first use. It is the caller's to reset; prefer
    // `select`, which binds, steps and resets.
    SQLite::Statement& prepare(const std::string& sql);

    // Drops every cached statement: needed after a schema change under them.
    void clearStatementCache();

    // `sql` with `args` bound, ready to step. While a cursor on one text is open a second cursor on
    // the same text gets a statement of its own, so nested reads never disturb each other.
    Cursor select(const std::string& sql, const std::vector<SqlValue>& args = {});
    // Every row of `sql` copied out.
    std::vector<Row> query(const std::string& sql, const std::vector<SqlValue>& args = {});
    // Runs one statement; returns the number of rows it changed.
    int execute(const std::string& sql, const std::vector<SqlValue>& args = {});
    // Runs `work` inside one transaction: commits when it returns, rolls back when it throws.
    // Inside an open transaction `work` simply joins it.
    void transaction(const std::function<void()>& work);
    // The same with BEGIN EXCLUSIVE (schema changes).
    void exclusiveTransaction(const std::function<void()>& work);
    bool inTransaction() const { return m_transactionDepth > 0; }

    // The first column of the first row as an integer (0 when there is none): counts and flags.
    static std::int64_t firstInt(const std::vector<Row>& rows);

private:
    struct CachedStatement {
        std::unique_ptr<SQLite::Statement> statement;
        bool busy = false;
    };

    void runTransaction(const char* begin, const std::function<void()>& work);
    CachedStatement& cached(const std::string& sql);

    std::filesystem::path m_supportDirectory;
    std::filesystem::path m_fileName;
    OpenMode m_mode = OpenMode::program;
    std::reference_wrapper<const Clock> m_clock;
    std::unique_ptr<SQLite::Database> m_db;
    std::map<std::string, CachedStatement, std::less<>> m_statements;
    int m_transactionDepth = 0;
};

} // namespace tallymed
