#include "store_connection.h"

#include "database_file.h"

#include "../util/dates.h"
#include "../util/durable_file.h"
#include "../util/errors.h"
#include "../util/output_file.h"
#include "../util/owner_only.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallymed {

namespace {

const char* const notInitialized = "Database has not been initialized.";

// Owner-only: the file holds password hashes and session tokens. Only folders created here are
// restricted; an existing folder (say, one the admin tool was pointed into) keeps its permissions.
void prepareFile(const std::filesystem::path& dir, const std::filesystem::path& file) {
    std::vector<std::filesystem::path> created;
    for (auto p = dir; !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
        created.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    std::filesystem::create_directories(dir);
    std::error_code ec;
    for (const auto& p : created) {
        restrictToOwner(p, ec);
    }
#ifndef _WIN32
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
    }
#else
    // A new file takes the folder's access list, which is the owner's alone when the folder was
    // made here; a file made in a shared folder is restricted by name.
    if (!std::filesystem::exists(file)) {
        std::ofstream(file, std::ios::binary | std::ios::app).close();
        restrictToOwner(file, ec);
    }
#endif
}

void bindAll(SQLite::Statement& st, const std::vector<SqlValue>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    st.bind(index);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    st.bind(index, static_cast<int64_t>(v));
                } else {
                    st.bind(index, v);
                }
            },
            args[i]);
    }
}

} // namespace

StoreConnection::StoreConnection(std::filesystem::path supportDirectory, std::filesystem::path fileName,
                                 const Clock& clock)
    : m_supportDirectory(std::move(supportDirectory)), m_fileName(std::move(fileName)), m_clock(clock) {}

StoreConnection::~StoreConnection() {
    close();
}

std::string StoreConnection::nowTimestamp() const {
    return formatTimestamp(m_clock.get().now());
}

void StoreConnection::open() {
    if (m_db) {
        return;
    }
    const auto file = path();
    if (m_mode == OpenMode::program) {
        prepareFile(m_supportDirectory, file);
    } else if (!std::filesystem::is_regular_file(file)) {
        // Only the program's own file is ever created.
        throw StateError("Database file not found: " + pathToUtf8(file));
    }
    // The connection is only ever used from one thread, so SQLite's own locking is pure cost.
    const int flags = (m_mode == OpenMode::read ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE) |
                      SQLite::OPEN_NOMUTEX | (m_mode == OpenMode::program ? SQLite::OPEN_CREATE : 0);
    try {
        // UTF-8 whatever the platform: a profile folder such as C:\Users\José\ must open.
        m_db = std::make_unique<SQLite::Database>(pathToUtf8(file), flags);
        m_db->setBusyTimeout(5000);
        // Years of history and 100 000 batches: keep the working set in memory between lists.
        m_db->exec("PRAGMA cache_size = -32768");
        if (m_mode != OpenMode::read && sqlite3_db_readonly(m_db->getHandle(), "main") == 1) {
            // SQLite quietly opens a file it may not change read-only; every sale would then fail.
            throw StateError(databaseFailureText(file, SQLITE_READONLY, "read-only"));
        }
        // While open, no output of this process may be written over the file or its logs.
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(file, ec);
        protectDatabaseFile(this, ec ? file : absolute);
    } catch (const SQLite::Exception& e) {
        m_db.reset();
        throw StateError(databaseFailureText(file, e.getExtendedErrorCode(), e.getErrorStr()));
    } catch (...) {
        m_db.reset();
        throw;
    }
}

void StoreConnection::useDurableJournal() {
    auto& db = database();
    const std::string mode = db.execAndGet("PRAGMA journal_mode = WAL").getString();
    if (mode != "wal") {
        throw StateError(pathToUtf8(path()) + " could not be switched to write-ahead logging (journal mode " + mode +
                         ").");
    }
    db.exec("PRAGMA synchronous = FULL");
}

void StoreConnection::close() {
    m_statements.clear();
    m_db.reset();
    releaseDatabaseFile(this);
    m_transactionDepth = 0;
}

std::string StoreConnection::filePath() const {
    if (!m_db) {
        throw StateError(notInitialized);
    }
    return m_db->getFilename();
}

SQLite::Database& StoreConnection::database() {
    if (!m_db) {
        throw StateError(notInitialized);
    }
    return *m_db;
}

StoreConnection::CachedStatement& StoreConnection::cached(const std::string& sql) {
    auto& db = database();
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        it = m_statements.emplace(sql, CachedStatement{std::make_unique<SQLite::Statement>(db, sql), false}).first;
    }
    return it->second;
}

void StoreConnection::clearStatementCache() {
    m_statements.clear();
}

SQLite::Statement& StoreConnection::prepare(const std::string& sql) {
    return *cached(sql).statement;
}

Cursor StoreConnection::select(const std::string& sql, const std::vector<SqlValue>& args) {
    CachedStatement& entry = cached(sql);
    if (entry.busy) {
        auto own = std::make_unique<SQLite::Statement>(database(), sql);
        SQLite::Statement& st = *own;
        Cursor cursor(st, std::move(own), nullptr);
        bindAll(st, args);
        return cursor;
    }
    // Made before binding, so a failed bind still resets the statement and frees it.
    Cursor cursor(*entry.statement, nullptr, &entry.busy);
    bindAll(*entry.statement, args);
    return cursor;
}

std::vector<Row> StoreConnection::query(const std::string& sql, const std::vector<SqlValue>& args) {
    Cursor cursor = select(sql, args);
    std::vector<Row> rows;
    while (cursor.next()) {
        rows.push_back(cursor.row());
    }
    return rows;
}

int StoreConnection::execute(const std::string& sql, const std::vector<SqlValue>& args) {
    {
        Cursor cursor = select(sql, args);
        while (cursor.next()) {
        }
    }
    return database().getChanges();
}

void StoreConnection::transaction(const std::function<void()>& work) {
    runTransaction("BEGIN IMMEDIATE", work);
}

void StoreConnection::exclusiveTransaction(const std::function<void()>& work) {
    runTransaction("BEGIN EXCLUSIVE", work);
}

void StoreConnection::runTransaction(const char* begin, const std::function<void()>& work) {
    auto& db = database();
    if (m_transactionDepth > 0) {
        // Part of the caller's transaction: it commits or rolls back as a whole.
        work();
        return;
    }
    db.exec(begin);
    ++m_transactionDepth;
    try {
        work();
        db.exec("COMMIT");
        --m_transactionDepth;
    } catch (...) {
        --m_transactionDepth;
        try {
            db.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

std::int64_t StoreConnection::firstInt(const std::vector<Row>& rows) {
    if (rows.empty() || rows.front().values().empty()) {
        return 0;
    }
    const SqlValue& v = rows.front().values().front();
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

} // namespace tallymed
