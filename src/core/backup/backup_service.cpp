#include "backup_service.h"

#include "../crypto/aes_gcm.h"
#include "../db/app_database.h"
#include "../util/durable_file.h"
#include "../util/errors.h"
#include "../util/text.h"
#include "backup_file.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <tuple>
#include <vector>

namespace tallymed {

namespace {

const char* const passphraseTooShort = "Backup passphrase must be at least 8 characters.";
const char* const inMemoryDatabase = "Backups require a file-based local database.";
const char* const checksumMismatch = "Backup checksum verification failed.";
const char* const validationFailed = "Backup did not pass restore validation.";
// A wrong passphrase and a changed salt, nonce, tag or ciphertext look the same to the cipher.
const char* const authenticationFailed = "The passphrase is wrong or the backup file has been changed.";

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
    // Checked as it is copied: the integrity and foreign-key checks run on the copy itself.
    snapshot.bytes = m_database.backupSnapshot();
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

BackupManifest BackupService::writeBackup(Snapshot snapshot, const std::filesystem::path& destination,
                                          const std::string& passphrase) {
    requirePassphrase(passphrase);
    BackupManifest manifest = std::move(snapshot.manifest);
    manifest.checksum = crypto::hexEncode(crypto::sha256(snapshot.bytes));
    const crypto::Bytes salt = crypto::secureRandom(BackupFile::saltSize);
    const crypto::Bytes nonce = crypto::secureRandom(crypto::AesGcm::nonceSize);
    crypto::Bytes key = deriveKey(passphrase, salt);
    crypto::AesGcm::Tag mac{};
    try {
        mac = crypto::AesGcm::encryptInPlace(key, nonce, snapshot.bytes.data(), snapshot.bytes.size());
    } catch (...) {
        crypto::wipe(key);
        throw;
    }
    crypto::wipe(key);
    BackupFile::write(destination, salt, nonce, mac, snapshot.bytes, manifest);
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
    bool authentic = false;
    try {
        authentic = crypto::AesGcm::decryptInPlace(key, contents.nonce, contents.mac, contents.ciphertext.data(),
                                                   contents.ciphertext.size());
    } catch (...) {
        crypto::wipe(key);
        throw;
    }
    crypto::wipe(key);
    if (!authentic) {
        throw StateError(authenticationFailed);
    }
    crypto::Bytes& plain = contents.ciphertext;
    const BackupManifest manifest = manifestFromJson(contents.manifest);
    if (crypto::hexEncode(crypto::sha256(plain)) != manifest.checksum) {
        crypto::wipe(plain);
        throw StateError(checksumMismatch);
    }
    try {
        RestoredBackup restored(makePrivateTempDirectory(RestoredBackup::folderPrefix), manifest);
        DurableFile file(restored.file());
        file.write(plain.data(), plain.size());
        file.commit();
        crypto::wipe(plain);
        return restored;
    } catch (const std::system_error& e) {
        crypto::wipe(plain);
        throw StateError("Could not write the temporary restore file: " + e.code().message() + ".");
    }
}

BackupValidationResult BackupService::validateDatabaseFile(const std::filesystem::path& file,
                                                           const BackupManifest& manifest) {
    BackupValidationResult result;
    result.manifest = manifest;
    try {
        // Read-write although nothing is written: a file in WAL mode cannot be opened read-only
        // before its shared-memory file exists. The file is a private copy.
        SQLite::Database db(pathToUtf8(file), SQLite::OPEN_READWRITE);
        // The checks visit every page, many of them again and again for the indexes: read in
        // place from the mapped file they cost far less than copied through a small page cache.
        db.exec("PRAGMA mmap_size = " + std::to_string(std::int64_t{1} << 40));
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
    try {
        manifest.checksum = crypto::hexEncode(crypto::sha256(readWholeFile(restored.file())));
    } catch (const std::system_error& e) {
        throw StateError("Could not read " + lastPathComponent(source) + ": " + e.code().message() + ".");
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
