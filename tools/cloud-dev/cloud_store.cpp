/*
 * Keeps accounts, pharmacies, memberships, refresh tokens, per-pharmacy snapshots and remembered
 * push answers in one SQLite file, creating the tables on first open. Each method takes m_mutex,
 * prepares its statement and maps rows to CloudAccount, StoredSnapshot or ordered JSON shaped like
 * the REST answers. Seeding and snapshot storing run inside a SQLite::Transaction, which rolls
 * back if it is destroyed before commit. That way a throwing seed entry or a revision conflict
 * leaves no partial write. Passwords are stored only as a PBKDF2-SHA256 hash under a random
 * per-account salt.
 */
#include "cloud_store.h"

#include "core/crypto/crypto.h"

#include <stdexcept>

namespace tallymed::clouddev {

namespace {

// The count is not stored beside the hash, so changing it makes every stored password stop
// matching until the accounts are seeded again.
constexpr int passwordIterations = 20000;

// The salt is used as its hex text, not as decoded bytes, so seed and signIn must both pass the
// stored hex string. The 32-byte result becomes 64 hex characters.
std::string hashPassword(const std::string& password, const std::string& saltHex) {
    return crypto::hexEncode(crypto::pbkdf2Sha256(crypto::toBytes(password), crypto::toBytes(saltHex),
                                                  passwordIterations, 32));
}

// Missing, non-string and empty values are all rejected. The message carries the whole entry's
// JSON so the bad entry can be found, and the throw rolls back seed's transaction.
std::string requiredText(const nlohmann::json& entry, const char* field, const std::string& what) {
    const auto it = entry.find(field);
    if (it == entry.end() || !it->is_string() || it->get<std::string>().empty()) {
        throw std::runtime_error("Seed " + what + " needs a text \"" + field + "\": " + entry.dump());
    }
    return it->get<std::string>();
}

// A missing key yields a shared static empty array, so callers can loop without checks. A present
// key of any other type, null included, throws instead of being skipped.
const nlohmann::json& list(const nlohmann::json& seed, const char* key) {
    static const nlohmann::json empty = nlohmann::json::array();
    const auto it = seed.find(key);
    if (it == seed.end()) {
        return empty;
    }
    if (!it->is_array()) {
        throw std::runtime_error(std::string("Seed field \"") + key + "\" must be a list.");
    }
    return *it;
}

} // namespace

CloudStore::CloudStore(const std::filesystem::path& file)
    : m_db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX) {
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    m_db.setBusyTimeout(5000);
    // A process that dies keeps every answered write (WAL); only a power cut may lose the last
    // ones, which a stand-in can afford, and a page of changes is not held up by three syncs.
    m_db.exec("PRAGMA journal_mode = WAL");
    m_db.exec("PRAGMA synchronous = NORMAL");
    m_db.exec("PRAGMA foreign_keys = ON");
    // Reopening an existing file leaves its tables as they are. change_rows holds at most one row
    // per pharmacy, table and key, and its unique index lets each sequence number appear once per
    // pharmacy. pharmacies.created_at defaults to local time with fractional seconds, while
    // snapshots.updated_at uses SQLite's UTC CURRENT_TIMESTAMP.
    m_db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL, password_salt TEXT NOT NULL, user_metadata TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS pharmacies (id TEXT PRIMARY KEY, name TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%f', 'now', 'localtime')));
CREATE TABLE IF NOT EXISTS memberships (user_id TEXT NOT NULL, pharmacy_id TEXT NOT NULL, role TEXT,
  status TEXT NOT NULL, PRIMARY KEY (user_id, pharmacy_id));
CREATE TABLE IF NOT EXISTS refresh_tokens (token TEXT PRIMARY KEY, user_id TEXT NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS snapshots (pharmacy_id TEXT PRIMARY KEY, revision INTEGER NOT NULL,
  payload TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE IF NOT EXISTS last_pushes (pharmacy_id TEXT PRIMARY KEY, push_id TEXT NOT NULL, answer TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS change_heads (pharmacy_id TEXT PRIMARY KEY, last_seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS change_rows (pharmacy_id TEXT NOT NULL, table_name TEXT NOT NULL, row_key TEXT NOT NULL,
  seq INTEGER NOT NULL, updated_at TEXT, row_json TEXT NOT NULL,
  batch_id TEXT, quantity INTEGER, movement_type TEXT,
  PRIMARY KEY (pharmacy_id, table_name, row_key));
CREATE UNIQUE INDEX IF NOT EXISTS change_rows_seq ON change_rows (pharmacy_id, seq);
CREATE INDEX IF NOT EXISTS change_rows_batch ON change_rows (pharmacy_id, batch_id) WHERE batch_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS change_pushes (pharmacy_id TEXT NOT NULL, push_id TEXT NOT NULL, answer TEXT NOT NULL,
  PRIMARY KEY (pharmacy_id, push_id));
)SQL");
}

void CloudStore::seed(const nlohmann::json& seed) {
    if (!seed.is_object()) {
        throw std::runtime_error("The seed file must hold a JSON object.");
    }
    // The lock is taken before the transaction starts, so no other store operation can run between
    // the seeded writes.
    std::lock_guard lock(m_mutex);
    SQLite::Transaction tx(m_db);
    for (const auto& a : list(seed, "accounts")) {
        const std::string id = requiredText(a, "id", "account");
        const std::string email = requiredText(a, "email", "account");
        const std::string password = requiredText(a, "password", "account");
        nlohmann::json metadata = nlohmann::json::object();
        // An object user_metadata is used as given. Otherwise a string "name" becomes full_name,
        // so {"name": "Desk"} stores {"full_name":"Desk"}. With neither, the metadata stays {}.
        if (a.contains("user_metadata") && a["user_metadata"].is_object()) {
            metadata = a["user_metadata"];
        } else if (a.contains("name") && a["name"].is_string()) {
            metadata["full_name"] = a["name"];
        }
        // A fresh salt per seed means reseeding the same password stores a different hash that
        // still matches at sign-in.
        const std::string salt = crypto::hexEncode(crypto::secureRandom(16));
        // REPLACE also resolves the UNIQUE email: seeding an email, compared without case, under a
        // new id deletes the account that held it.
        SQLite::Statement st(m_db, "INSERT OR REPLACE INTO accounts VALUES (?, ?, ?, ?, ?)");
        st.bind(1, id);
        st.bind(2, email);
        st.bind(3, hashPassword(password, salt));
        st.bind(4, salt);
        st.bind(5, metadata.dump());
        st.exec();
    }
    for (const auto& p : list(seed, "pharmacies")) {
        // An upsert rather than REPLACE, so a reseeded pharmacy keeps the created_at of its first
        // insert instead of getting a new one.
        SQLite::Statement st(m_db, "INSERT INTO pharmacies (id, name) VALUES (?, ?) "
                                   "ON CONFLICT (id) DO UPDATE SET name = excluded.name");
        st.bind(1, requiredText(p, "id", "pharmacy"));
        st.bind(2, requiredText(p, "name", "pharmacy"));
        st.exec();
    }
    for (const auto& m : list(seed, "memberships")) {
        SQLite::Statement st(m_db, "INSERT OR REPLACE INTO memberships VALUES (?, ?, ?, ?)");
        st.bind(1, requiredText(m, "user", "membership"));
        st.bind(2, requiredText(m, "pharmacy", "membership"));
        if (m.contains("role") && m["role"].is_string()) {
            st.bind(3, m["role"].get<std::string>());
        } else {
            // Binding with no value stores NULL, which memberships() reads back as a JSON null
            // role.
            st.bind(3);
        }
        // Status defaults to "active", the only status isActiveMember accepts.
        st.bind(4, m.contains("status") && m["status"].is_string() ? m["status"].get<std::string>() : "active");
        st.exec();
    }
    tx.commit();
}

// The first call stores 32 random bytes as 64 hex characters and every later call returns them.
// The lock makes the check and the insert one step for this store.
std::string CloudStore::tokenSecret() {
    std::lock_guard lock(m_mutex);
    SQLite::Statement get(m_db, "SELECT value FROM meta WHERE key = 'token_secret'");
    if (get.executeStep()) {
        return get.getColumn(0).getString();
    }
    const std::string secret = crypto::hexEncode(crypto::secureRandom(32));
    SQLite::Statement put(m_db, "INSERT INTO meta VALUES ('token_secret', ?)");
    put.bind(1, secret);
    put.exec();
    return secret;
}

std::optional<CloudAccount> CloudStore::signIn(const std::string& email, const std::string& password) {
    std::lock_guard lock(m_mutex);
    // The email column's NOCASE collation makes the lookup ignore ASCII letter case. An unknown
    // email and a wrong password both give none, so callers cannot tell them apart.
    SQLite::Statement st(m_db, "SELECT id, email, password_hash, password_salt, user_metadata FROM accounts "
                               "WHERE email = ?");
    st.bind(1, email);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    if (!crypto::constantTimeEquals(hashPassword(password, st.getColumn(3).getString()),
                                    st.getColumn(2).getString())) {
        return std::nullopt;
    }
    return CloudAccount{st.getColumn(0).getString(), st.getColumn(1).getString(),
                        nlohmann::json::parse(st.getColumn(4).getString())};
}

std::optional<CloudAccount> CloudStore::account(const std::string& userId) {
    std::lock_guard lock(m_mutex);
    SQLite::Statement st(m_db, "SELECT id, email, user_metadata FROM accounts WHERE id = ?");
    st.bind(1, userId);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return CloudAccount{st.getColumn(0).getString(), st.getColumn(1).getString(),
                        nlohmann::json::parse(st.getColumn(2).getString())};
}

// 24 random bytes give a 48-character token. Each call adds a row, and earlier tokens of the same
// user stay spendable.
std::string CloudStore::issueRefreshToken(const std::string& userId) {
    std::lock_guard lock(m_mutex);
    const std::string token = crypto::hexEncode(crypto::secureRandom(24));
    SQLite::Statement st(m_db, "INSERT INTO refresh_tokens (token, user_id) VALUES (?, ?)");
    st.bind(1, token);
    st.bind(2, userId);
    st.exec();
    return token;
}

// The read and the update run under one lock, so of two spends of the same token only the first
// gets the user id. Spent rows stay with used = 1, which is how "already used" is told apart from
// "not found".
std::optional<std::string> CloudStore::spendRefreshToken(const std::string& token, std::string& errorCode) {
    std::lock_guard lock(m_mutex);
    SQLite::Statement st(m_db, "SELECT user_id, used FROM refresh_tokens WHERE token = ?");
    st.bind(1, token);
    if (!st.executeStep()) {
        errorCode = "refresh_token_not_found";
        return std::nullopt;
    }
    if (st.getColumn(1).getInt() != 0) {
        errorCode = "refresh_token_already_used";
        return std::nullopt;
    }
    const std::string userId = st.getColumn(0).getString();
    SQLite::Statement spend(m_db, "UPDATE refresh_tokens SET used = 1 WHERE token = ?");
    spend.bind(1, token);
    spend.exec();
    return userId;
}

nlohmann::ordered_json CloudStore::memberships(const std::string& userId, const std::optional<std::string>& status) {
    std::lock_guard lock(m_mutex);
    // Without a status, parameters 2 and 3 stay unbound and so are NULL, making "? IS NULL" true
    // and matching every status. The LEFT JOIN keeps memberships of unseeded pharmacies, with
    // "pharmacies": null. Rows come in insertion order.
    SQLite::Statement st(m_db, "SELECT m.pharmacy_id, m.role, m.status, p.name FROM memberships m "
                               "LEFT JOIN pharmacies p ON p.id = m.pharmacy_id "
                               "WHERE m.user_id = ? AND (? IS NULL OR m.status = ?) ORDER BY m.rowid");
    st.bind(1, userId);
    if (status) {
        st.bind(2, *status);
        st.bind(3, *status);
    }
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    while (st.executeStep()) {
        nlohmann::ordered_json row;
        row["pharmacy_id"] = st.getColumn(0).getString();
        row["role"] = st.getColumn(1).isNull() ? nlohmann::ordered_json() : nlohmann::ordered_json(st.getColumn(1).getString());
        row["status"] = st.getColumn(2).getString();
        row["pharmacies"] = st.getColumn(3).isNull() ? nlohmann::ordered_json()
                                                      : nlohmann::ordered_json{{"name", st.getColumn(3).getString()}};
        rows.push_back(std::move(row));
    }
    return rows;
}

bool CloudStore::isActiveMember(const std::string& userId, const std::string& pharmacyId) {
    std::lock_guard lock(m_mutex);
    // A membership with any status other than exactly 'active', or no row at all, gives false.
    SQLite::Statement st(m_db, "SELECT 1 FROM memberships WHERE user_id = ? AND pharmacy_id = ? AND status = 'active'");
    st.bind(1, userId);
    st.bind(2, pharmacyId);
    return st.executeStep();
}

// An unknown pharmacy gives JSON null. updated_at repeats created_at because the table keeps no
// update time.
nlohmann::ordered_json CloudStore::pharmacyRow(const std::string& pharmacyId) {
    std::lock_guard lock(m_mutex);
    SQLite::Statement st(m_db, "SELECT id, name, created_at FROM pharmacies WHERE id = ?");
    st.bind(1, pharmacyId);
    if (!st.executeStep()) {
        return nullptr;
    }
    const std::string created = st.getColumn(2).getString();
    return {{"id", st.getColumn(0).getString()},
            {"name", st.getColumn(1).getString()},
            {"created_at", created},
            {"updated_at", created}};
}

std::optional<StoredSnapshot> CloudStore::snapshot(const std::string& pharmacyId) {
    std::lock_guard lock(m_mutex);
    SQLite::Statement st(m_db, "SELECT revision, payload FROM snapshots WHERE pharmacy_id = ?");
    st.bind(1, pharmacyId);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return StoredSnapshot{st.getColumn(0).getInt64(), st.getColumn(1).getString()};
}

// Without a stored row the revision starts at 0 and baseRevision is ignored, so the first store
// returns 1. With revision 3 stored, base 3 stores and returns 4, while base 2 or none returns
// none.
std::optional<std::int64_t> CloudStore::storeSnapshot(const std::string& pharmacyId,
                                                      std::optional<std::int64_t> baseRevision,
                                                      const std::string& payload) {
    std::lock_guard lock(m_mutex);
    SQLite::Transaction tx(m_db);
    SQLite::Statement get(m_db, "SELECT revision FROM snapshots WHERE pharmacy_id = ?");
    get.bind(1, pharmacyId);
    std::int64_t revision = 0;
    if (get.executeStep()) {
        revision = get.getColumn(0).getInt64();
        // An empty optional compares unequal to any stored revision, so a push without a base is
        // refused once a snapshot exists. Returning here drops the transaction before any write.
        if (baseRevision != revision) {
            return std::nullopt;
        }
    }
    SQLite::Statement put(m_db, "INSERT OR REPLACE INTO snapshots (pharmacy_id, revision, payload, updated_at) "
                                "VALUES (?, ?, ?, CURRENT_TIMESTAMP)");
    put.bind(1, pharmacyId);
    put.bind(2, static_cast<int64_t>(revision + 1));
    put.bind(3, payload);
    put.exec();
    tx.commit();
    return revision + 1;
}

// last_pushes holds one row per pharmacy, so only the most recently remembered push id can match.
std::optional<std::string> CloudStore::earlierPushAnswer(const std::string& pharmacyId, const std::string& pushId) {
    std::lock_guard lock(m_mutex);
    SQLite::Statement st(m_db, "SELECT answer FROM last_pushes WHERE pharmacy_id = ? AND push_id = ?");
    st.bind(1, pharmacyId);
    st.bind(2, pushId);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return st.getColumn(0).getString();
}

// Replaces the pharmacy's remembered push. It runs under its own lock, outside storeSnapshot's
// transaction.
void CloudStore::rememberPush(const std::string& pharmacyId, const std::string& pushId, const std::string& answer) {
    std::lock_guard lock(m_mutex);
    SQLite::Statement st(m_db, "INSERT OR REPLACE INTO last_pushes (pharmacy_id, push_id, answer) VALUES (?, ?, ?)");
    st.bind(1, pharmacyId);
    st.bind(2, pushId);
    st.bind(3, answer);
    st.exec();
}

} // namespace tallymed::clouddev
