#include "backup_controller.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/backup/backup_service.h"
#include "core/db/app_database.h"
#include "core/util/durable_file.h"
#include "core/util/errors.h"
#include "core/util/output_file.h"

#include <QFutureWatcher>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

namespace tallymed {

namespace {

// What a worker hands back: QFuture needs a copyable value, and exceptions other than
// QException do not cross it as themselves.
template <class T> struct Outcome {
    std::exception_ptr error;
    std::shared_ptr<T> value;
};

} // namespace

BackupController::BackupController(AppState& state, AppDatabase& database, QObject* parent)
    : QObject(parent), m_state(state), m_database(database) {}

template <class Result> void BackupController::refuse(std::exception_ptr error, Completion<Result> done) {
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done), error] {
            if (done) {
                done(error, std::nullopt);
            }
        },
        Qt::QueuedConnection);
}

template <class Work, class Finish, class Result>
void BackupController::continueInBackground(Work work, Finish finish, Completion<Result> done) {
    using Value = std::invoke_result_t<Work&>;
    auto future = QtConcurrent::run([work = std::move(work)]() mutable -> Outcome<Value> {
        try {
            return Outcome<Value>{nullptr, std::make_shared<Value>(work())};
        } catch (...) {
            return Outcome<Value>{std::current_exception(), nullptr};
        }
    });
    auto* watcher = new QFutureWatcher<Outcome<Value>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, finish = std::move(finish), done = std::move(done)]() mutable {
                Outcome<Value> outcome = watcher->result();
                watcher->deleteLater();
                std::exception_ptr error = outcome.error;
                std::optional<Result> result;
                if (!error) {
                    try {
                        result.emplace(finish(std::move(*outcome.value)));
                    } catch (...) {
                        error = std::current_exception();
                    }
                }
                // Whatever the worker held (a decrypted temporary database) goes now, before the
                // screens hear about the outcome.
                outcome.value.reset();
                if (error) {
                    m_state.m_runner.fail(error);
                } else {
                    m_state.m_runner.end();
                }
                if (done) {
                    done(error, std::move(result));
                }
            });
    watcher->setFuture(future);
}

void BackupController::createBackup(const std::filesystem::path& destination, const std::string& passphrase,
                                    Completion<BackupManifest> done) {
    Pharmacy pharmacy;
    std::string userId;
    try {
        pharmacy = m_state.m_runner.requirePharmacy();
        userId = m_state.m_runner.requireUser().id;
        m_state.m_runner.requirePermission(AppPermission::backupCreate);
    } catch (...) {
        refuse(std::current_exception(), std::move(done));
        return;
    }
    m_state.m_runner.begin();
    BackupService::Snapshot snapshot;
    try {
        // Refused before the database is read, not after the slow encryption.
        refuseDatabaseAsOutput(destination);
        snapshot = BackupService(m_database).takeSnapshot(passphrase, pharmacy);
    } catch (...) {
        const auto error = std::current_exception();
        m_state.m_runner.fail(error);
        refuse(error, std::move(done));
        return;
    }
    continueInBackground(
        [snapshot = std::move(snapshot), destination, passphrase]() mutable {
            return BackupService::writeBackup(std::move(snapshot), destination, passphrase);
        },
        [this, destination, userId, pharmacyId = pharmacy.id](BackupManifest manifest) {
            BackupService(m_database).recordBackupCreated(userId, destination, pharmacyId);
            return manifest;
        },
        std::move(done));
}

void BackupController::testRestoreBackup(const std::filesystem::path& backupPath, const std::string& passphrase,
                                         Completion<BackupValidationResult> done) {
    std::string pharmacyId;
    std::string userId;
    try {
        pharmacyId = m_state.m_runner.requirePharmacy().id;
        userId = m_state.m_runner.requireUser().id;
        m_state.m_runner.requirePermission(AppPermission::backupTestRestore);
    } catch (...) {
        refuse(std::current_exception(), std::move(done));
        return;
    }
    m_state.m_runner.begin();
    continueInBackground(
        // The temporary database is removed on the worker as soon as it has been checked.
        [backupPath, passphrase] { return BackupService::checkBackup(backupPath, passphrase).result; },
        [this, userId, pharmacyId](BackupValidationResult result) {
            m_database.recordAuditEvent(userId, "Tested backup restore", "backup.test_restore", pharmacyId);
            return result;
        },
        std::move(done));
}

void BackupController::restoreBackup(const std::filesystem::path& backupPath, const std::string& passphrase,
                                     Completion<RestoreOutcome> done) {
    try {
        m_state.m_runner.requireUser();
        m_state.m_runner.requirePermission(AppPermission::backupRestore);
    } catch (...) {
        refuse(std::current_exception(), std::move(done));
        return;
    }
    m_state.m_runner.begin();
    continueInBackground([backupPath, passphrase] { return BackupService::checkBackup(backupPath, passphrase); },
                         [this, backupPath](BackupService::CheckedBackup checked) {
                             // The check of the file being replaced must not judge the restored one.
                             m_state.m_foreignKeyCheck.cancel();
                             // A failure before the swap has put everything back: the session
                             // stays as it is. One after it leaves the restored file live, so the
                             // session follows it all the same and the failure is reported.
                             std::exception_ptr afterSwap;
                             RestoreOutcome outcome;
                             try {
                                 outcome = BackupService(m_database).replaceLiveDatabase(std::move(checked), backupPath);
                             } catch (const RestoredWithFailure& partial) {
                                 afterSwap = std::current_exception();
                                 outcome = partial.outcome();
                             }
                             // The restored database brings its own users, settings and device
                             // code; whoever was signed in has to sign in again, and nothing of
                             // the replaced workspace stays loaded.
                             m_state.signOut();
                             try {
                                 m_state.loadSetupState(AppState::LoadSetupOptions{.preserveSignedInUser = false});
                             } catch (const std::exception& e) {
                                 if (!afterSwap) {
                                     afterSwap = std::make_exception_ptr(StateError(
                                         "Backup restored, but it could not be loaded (" + std::string(e.what()) +
                                         "). The replaced database is kept as " +
                                         pathToUtf8(outcome.replacedDatabase.filename()) + "."));
                                 }
                             }
                             if (afterSwap) {
                                 std::rethrow_exception(afterSwap);
                             }
                             return outcome;
                         },
                         std::move(done));
}

} // namespace tallymed
