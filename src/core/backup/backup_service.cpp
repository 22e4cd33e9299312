#include "backup_service.h"

#include "../crypto/aes_gcm.h"
#include "../db/app_database.h"
#include "../db/database_file.h"
#include "../db/schema_store.h"
#include "../util/durable_file.h"
#include "../util/errors.h"
#include "../util/text.h"
#include "backup_file.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace tallymed {

namespace {

const char* const passphraseTooShort = "Backup passphrase must be at least 8 characters.";
const char* const inMemoryDatabase = "Backups require a file-based local database.";
const char* const checksumMismatch = "Backup checksum verification failed.";
const char* const validationFailed = "Backup did not pass restore validation.";
// A wrong passphrase and a changed salt, nonce, tag or ciphertext look the same to the cipher.
const char* const authenticationFailed = "The passphrase is wrong or the backup file has been changed.";

// The page cache of the connections that check a backup's database (KiB): the checks revisit
// index pages often, but memory stays a constant whatever the size of the database. The copy
// only passes pages through, so its own cache stays small.
constexpr int snapshotCacheKiB = 8 * 1024;
constexpr int copyCacheKiB = 1024;

std::string lastPathComponent(const std::filesystem::path& path) { return trim(pathToUtf8(path.filename())); }

} // namespace

BackupService::BackupService(AppDatabase& database) : m_database(database) {}

void BackupService::requirePassphrase(const std::string& passphrase) {
    if (codePointCount(passphrase) < minimumPassphraseLength) {
        throw StateError(passphraseTooShort);
    }
}

crypto::Bytes BackupService::deriveKey(const std::string& passphrase, const crypto::Bytes& salt) {
    return crypto::pbkdf2Sha256(crypto::toBytes(passphrase), salt, BackupFile::iterations, crypto::AesGcm::keySize);
}

// ---- Create ----

BackupManifest BackupService::createBackup(const AppUser& user, const std::filesystem::path& destination,
                                           const std::string& passphrase, const Pharmacy& pharmacy) {
    const BackupManifest manifest = writeBackup(takeSnapshot(passphrase, pharmacy), destination, passphrase);
    recordBackupCreated(user.id, destination, pharmacy.id);
    return manifest;
}

BackupService::Snapshot BackupService::takeSnapshot(const std::string& passphrase, const Pharmacy& pharmacy) {
    requirePassphrase(passphrase);
    if (m_database.usesInMemoryDatabase()) {
        throw StateError(inMemoryDatabase);
    }
    Snapshot snapshot;
    const std::filesystem::path live = pathFromUtf8(m_database.databaseFilePath());
    try {
        // A connection of its own, so the worker can read the snapshot while this one sells. Its
        // read transaction pins one moment of the file (through the write-ahead log) until the
        // copy is done; the store's writes go on meanwhile.
        snapshot.database = std::make_shared<SQLite::Database>(pathToUtf8(live), SQLite::OPEN_READONLY);
        snapshot.database->setBusyTimeout(5000);
        snapshot.database->exec("PRAGMA cache_size = " + std::to_string(-snapshotCacheKiB));
        snapshot.database->exec("BEGIN");
        (void)snapshot.database->execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt();
    } catch (const SQLite::Exception& e) {
        throw StateError(databaseFailureText(live, e.getExtendedErrorCode(), e.getErrorStr()));
    }
    const auto counts = m_database.backupCounts(pharmacy.id);
    const auto countOf = [&counts](const char* key) -> std::int64_t {
        const auto it = counts.find(key);
        return it == counts.end() ? 0 : it->second;
    };
    snapshot.manifest.pharmacyName = pharmacy.name;
    snapshot.manifest.schemaVersion = AppDatabase::schemaVersion;
    snapshot.manifest.createdAt = localNow(m_database.clock());
    snapshot.manifest.productCount = countOf("products");
    snapshot.manifest.saleCount = countOf("sales");
    snapshot.manifest.userCount = countOf("users");
    return snapshot;
}

namespace {

// A private temporary folder removed with everything in it on every path.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix) : m_path(makePrivateTempDirectory(prefix)) {}
    ~TemporaryFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    // The folder stays; its new owner removes it.
    std::filesystem::path release() { return std::exchange(m_path, {}); }

private:
    std::filesystem::path m_path;
};

