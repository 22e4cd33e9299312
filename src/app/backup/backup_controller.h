#pragma once

// <QObject> before the core headers: moc cannot read <compare> unless Qt's headers came first.
#include <QObject>

#include "core/backup/backup_manifest.h"
#include "core/backup/backup_service.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tallymed {

class AppDatabase;
class AppState;

// The three backup operations of the controller. Guards run first, in the listed order, and a
// guard failure reaches the completion without touching the busy flag or the last error. Then,
// inside the controller's busy wrapper, the store steps run on the UI thread and the key
// derivation and cipher work on a worker thread (QtConcurrent), so the window keeps drawing while
// a large database is encrypted; the result comes back on the UI thread. The store's connection
// is only ever used from the UI thread. None of them marks the cloud copy dirty.
//
// Each completion is called exactly once, from the event loop after the call has returned, with a
// null error and the result, or with the failure and no result (see AppState's "Async style").
class BackupController : public QObject {
    Q_OBJECT

public:
    template <class T> using Completion = std::function<void(std::exception_ptr error, std::optional<T> result)>;

    BackupController(AppState& state, AppDatabase& database, QObject* parent = nullptr);

    // Guards: a pharmacy; a signed-in user; "backup.create".
    void createBackup(const std::filesystem::path& destination, const std::string& passphrase,
                      Completion<BackupManifest> done);
    // Guards: a pharmacy; a signed-in user; "backup.testRestore". Writes "backup.test_restore"
    // whether or not the backup passed validation.
    void testRestoreBackup(const std::filesystem::path& backupPath, const std::string& passphrase,
                           Completion<BackupValidationResult> done);
    // Guards: a signed-in user; "backup.restore". Afterwards the setup state is reloaded from the
    // restored database and nobody is signed in; the outcome names where the replaced one is kept.
    void restoreBackup(const std::filesystem::path& backupPath, const std::string& passphrase,
                       Completion<RestoreOutcome> done);

private:
    // Runs `work` on a worker thread, then `finish` with its result on this thread, then ends the
    // wrapper (already begun) and calls `done`.
    template <class Work, class Finish, class Result>
    void continueInBackground(Work work, Finish finish, Completion<Result> done);
    template <class Result> void refuse(std::exception_ptr error, Completion<Result> done);

    AppState& m_state;
    AppDatabase& m_database;
};

} // namespace tallymed
