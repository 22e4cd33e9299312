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
    StoreConnection(std::filesystem::path supportDirectory, std::string fileName, const Clock& clock);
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
    void setFileName(std::string fileName) { m_fileName = std::move(fileName); }

    // Opens (creating) the file with owner-only permissions and configures the connection; does
    // nothing when already open. On failure no connection stays open.
    void open();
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
    std::string m_fileName;
    std::reference_wrapper<const Clock> m_clock;
    std::unique_ptr<SQLite::Database> m_db;
    std::map<std::string, CachedStatement, std::less<>> m_statements;
    int m_transactionDepth = 0;
};

} // namespace tallymed