// The snapshot's pages into a new file with SQLite's online backup, all under the snapshot's one
// read transaction. The copy has no journal of its own: it is thrown away on any failure.
void copySnapshot(SQLite::Database& snapshot, const std::filesystem::path& file) {
    SQLite::Database copy(pathToUtf8(file), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    copy.exec("PRAGMA journal_mode = OFF");
    copy.exec("PRAGMA synchronous = OFF");
    copy.exec("PRAGMA cache_size = " + std::to_string(-copyCacheKiB));
    sqlite3_backup* backup = sqlite3_backup_init(copy.getHandle(), "main", snapshot.getHandle(), "main");
    if (backup == nullptr) {
        throw std::runtime_error(sqlite3_errmsg(copy.getHandle()));
    }
    const int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errstr(rc != SQLITE_DONE ? rc : finished));
    }
}

} // namespace

BackupManifest BackupService::writeBackup(Snapshot snapshot, const std::filesystem::path& destination,
                                          const std::string& passphrase) {
    requirePassphrase(passphrase);
    BackupManifest manifest = std::move(snapshot.manifest);

    // Where the plain bytes come from: the private copy of the snapshot, or the bytes handed in.
    std::optional<TemporaryFolder> folder;
    std::ifstream copied;
    std::size_t taken = 0;
    std::function<std::size_t(std::uint8_t*, std::size_t)> readPlain;
    if (snapshot.database) {
        // Checked as it is copied: the checks run on the snapshot itself, so they vouch for
        // exactly the bytes backed up.
        SchemaStore::verifyIntegrity(*snapshot.database);
        const auto copyFailed = [&](const std::string& reason) {
            return StateError("Could not write the backup file " + pathToUtf8(destination.filename()) +
                              ": the temporary copy of the database failed (" + reason + ").");
        };
        std::filesystem::path file;
        try {
            folder.emplace("tallymed_backup_");
            file = folder->path() / "backup.sqlite";
            copySnapshot(*snapshot.database, file);
        } catch (const SQLite::Exception& e) {
            throw copyFailed(e.getErrorStr());
        } catch (const std::system_error& e) {
            throw copyFailed(e.code().message());
        } catch (const std::runtime_error& e) {
            throw copyFailed(e.what());
        }
        // The read transaction ends here (unless another copy of the snapshot still holds it).
        snapshot.database.reset();
        copied.open(file, std::ios::binary);
        if (!copied) {
            throw std::runtime_error("Could not read the copy of the database for the backup.");
        }
        readPlain = [&copied](std::uint8_t* buffer, std::size_t capacity) {
            copied.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(capacity));
            if (copied.bad()) {
                throw std::runtime_error("Could not read the copy of the database for the backup.");
            }
            return static_cast<std::size_t>(copied.gcount());
        };
    } else {
        readPlain = [&snapshot, &taken](std::uint8_t* buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, snapshot.bytes.size() - taken);
            std::copy_n(snapshot.bytes.data() + taken, n, buffer);
            taken += n;
            return n;
        };
    }

    const crypto::Bytes salt = crypto::secureRandom(BackupFile::saltSize);
    const crypto::Bytes nonce = crypto::secureRandom(crypto::AesGcm::nonceSize);
    crypto::Bytes key = deriveKey(passphrase, salt);
    std::optional<crypto::AesGcm::Stream> cipher;
    try {
        cipher.emplace(crypto::AesGcm::Stream::encrypting(key, nonce));
    } catch (...) {
        crypto::wipe(key);
        throw;
    }
    crypto::wipe(key);
    crypto::Sha256 checksum;
    BackupFile::write(
        destination, salt, nonce,
        [&](std::uint8_t* buffer, std::size_t capacity) {
            const std::size_t n = readPlain(buffer, capacity);
            checksum.update(buffer, n);
            cipher->update(buffer, n);
            return n;
        },
        [&] {
            manifest.checksum = crypto::hexEncode(checksum.finish());
            return std::make_pair(cipher->finishEncrypting(), manifest);
        });
    return manifest;
}

void BackupService::recordBackupCreated(const std::optional<std::string>& actorId,
                                        const std::filesystem::path& destination, const std::string& pharmacyId) {
    m_database.recordAuditEvent(actorId, "Created encrypted backup " + lastPathComponent(destination), "backup.create",
                                pharmacyId);
}

