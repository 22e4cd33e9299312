#include "app_database.h"

#include "database_file.h"

#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallymed {

namespace {

const char* const notInitialized = "Database has not been initialized.";

std::unique_ptr<AppDatabase>& instanceSlot() {
    static std::unique_ptr<AppDatabase> slot;
    return slot;
}

// Owner-only on POSIX: the file holds password hashes and session tokens. Only folders created
// here are restricted; an existing folder (say, one the admin tool was pointed into) keeps its
// permissions.
void prepareFile(const std::filesystem::path& dir, const std::filesystem::path& file) {
    std::vector<std::filesystem::path> created;
    for (auto p = dir; !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
        created.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    std::filesystem::create_directories(dir);
#ifndef _WIN32
    std::error_code ec;
    for (const auto& p : created) {
        std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    }
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
    }
#else
    (void)file;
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
                } else if constexpr (std::is_same_v<T, double>) {
                    st.bind(index, v);
                } else {
                    st.bind(index, v);
                }
            },
            args[i]);
    }
}

SqlValue columnValue(const SQLite::Column& c) {
    switch (c.getType()) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(c.getInt64());
    case SQLITE_FLOAT:
        return c.getDouble();
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        return std::string(static_cast<const char*>(c.getBlob()), static_cast<size_t>(c.getBytes()));
    default:
        return std::monostate{};
    }
}

// Resets a cached statement whatever happens, so it never stays busy after an error.
struct ResetGuard {
    SQLite::Statement& st;
    ~ResetGuard() {
        st.tryReset();
        try {
            st.clearBindings();
        } catch (...) {
        }
    }
};

} // namespace

AppDatabase::AppDatabase(std::filesystem::path supportDirectory, const Clock& clock)
    : m_supportDirectory(std::move(supportDirectory)), m_clock(clock) {}

AppDatabase::~AppDatabase() { close(); }

std::unique_ptr<AppDatabase> AppDatabase::forFile(const std::filesystem::path& file, const Clock& clock) {
    return forFile(file, OpenMode::program, clock);
}

std::unique_ptr<AppDatabase> AppDatabase::forFile(const std::filesystem::path& file, OpenMode mode,
                                                  const Clock& clock) {
    auto db = std::make_unique<AppDatabase>(file.has_parent_path() ? file.parent_path() : ".", clock);
    db->m_fileName = file.filename();
    db->m_mode = mode;
    return db;
}

void AppDatabase::configureInstance(std::filesystem::path supportDirectory) {
    instanceSlot() = std::make_unique<AppDatabase>(std::move(supportDirectory));
}

AppDatabase& AppDatabase::instance() {
    auto& slot = instanceSlot();
    if (!slot) {
        throw StateError("The database location has not been configured.");
    }
    return *slot;
}

SQLite::Database& AppDatabase::database() {
    if (!m_db) {
        throw StateError(notInitialized);
    }
    return *m_db;
}

std::string AppDatabase::nowTimestamp() const { return formatTimestamp(m_clock.get().now()); }

SQLite::Statement& AppDatabase::prepare(const std::string& sql) {
    auto& db = database();
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        it = m_statements.emplace(sql, std::make_unique<SQLite::Statement>(db, sql)).first;
    }
    return *it->second;
}

std::vector<Row> AppDatabase::query(const std::string& sql, const std::vector<SqlValue>& args) {
    SQLite::Statement& st = prepare(sql);
    ResetGuard guard{st};
    bindAll(st, args);
    const int columns = st.getColumnCount();
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        names.emplace_back(st.getColumnName(i));
    }
    auto shared = std::make_shared<const RowColumns>(std::move(names));
    std::vector<Row> rows;
    while (st.executeStep()) {
        std::vector<SqlValue> values;
        values.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            values.push_back(columnValue(st.getColumn(i)));
        }
        rows.emplace_back(shared, std::move(values));
    }
    return rows;
}

int AppDatabase::execute(const std::string& sql, const std::vector<SqlValue>& args) {
    SQLite::Statement& st = prepare(sql);
    ResetGuard guard{st};
    bindAll(st, args);
    while (st.executeStep()) {
    }
    return database().getChanges();
}

