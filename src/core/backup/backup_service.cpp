#include "backup_service.h"

#include "../crypto/aes_gcm.h"
#include "../db/app_database.h"
#include "../util/durable_file.h"
#include "../util/errors.h"
#include "../util/text.h"
#include "backup_file.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <system_error>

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

BackupService::CheckedBackup BackupService::checkBackup(const std::filesystem::path& backupPath,
                                                        const std::string& passphrase) {
    RestoredBackup restored = decryptToTemporaryDatabase(backupPath, passphrase);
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
    return replaceLiveDatabase(checkBackup(backupPath, passphrase), backupPath);
}

BackupValidationResult BackupService::replaceLiveDatabase(CheckedBackup checked,
                                                          const std::filesystem::path& backupPath) {
    // `checked` owns the temporary folder: it goes when this returns or throws.
    if (!checked.result.passes()) {
        throw StateError(validationFailed);
    }
    m_database.replaceDatabaseFile(checked.restored.file());
    if (const auto pharmacy = m_database.loadPharmacy()) {
        m_database.recordAuditEvent(std::nullopt, "Restored encrypted backup " + lastPathComponent(backupPath),
                                    "backup.restore", pharmacy->id);
    }
    return checked.result;
}

} // namespace tallymed