// ---- Decrypt and validate ----

RestoredBackup BackupService::decryptToTemporaryDatabase(const std::filesystem::path& backupPath,
                                                         const std::string& passphrase) {
    requirePassphrase(passphrase);
    BackupFile::Contents contents = BackupFile::read(backupPath);
    crypto::Bytes key = deriveKey(passphrase, contents.salt);
    std::optional<crypto::AesGcm::Stream> cipher;
    try {
        cipher.emplace(crypto::AesGcm::Stream::decrypting(key, contents.nonce));
    } catch (...) {
        crypto::wipe(key);
        throw;
    }
    crypto::wipe(key);
    // Decrypted a slice at a time straight into the private file, which is removed again (with
    // its folder) unless the tag and then the checksum match.
    std::optional<TemporaryFolder> folder;
    std::optional<DurableFile> file;
    try {
        folder.emplace(RestoredBackup::folderPrefix);
        file.emplace(folder->path() / RestoredBackup::fileName);
    } catch (const std::system_error& e) {
        throw StateError("Could not write the temporary restore file: " + e.code().message() + ".");
    }
    crypto::Sha256 checksum;
    try {
        BackupFile::readCiphertext(backupPath, contents, [&](std::uint8_t* data, std::size_t size) {
            cipher->update(data, size);
            checksum.update(data, size);
            file->write(data, size);
            crypto::wipe(data, size);
        });
    } catch (const std::system_error& e) {
        throw StateError("Could not write the temporary restore file: " + e.code().message() + ".");
    }
    if (!cipher->finishDecrypting(contents.mac)) {
        throw StateError(authenticationFailed);
    }
    const BackupManifest manifest = manifestFromJson(contents.manifest);
    if (crypto::hexEncode(checksum.finish()) != manifest.checksum) {
        throw StateError(checksumMismatch);
    }
    try {
        file->commit();
    } catch (const std::system_error& e) {
        throw StateError("Could not write the temporary restore file: " + e.code().message() + ".");
    }
    return RestoredBackup(folder->release(), manifest);
}

BackupValidationResult BackupService::validateDatabaseFile(const std::filesystem::path& file,
                                                           const BackupManifest& manifest) {
    BackupValidationResult result;
    result.manifest = manifest;
    try {
        // Read-write although nothing is written: a file in WAL mode cannot be opened read-only
        // before its shared-memory file exists. The file is a private copy.
        SQLite::Database db(pathToUtf8(file), SQLite::OPEN_READWRITE);
        // A page cache of a fixed size, not the file mapped whole: a mapping's pages count as
        // the process's memory, and memory must not grow with the backup.
        db.exec("PRAGMA cache_size = " + std::to_string(-snapshotCacheKiB));
        {
            SQLite::Statement integrity(db, "PRAGMA integrity_check");
            result.integrityOk = integrity.executeStep() && integrity.getColumnCount() > 0 &&
                                 !integrity.getColumn(0).isNull() && integrity.getColumn(0).getString() == "ok";
        }
        SQLite::Statement foreignKeys(db, "PRAGMA foreign_key_check");
        while (foreignKeys.executeStep()) {
            ++result.foreignKeyIssueCount;
        }
    } catch (const SQLite::Exception&) {
        // The connection has been closed by now (RAII); the error names no secret but means
        // nothing at the counter.
        throw StateError("The backup does not hold a readable database.");
    }
    return result;
}

bool BackupService::isDatabaseFile(const std::filesystem::path& file) {
    static constexpr char header[] = "SQLite format 3";
    std::ifstream in(file, std::ios::binary);
    char start[sizeof header] = {};
    return in.read(start, sizeof header) && std::memcmp(start, header, sizeof header) == 0;
}

