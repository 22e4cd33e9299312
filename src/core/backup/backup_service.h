#pragma once

#include "../crypto/crypto.h"
#include "../models/entities.h"
#include "backup_manifest.h"
#include "restored_backup.h"
#include "../util/errors.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace SQLite {
class Database;
}

namespace tallymed {

class AppDatabase;

// What a restore did: the validation of the backup it put in place, and where the database it
// replaced was kept.
struct RestoreOutcome {
    BackupValidationResult result;
    std::filesystem::path replacedDatabase;
};

// A restore whose swap went through but whose later step failed (the audit event on a full
// disk): the restored database is live and the replaced one kept, so the caller must carry on
// as after a restore (sign out, reload) and still report the message, which says so.
class RestoredWithFailure : public StateError {
public:
    RestoredWithFailure(const std::string& message, RestoreOutcome outcome)
        : StateError(message), m_outcome(std::move(outcome)) {}
    const RestoreOutcome& outcome() const { return m_outcome; }

private:
    RestoreOutcome m_outcome;
};

// Turns the whole local database into one passphrase-encrypted backup file, and such a file back
// into a database: to check it (test restore) or to replace the live database with it (restore).
// Made for one operation with the store; it keeps no state of its own.
//
// Each operation is also offered in steps, so the controller can run the slow middle step (the
// key derivation and the cipher over the whole database) on a worker thread. The steps marked
// "store thread" use the store's one connection and run where the store lives; the static steps
// never touch it and may run on any thread.
//
// Every failure is an exception; the ones a person can act on are StateErrors with the message
// to show. Nothing here ever puts the passphrase or the key in a message.
class BackupService {
public:
    static constexpr std::size_t minimumPassphraseLength = 8;

    explicit BackupService(AppDatabase& database);

    // Writes a backup of the open database to `destination` and records "backup.create" for the
    // user. Throws, in this order: the passphrase rule; "Backups require a file-based local
    // database."; the store's integrity failures; a write failure (the file at `destination`,
    // if any, is then left as it was).
    BackupManifest createBackup(const AppUser& user, const std::filesystem::path& destination,
                                const std::string& passphrase, const Pharmacy& pharmacy);
    // Decrypts and validates a backup without touching the live database. A backup that fails
    // validation is returned, not thrown. No temporary file remains afterwards.
    BackupValidationResult testRestore(const std::filesystem::path& backupPath, const std::string& passphrase);
    // As `testRestore`, then replaces the live database with the backup's and records
    // "backup.restore" on the restored pharmacy (no actor). Throws "Backup did not pass restore
    // validation." without touching the live database for a backup that fails validation.
    BackupValidationResult restore(const std::filesystem::path& backupPath, const std::string& passphrase);

    // ---- The same work in steps ----

    // The database to back up and its manifest, before encryption.
    struct Snapshot {
        // A read transaction of its own on the live file: the database as of one moment, checked
        // and copied on the worker while the register goes on selling.
        std::shared_ptr<SQLite::Database> database;
        // Or the bytes of a database already in memory, written as they are (no checks).
        crypto::Bytes bytes;
        BackupManifest manifest;
    };
    // A decrypted backup and what its validation found.
    struct CheckedBackup {
        RestoredBackup restored;
        BackupValidationResult result;
    };

    // Store thread: the passphrase rule, a read transaction on the database as of now and the
    // manifest for `pharmacy` (its checksum is filled in by `writeBackup`, off this thread). Cheap
    // at any size: the checks and the copy are the worker's.
    Snapshot takeSnapshot(const std::string& passphrase, const Pharmacy& pharmacy);
    // Any thread: runs the store's integrity checks on the snapshot (their failures stop it before
    // any file is made), copies it into a private temporary folder and streams that copy through
    // the checksum, the cipher and Base64 into the file; returns the manifest written. Memory
    // stays within a few slices whatever the size of the database.
    static BackupManifest writeBackup(Snapshot snapshot, const std::filesystem::path& destination,
                                      const std::string& passphrase);
    // Store thread: the "backup.create" audit event.
    void recordBackupCreated(const std::optional<std::string>& actorId, const std::filesystem::path& destination,
                             const std::string& pharmacyId);
    // Any thread: decrypts to a temporary database and validates it. A plain database file (such
    // as the copy a restore keeps of the database it replaced) is taken as it is, copied to the
    // temporary folder with no passphrase needed, so a restore can be undone.
    static CheckedBackup checkBackup(const std::filesystem::path& backupPath, const std::string& passphrase);
    // Store thread: refuses a backup that did not pass, keeps a copy of the live database (see
    // `keepLiveDatabase`), replaces the live database with the backup's, records "backup.restore"
    // and removes the temporary file. Until the swap any failure leaves everything as it was (the
    // copy is removed again); a failure once the new file is live is a RestoredWithFailure.
    RestoreOutcome replaceLiveDatabase(CheckedBackup checked, const std::filesystem::path& backupPath);

    // The database a restore replaces stays beside the live file as
    // "tallymed-before-restore-YYYYMMDD-HHMMSS.sqlite" (local time of the restore; "-2" and on
    // after the time when that name is taken), readable by its owner only, so a restore made by
    // mistake can itself be undone by restoring that file. Only the newest
    // `keptReplacedDatabases` such files stay.
    static constexpr const char* replacedDatabasePrefix = "tallymed-before-restore-";
    static constexpr std::size_t keptReplacedDatabases = 3;
    // Store thread: a consistent copy of the live database under the next such name; returns it.
    std::filesystem::path keepLiveDatabase();
    // Removes all but the newest `keptReplacedDatabases` kept copies in `folder`, never `justKept`.
    static void pruneReplacedDatabases(const std::filesystem::path& folder, const std::filesystem::path& justKept);

    // ---- Building blocks ----

    // Throws "Backup passphrase must be at least 8 characters." for a shorter passphrase
    // (counted in characters, not bytes).
    static void requirePassphrase(const std::string& passphrase);
    // PBKDF2-HMAC-SHA-256 of the passphrase's UTF-8 bytes exactly as typed, 180 000 iterations,
    // 32 bytes.
    static crypto::Bytes deriveKey(const std::string& passphrase, const crypto::Bytes& salt);
    // Any thread: reads, authenticates and decrypts a backup, checks it against its manifest and
    // writes it to "restore.sqlite" in a new private temporary folder, a slice at a time. The file
    // is removed again unless the tag and the checksum both matched; only then does anything
    // open it.
    static RestoredBackup decryptToTemporaryDatabase(const std::filesystem::path& backupPath,
                                                     const std::string& passphrase);
    // Whether the file starts as every SQLite database does.
    static bool isDatabaseFile(const std::filesystem::path& file);
    // Any thread: "PRAGMA integrity_check" and "PRAGMA foreign_key_check" on a connection of its
    // own (no schema upgrade); the connection is closed on every path. Throws a StateError when
    // the file is not a readable database.
    static BackupValidationResult validateDatabaseFile(const std::filesystem::path& file,
                                                       const BackupManifest& manifest);

private:
    AppDatabase& m_database;
};

} // namespace tallymed