void AppDatabase::transaction(const std::function<void()>& work) {
    auto& db = database();
    if (m_transactionDepth > 0) {
        // Part of the caller's transaction: it commits or rolls back as a whole.
        work();
        return;
    }
    db.exec("BEGIN IMMEDIATE");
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

void AppDatabase::initialize() {
    if (m_db) {
        return;
    }
    const auto path = m_supportDirectory / m_fileName;
    const bool readOnly = m_mode == OpenMode::read;
    if (m_mode == OpenMode::program) {
        prepareFile(m_supportDirectory, path);
    } else if (!std::filesystem::is_regular_file(path)) {
        // Only the program's own file is ever created.
        throw StateError("Database file not found: " + utf8Path(path));
    }
    // The connection is only ever used from one thread, so SQLite's own locking is pure cost.
    const int flags = (readOnly ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE) | SQLite::OPEN_NOMUTEX |
                      (m_mode == OpenMode::program ? SQLite::OPEN_CREATE : 0);
    try {
        m_db = std::make_unique<SQLite::Database>(utf8Path(path), flags);
        configureConnection(path);
    } catch (const SQLite::Exception& e) {
        m_statements.clear();
        m_db.reset();
        m_transactionDepth = 0;
        throw StateError(databaseFailureText(path, e.getExtendedErrorCode(), e.getErrorStr()));
    } catch (...) {
        m_statements.clear();
        m_db.reset();
        m_transactionDepth = 0;
        throw;
    }
}

void AppDatabase::configureConnection(const std::filesystem::path& path) {
    auto& db = *m_db;
    db.setBusyTimeout(5000);
    // Years of history and 100 000 batches: keep the working set in memory between lists.
    db.exec("PRAGMA cache_size = -32768");
    // Nothing is written before the file is known to be one this build may change: a foreign
    // file, an empty one handed to a command, or one from a newer Tallymed stays byte for byte.
    const DatabaseFileFacts facts = readDatabaseFileFacts(db);
    requireKnownTallymedFile(path, facts, m_mode == OpenMode::program);
    const int version = facts.version;
    if ((m_mode == OpenMode::read || m_mode == OpenMode::write) && version != schemaVersion) {
        throw StateError(utf8Path(path) + " uses an older database format (version " + std::to_string(version) +
                         "); upgrade it first with: tallymed-admin upgrade FILE");
    }
    if (m_mode != OpenMode::read && sqlite3_db_readonly(db.getHandle(), "main") == 1) {
        // SQLite quietly opens a file it may not change read-only; every sale would then fail.
        throw StateError(databaseFailureText(path, SQLITE_READONLY, "read-only"));
    }
    db.exec(version == 1 || version == 2 ? "PRAGMA foreign_keys = OFF" : "PRAGMA foreign_keys = ON");
    if (version != schemaVersion) {
        migrate(version);
    }
    if (m_mode != OpenMode::read) {
        // Readers (a report, the admin tool's check) and the register's writes no longer wait for
        // each other, and a sale is on disk when its commit returns: in WAL mode FULL syncs the
        // log at every commit, so a power cut right after a printed receipt cannot undo it.
        const std::string mode = db.execAndGet("PRAGMA journal_mode = WAL").getString();
        if (mode != "wal") {
            throw StateError(utf8Path(path) + " could not be switched to write-ahead logging (journal mode " + mode +
                             ").");
        }
        db.exec("PRAGMA synchronous = FULL");
    }
    db.exec("PRAGMA foreign_keys = ON");
    const auto dangling = tablesWithDanglingReferences(db);
    if (!dangling.empty()) {
        throw StateError(foreignKeyFailure(dangling) + " (" + utf8Path(path) +
                         "). Restore a backup, or have the file repaired, then try again.");
    }
}

std::string AppDatabase::foreignKeyFailure(const std::vector<std::string>& tables) {
    std::string names;
    for (const auto& table : tables) {
        names += (names.empty() ? "" : ", ") + table;
    }
    return "Database foreign key check failed: rows in " + names + " refer to rows that do not exist";
}

void AppDatabase::migrate(int version) {
    auto& db = *m_db;
    db.exec("BEGIN EXCLUSIVE");
    ++m_transactionDepth;
    try {
        if (version == 0) {
            createSchema();
        } else {
            upgradeSchema(version);
            // Checked before the commit: a file whose old rows point nowhere stays at its old
            // version, unchanged, instead of being committed at the new one and refused ever after.
            const auto dangling = tablesWithDanglingReferences(db);
            if (!dangling.empty()) {
                throw StateError(foreignKeyFailure(dangling) + ". " + utf8Path(m_supportDirectory / m_fileName) +
                                 " was left unchanged at version " + std::to_string(version) +
                                 ". Restore a backup, or have the file repaired, then try again.");
            }
        }
        db.exec("PRAGMA user_version = " + std::to_string(schemaVersion));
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

void AppDatabase::close() {
    m_statements.clear();
    m_db.reset();
    m_transactionDepth = 0;
}

std::string AppDatabase::databaseFilePath() const {
    if (!m_db) {
        throw StateError(notInitialized);
    }
    return m_db->getFilename();
}

bool AppDatabase::usesInMemoryDatabase() const {
    if (!m_db) {
        throw StateError(notInitialized);
    }
    const std::string name = m_db->getFilename();
    return name.empty() || name == ":memory:";
}

void AppDatabase::verifyIntegrity() {
    auto& db = database();
    std::string result = "missing";
    {
        SQLite::Statement st(db, "PRAGMA integrity_check");
        if (st.executeStep() && st.getColumnCount() > 0 && !st.getColumn(0).isNull()) {
            result = st.getColumn(0).getString();
            if (result.empty()) {
                result = "missing";
            }
        }
    }
    if (result != "ok") {
        throw StateError("Database integrity check failed: " + result);
    }
    const auto dangling = tablesWithDanglingReferences(db);
    if (!dangling.empty()) {
        throw StateError(foreignKeyFailure(dangling) + ".");
    }
}

// ---- Settings, audit and query helpers ----

std::optional<std::string> AppDatabase::getSetting(const std::string& key) {
    const auto rows = query("SELECT value FROM app_settings WHERE key = ?", {key});
    if (rows.empty()) {
        return std::nullopt;
    }
    const SqlValue* v = rows.front().find("value");
    if (v == nullptr || !std::holds_alternative<std::string>(*v)) {
        return std::nullopt;
    }
    return std::get<std::string>(*v);
}

void AppDatabase::setSetting(const std::string& key, const std::string& value) {
    execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)", {key, value});
}

void AppDatabase::removeSetting(const std::string& key) { execute("DELETE FROM app_settings WHERE key = ?", {key}); }

void AppDatabase::insertAuditEvent(const std::optional<std::string>& actorId, const std::string& details,
                                   const std::string& eventType, TimePoint time, const std::string& pharmacyId) {
    const TimePoint base = time + std::chrono::microseconds{stableTextHash(details)};
    SqlValue actor = actorId && !actorId->empty() ? SqlValue{*actorId} : SqlValue{};
    // The offset spreads events over minutes, so an earlier event can already hold this id.
    // The audit row must never be what makes a sale or a sign-in fail: step past a taken id.
    // A failed INSERT undoes only itself, so the caller's transaction carries on.
    for (int step = 0;; ++step) {
        try {
            execute("INSERT INTO audit_events (id, pharmacy_id, actor_id, event_type, details, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    {makeId(base + std::chrono::microseconds{step}), pharmacyId, actor, eventType, details,
                     formatTimestamp(time)});
            return;
        } catch (const SQLite::Exception& e) {
            if (e.getExtendedErrorCode() != SQLITE_CONSTRAINT_PRIMARYKEY || step >= 64) {
                throw;
            }
        }
    }
}

void AppDatabase::recordAuditEvent(const std::optional<std::string>& actorId, const std::string& details,
                                   const std::string& eventType, const std::string& pharmacyId) {
    database();
    insertAuditEvent(actorId, details, eventType, m_clock.get().now(), pharmacyId);
}

int AppDatabase::count(const std::string& table, const std::string& where, const std::vector<SqlValue>& args) {
    return static_cast<int>(firstInt(query("SELECT COUNT(*) FROM " + table + " WHERE " + where, args)));
}

std::int64_t AppDatabase::firstInt(const std::vector<Row>& rows) {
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

void AppDatabase::markCloudDirty() {
    transaction([&] {
        if (!getSetting("cloud_dirty_since")) {
            setSetting("cloud_dirty_since", nowTimestamp());
        }
    });
}

} // namespace tallymed