namespace {

// A plain database file (the copy a restore keeps) copied into a private temporary folder, with
// a manifest read from it, so it goes through the same checks and swap as a decrypted backup.
// Its logs travel with it: a write still in its -wal belongs to it.
RestoredBackup copyDatabaseToTemporary(const std::filesystem::path& source) {
    RestoredBackup restored(makePrivateTempDirectory(RestoredBackup::folderPrefix), BackupManifest{});
    try {
        copyFileDurably(source, restored.file());
        for (const char* suffix : {"-wal", "-journal"}) {
            std::filesystem::path log = source;
            log += suffix;
            std::filesystem::path copy = restored.file();
            copy += suffix;
            if (std::filesystem::is_regular_file(log)) {
                copyFileDurably(log, copy);
            }
        }
    } catch (const std::system_error& e) {
        throw StateError("Could not copy " + lastPathComponent(source) + ": " + e.code().message() + ".");
    }
    BackupManifest manifest;
    try {
        SQLite::Database db(pathToUtf8(restored.file()), SQLite::OPEN_READWRITE);
        manifest.schemaVersion = db.execAndGet("PRAGMA user_version").getInt64();
        SQLite::Statement pharmacy(db, "SELECT id, name FROM pharmacies LIMIT 1");
        if (pharmacy.executeStep()) {
            const std::string id = pharmacy.getColumn(0).getString();
            manifest.pharmacyName = pharmacy.getColumn(1).getString();
            const auto count = [&db, &id](const char* sql) {
                SQLite::Statement q(db, sql);
                q.bind(1, id);
                return q.executeStep() ? q.getColumn(0).getInt64() : 0;
            };
            manifest.productCount =
                count("SELECT COUNT(*) FROM products WHERE pharmacy_id = ? AND deleted_at IS NULL");
            manifest.saleCount = count("SELECT COUNT(*) FROM sales WHERE pharmacy_id = ?");
            manifest.userCount = count("SELECT COUNT(*) FROM users WHERE pharmacy_id = ?");
        }
    } catch (const SQLite::Exception&) {
        throw StateError("The backup does not hold a readable database.");
    }
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(source, ec);
    if (!ec) {
        manifest.createdAt = toLocal(std::chrono::time_point_cast<TimePoint::duration>(
            std::chrono::file_clock::to_sys(modified)));
    }
    // A slice at a time, like everything else a restore reads: memory must not grow with the file.
    {
        crypto::Sha256 checksum;
        std::ifstream in(restored.file(), std::ios::binary);
        std::vector<char> slice(1 << 20);
        while (in) {
            in.read(slice.data(), static_cast<std::streamsize>(slice.size()));
            checksum.update(reinterpret_cast<const std::uint8_t*>(slice.data()), static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad() || !in.eof()) {
            throw StateError("Could not read " + lastPathComponent(source) + ".");
        }
        manifest.checksum = crypto::hexEncode(checksum.finish());
    }
    restored.setManifest(std::move(manifest));
    return restored;
}

} // namespace

BackupService::CheckedBackup BackupService::checkBackup(const std::filesystem::path& backupPath,
                                                        const std::string& passphrase) {
    RestoredBackup restored = isDatabaseFile(backupPath) ? copyDatabaseToTemporary(backupPath)
                                                         : decryptToTemporaryDatabase(backupPath, passphrase);
    BackupValidationResult result = validateDatabaseFile(restored.file(), restored.manifest());
    return CheckedBackup{std::move(restored), std::move(result)};
}

// ---- Test restore and restore ----

BackupValidationResult BackupService::testRestore(const std::filesystem::path& backupPath,
                                                  const std::string& passphrase) {
    return checkBackup(backupPath, passphrase).result;
}

BackupValidationResult BackupService::restore(const std::filesystem::path& backupPath,
                                              const std::string& passphrase) {
    return replaceLiveDatabase(checkBackup(backupPath, passphrase), backupPath).result;
}

RestoreOutcome BackupService::replaceLiveDatabase(CheckedBackup checked, const std::filesystem::path& backupPath) {
    // `checked` owns the temporary folder: it goes when this returns or throws.
    if (!checked.result.passes()) {
        throw StateError(validationFailed);
    }
    RestoreOutcome outcome{checked.result, {}};
    // The copy is made while nothing has changed yet: a full disk stops the restore here.
    if (!m_database.usesInMemoryDatabase()) {
        outcome.replacedDatabase = keepLiveDatabase();
    }
    try {
        m_database.replaceDatabaseFile(checked.restored.file());
    } catch (...) {
        // The store put the old file back: nothing happened, so nothing is kept either.
        if (!outcome.replacedDatabase.empty()) {
            std::error_code ignored;
            std::filesystem::remove(outcome.replacedDatabase, ignored);
        }
        throw;
    }
    pruneReplacedDatabases(outcome.replacedDatabase.parent_path(), outcome.replacedDatabase);
    // From here the restored database is live: a failure no longer undoes the restore, it is
    // reported with it, so the caller still signs out and reloads on the new file.
    try {
        if (const auto pharmacy = m_database.loadPharmacy()) {
            m_database.recordAuditEvent(std::nullopt, "Restored encrypted backup " + lastPathComponent(backupPath),
                                        "backup.restore", pharmacy->id);
        }
    } catch (const std::exception& e) {
        throw RestoredWithFailure("Backup restored, but the restore could not be recorded in the audit log (" +
                                      std::string(e.what()) + "). The replaced database is kept as " +
                                      lastPathComponent(outcome.replacedDatabase) + ". Sign in again.",
                                  outcome);
    }
    return outcome;
}

// ---- The database a restore replaces ----

namespace {

// "tallymed-before-restore-20260314-093000.sqlite" (or "...-093000-2.sqlite"): the moment of the
// restore and a counter for a second restore within the same second, as a key that sorts oldest
// first; nothing for any other name.
std::optional<std::tuple<std::string, int>> replacedDatabaseKey(const std::string& name) {
    const std::string prefix = BackupService::replacedDatabasePrefix;
    const std::string suffix = ".sqlite";
    constexpr std::size_t stampLength = 15; // YYYYMMDD-HHMMSS
    if (name.size() < prefix.size() + stampLength + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string stamp = name.substr(prefix.size(), stampLength);
    const std::string rest =
        name.substr(prefix.size() + stampLength, name.size() - prefix.size() - stampLength - suffix.size());
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        if (i == 8 ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) {
            return std::nullopt;
        }
    }
    int counter = 1;
    if (!rest.empty()) {
        if (rest.size() < 2 || rest.size() > 6 || rest[0] != '-' ||
            rest.find_first_not_of("0123456789", 1) != std::string::npos) {
            return std::nullopt;
        }
        counter = std::stoi(rest.substr(1));
    }
    return std::tuple(stamp, counter);
}

bool nameTaken(const std::filesystem::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::path p = file;
        p += suffix;
        if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::filesystem::path BackupService::keepLiveDatabase() {
    const std::filesystem::path live = std::filesystem::absolute(pathFromUtf8(m_database.databaseFilePath()));
    const DateTime now = localNow(m_database.clock());
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                  now.second);
    const std::string base = std::string(replacedDatabasePrefix) + stamp;
    std::filesystem::path kept = live.parent_path() / (base + ".sqlite");
    for (int counter = 2; nameTaken(kept); ++counter) {
        kept = live.parent_path() / (base + "-" + std::to_string(counter) + ".sqlite");
    }
    try {
        // Created empty and for its owner only before SQLite fills it, so the copy is never
        // readable by others, not even for a moment.
        DurableFile(kept).commit();
        // One consistent read of the live database, whatever sits in its log, written compactly.
        m_database.execute("VACUUM INTO ?", {pathToUtf8(kept)});
    } catch (const std::exception& e) {
        std::error_code ignored;
        std::filesystem::remove(kept, ignored);
        throw StateError("Could not keep a copy of the current database before the restore (" +
                         std::string(e.what()) + "). Nothing was changed.");
    }
    return kept;
}

void BackupService::pruneReplacedDatabases(const std::filesystem::path& folder,
                                           const std::filesystem::path& justKept) {
    std::vector<std::pair<std::tuple<std::string, int>, std::filesystem::path>> kept;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (const auto key = replacedDatabaseKey(pathToUtf8(it->path().filename()));
            key && it->is_regular_file(typeError)) {
            kept.emplace_back(*key, it->path());
        }
    }
    // Newest first; the copy just made counts as the newest whatever its name says, since a clock
    // set back would otherwise have it removed at once.
    std::sort(kept.begin(), kept.end(), [&justKept](const auto& a, const auto& b) {
        const bool aJust = a.second == justKept;
        const bool bJust = b.second == justKept;
        return aJust != bJust ? aJust : a.first > b.first;
    });
    for (std::size_t i = keptReplacedDatabases; i < kept.size(); ++i) {
        std::error_code ignored;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            std::filesystem::path p = kept[i].second;
            p += suffix;
            std::filesystem::remove(p, ignored);
        }
    }
}

} // namespace tallymed
