#include "cloud_sync_controller.h"

#include "cloud_backend_error.h"
#include "cloud_pharmacy_selection_required.h"
#include "cloud_sync_exception.h"
#include "cloud_workspace_replacement_required.h"

#include "core/auth/permissions.h"
#include "core/db/settings_keys.h"
#include "core/util/durable_file.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <QMetaObject>

#include <charconv>
#include <stdexcept>

namespace tallymed {

namespace {

const char* const waitingForInternet =
    "Waiting for internet. Local changes will sync automatically when this workstation is online.";
const char* const couldNotComplete = "Cloud sync could not complete from this workstation.";
const char* const conflictMarker = "Cloud snapshot conflict";
const char* const notAssigned = "This account is not assigned to a pharmacy.";
const char* const differentPharmacy = "Cloud snapshot is for a different pharmacy.";
const char* const signInAgain = "Sign in again to resume cloud sync.";
const char* const roundDropped = "Cloud sync stopped: this workstation signed out or changed its data file.";

// "cloud_revision" is decimal text; anything else (or nothing) means no revision is known.
std::optional<std::int64_t> parseRevision(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::string trimmed = trim(*text);
    const char* first = trimmed.data();
    const char* last = trimmed.data() + trimmed.size();
    if (first != last && *first == '+') {
        ++first;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

// The backend's times as stored settings (UTC ends in "Z") and as local wall-clock times.
std::string isoText(const QDateTime& t) {
    return t.toString(Qt::ISODateWithMs).toStdString();
}
DateTime localTime(const QDateTime& t) {
    return toLocal(TimePoint{std::chrono::milliseconds{t.toMSecsSinceEpoch()}});
}

// What the controller keeps of a pull: its figures, not the snapshot text.
CloudPullResult withoutBody(CloudPullResult pull) {
    pull.body.clear();
    pull.body.squeeze();
    return pull;
}

// A consistent copy of the live file written beside it (its name, the tag, a random suffix) and
// flushed to the disk, so that a workspace about to be replaced can still be opened.
std::filesystem::path keepCopyBeside(AppDatabase& db, const std::string& tag) {
    const std::vector<std::uint8_t> bytes = db.backupSnapshot();
    DurableFile copy(uniqueSiblingPath(std::filesystem::absolute(pathFromUtf8(db.databaseFilePath())), tag));
    copy.write(bytes.data(), bytes.size());
    copy.commit();
    return copy.path();
}

// Runs `step` after a call ended (storing the session pair it ended with, which must happen
// whether the call went through or not: refresh tokens rotate). The call's own failure, when
// there is one, is the one reported.
std::exception_ptr keepingFirstError(std::exception_ptr error, const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        if (!error) {
            error = std::current_exception();
        }
    }
    return error;
}

bool mentionsConflict(const char* text) {
    return std::string_view(text).find(conflictMarker) != std::string_view::npos;
}

} // namespace

CloudSyncController::CloudSyncController(ControllerContext context, CloudConfig config)
    : m_ctx(context), m_config(std::move(config)),
      m_service(std::make_unique<CloudSyncService>(m_config, context.clock.get())),
      m_timer(std::make_unique<QtSyncTimer>()) {
    m_service->onSessionChanged([this] {
        // Stored now, not when the round ends: a reload in between (a sale marks the file
        // changed) must find the new pair, never the spent one. A join stores its own pair once
        // the workspace is in.
        if (m_joining) {
            return;
        }
        try {
            persistSessionTokens();
        } catch (...) {
        }
    });
}

CloudSyncController::~CloudSyncController() = default;

bool CloudSyncController::accountLinked() const {
    return !isBlank(m_accessToken);
}

bool CloudSyncController::syncReady() const {
    return m_config.isConfigured() && accountLinked();
}

void CloudSyncController::useTimer(std::unique_ptr<SyncTimer> timer) {
    m_timer->stop();
    m_timer = std::move(timer);
}

void CloudSyncController::post(std::function<void()> work) {
    QMetaObject::invokeMethod(m_service.get(), std::move(work), Qt::QueuedConnection);
}

void CloudSyncController::notify() {
    m_ctx.host.notifyChanged();
}

void CloudSyncController::loadSettings() {
    AppDatabase& db = m_ctx.database;
    const std::string previousAccess = m_accessToken;
    const std::string previousRefresh = m_refreshToken;
    m_accessToken = trim(db.getSetting(SettingKey::cloudAccessToken).value_or(std::string()));
    m_refreshToken = db.getSetting(SettingKey::cloudRefreshToken).value_or(std::string());
    m_userId = db.getSetting(SettingKey::cloudUserId);
    m_pharmacyId = db.getSetting(SettingKey::cloudPharmacyId);
    m_dirtySince = db.getSetting(SettingKey::cloudDirtySince);
    m_lastPushedAt = db.getSetting(SettingKey::cloudLastPushedAt);
    m_lastPulledAt = db.getSetting(SettingKey::cloudLastPulledAt);
    m_revision = parseRevision(db.getSetting(SettingKey::cloudRevision));
    // The client may hold a newer pair than the file (a refresh on its way): the stored pair only
    // goes to it when the file's changed (a sign-in, a restore) or it was never handed one.
    if (!m_tokensHandedOver || m_accessToken != previousAccess || m_refreshToken != previousRefresh) {
        m_service->useSessionTokens(m_accessToken, m_refreshToken);
        m_tokensHandedOver = true;
    }
}

void CloudSyncController::markDirty() {
    m_ctx.database.markCloudDirty();
    ++m_changeCount;
    if (m_pushesInFlight > 0 && !m_changedDuringPush) {
        m_changedDuringPush = formatTimestamp(m_ctx.clock.get().now());
    }
    loadSettings();
    scheduleSync(syncDelay);
}

void CloudSyncController::scheduleSync(std::chrono::milliseconds delay) {
    cancelSync();
    const bool somethingToSync = m_dirtySince.has_value() || m_revision.has_value();
    if (!m_ctx.session.isReady || !m_ctx.session.workspaceOpen() || !syncReady() || !somethingToSync) {
        return;
    }
    m_timer->start(delay, [this] { syncIfNeeded({}); });
}

void CloudSyncController::cancelSync() {
    m_timer->stop();
}

void CloudSyncController::setStatus(CloudConnectionState state, std::string message,
                                    std::optional<DateTime> checkedAt) {
    // Every status written here keeps the schema version the last health check reported.
    m_status = CloudStatus{state, std::move(message), m_config.projectRef, m_status.schemaVersion, checkedAt};
}

// ---- Texts ----

bool CloudSyncController::isCloudConflict(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudSyncException& e) {
        return e.code() == "cloud_conflict" || e.statusCode() == 409 || mentionsConflict(e.what());
    } catch (const CloudBackendError& e) {
        return e.statusCode() == 409 || mentionsConflict(e.what());
    } catch (const std::exception& e) {
        return mentionsConflict(e.what());
    } catch (...) {
        return false;
    }
}

std::string CloudSyncController::friendlyCloudError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudSyncException& e) {
        return e.what();
    } catch (const CloudBackendError& e) {
        if (e.code() == CloudSyncService::refreshRefusedCode) {
            return signInAgain;
        }
    } catch (...) {
    }
    if (isCloudConflict(error)) {
        return CloudSyncException::conflictMessage;
    }
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        if (e.isUserFacing()) {
            return e.what();
        }
    } catch (...) {
    }
    return couldNotComplete;
}

std::string CloudSyncController::joinFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudBackendError& e) {
        // The account service refuses a wrong password or an unknown, unconfirmed or throttled
        // account with these statuses and a sentence meant for the person signing in; 401, 403
        // and 404 come from the table reads and carry technical text.
        const int status = e.statusCode();
        if ((status == 400 || status == 422 || status == 429) && !trim(e.what()).empty()) {
            return e.what();
        }
    } catch (...) {
    }
    return friendlyCloudError(error);
}

// ---- Session tokens ----

void CloudSyncController::persistSessionTokens() {
    const std::string access = trim(m_service->currentAccessToken());
    const std::string user = trim(m_userId.value_or(""));
    const std::string pharmacy = trim(m_pharmacyId ? *m_pharmacyId : m_ctx.runner.requirePharmacyId());
    if (access.empty() || user.empty() || pharmacy.empty()) {
        return;
    }
    m_ctx.database.saveCloudAccountSession(access, pharmacy, m_service->currentRefreshToken(), user);
    loadSettings();
}

// ---- Health ----

void CloudSyncController::refreshStatus(std::function<void()> done) {
    m_status = CloudStatus{CloudConnectionState::checking, "Checking cloud connection...", std::nullopt,
                           m_status.schemaVersion, std::nullopt};
    notify();
    m_service->checkStatus([this, done = std::move(done)](CloudStatus status) {
        m_status = std::move(status);
        notify();
        if (done) {
            done();
        }
    });
}

// ---- Push, pull, merge ----

std::exception_ptr CloudSyncController::droppedError() {
    return std::make_exception_ptr(StateError(roundDropped));
}

void CloudSyncController::push(const std::string& pharmacyId, Completion<CloudPushResult> done) {
    const auto base = m_revision;
    const std::string deviceCode = m_ctx.session.deviceCode;
    const std::uint64_t epoch = m_epoch;
    AppDatabase& db = m_ctx.database;
    try {
        m_service->pushSnapshot(
            [&](const std::function<void(std::string_view)>& sink) {
                db.writeCloudSnapshot(sink, base, deviceCode, pharmacyId, platform);
            },
            [this, done, epoch](std::exception_ptr error, CloudPushResult result) {
                // Signed out, restored or joined meanwhile: the answer belongs to a file or a person
                // that is no longer here. A push the cloud kept costs one merge on the next round.
                if (epoch != m_epoch) {
                    done(droppedError(), std::nullopt);
                    return;
                }
                std::optional<std::string> changedMeanwhile;
                if (--m_pushesInFlight == 0) {
                    changedMeanwhile = std::exchange(m_changedDuringPush, std::nullopt);
                }
                // Refresh tokens rotate, the old one is spent: the pair the call ended with is kept
                // whether the push itself went through or not.
                error = keepingFirstError(error, [this] { persistSessionTokens(); });
                if (!error) {
                    try {
                        m_lastPush = result;
                        m_ctx.database.markCloudPushed(isoText(result.syncedAt), result.revision, changedMeanwhile);
                        loadSettings();
                        setStatus(result.ok ? CloudConnectionState::connected : CloudConnectionState::unavailable,
                                  result.message, localTime(result.syncedAt));
                        scheduleSync(syncDelay);
                    } catch (...) {
                        error = std::current_exception();
                    }
                }
                done(error, error ? std::nullopt : std::optional(std::move(result)));
            });
        ++m_pushesInFlight;
    } catch (...) {
        // The snapshot could not be written: nothing was sent.
        post([done, error = std::current_exception()] { done(error, std::nullopt); });
    }
}

void CloudSyncController::pull(const std::string& pharmacyId, bool onlyIfNewer, Completion<CloudPullResult> done) {
    const std::uint64_t epoch = m_epoch;
    m_service->pullSnapshot(pharmacyId, [this, pharmacyId, onlyIfNewer, epoch, done](std::exception_ptr error,
                                                                                   CloudPullResult result) {
        if (epoch != m_epoch) {
            done(droppedError(), std::nullopt);
            return;
        }
        error = keepingFirstError(error, [this] { persistSessionTokens(); });
        if (error) {
            done(error, std::nullopt);
            return;
        }
        try {
            if (result.pharmacyId != pharmacyId) {
                throw StateError(differentPharmacy);
            }
            const bool newer = m_revision.value_or(0) < result.revision;
            const auto state = result.ok ? CloudConnectionState::connected : CloudConnectionState::unavailable;
            if (m_dirtySince && (!onlyIfNewer || newer)) {
                // Work not yet pushed stays: the cloud's records are merged in and the workstation
                // stays changed, so the next push carries both.
                m_ctx.database.mergeCloudAppendOnlySnapshotText(result.text());
                m_lastPull = withoutBody(result);
                m_ctx.database.markCloudMerged(isoText(result.pulledAt), result.revision);
                reloadAfterPull();
                setStatus(state, result.message, localTime(result.pulledAt));
            } else if (!onlyIfNewer || newer) {
                m_ctx.database.importCloudSnapshotText(result.text());
                m_lastPull = withoutBody(result);
                m_ctx.database.markCloudPulled(isoText(result.pulledAt), result.revision);
                reloadAfterPull();
                setStatus(state, result.message, localTime(result.pulledAt));
            } else {
                m_lastPull = withoutBody(result);
                if (!m_dirtySince) {
                    setStatus(state, "Cloud snapshot is already current on this workstation.",
                              localTime(result.pulledAt));
                }
            }
            scheduleSync(syncDelay);
        } catch (...) {
            done(std::current_exception(), std::nullopt);
            return;
        }
        done(nullptr, withoutBody(std::move(result)));
    });
}

void CloudSyncController::reloadAfterPull() {
    // A pull never signs anyone in: nobody stays nobody, and a user the cloud removed or
    // deactivated is signed out (loadUserById reads active users only).
    const bool wasSignedIn = m_ctx.session.currentUser.has_value();
    m_ctx.host.loadSetupState(WorkspaceHost::SetupReload{.preserveSignedInUser = true, .signInFirstUser = false});
    if (wasSignedIn && !m_ctx.session.currentUser) {
        cancelSync();
    }
}

void CloudSyncController::mergeAndRetryPush(const std::string& pharmacyId, Done done) {
    const std::uint64_t epoch = m_epoch;
    m_service->pullSnapshot(pharmacyId, [this, pharmacyId, epoch, done](std::exception_ptr error,
                                                                        CloudPullResult pulled) {
        if (epoch != m_epoch) {
            done(droppedError());
            return;
        }
        error = keepingFirstError(error, [this] { persistSessionTokens(); });
        if (error) {
            done(error);
            return;
        }
        std::int64_t merged = 0;
        try {
            if (pulled.pharmacyId != pharmacyId) {
                throw StateError(differentPharmacy);
            }
            // Nothing new to merge is no failure: the push was refused because the cloud moved on
            // (another register, or this one's own push whose answer was lost), and pushing again on
            // the pulled revision is what gets this register's work there.
            merged = m_ctx.database.mergeCloudAppendOnlySnapshotText(pulled.text());
            m_lastPull = withoutBody(pulled);
            m_lastAutoMergeCount = merged;
            m_lastAutoMergeAt = localTime(pulled.pulledAt);
            m_ctx.database.markCloudMerged(isoText(pulled.pulledAt), pulled.revision);
            if (merged > 0) {
                // The merged records show at once, whatever the push below does.
                reloadAfterPull();
            } else {
                loadSettings();
            }
        } catch (...) {
            done(std::current_exception());
            return;
        }
        push(pharmacyId, [this, merged, done](std::exception_ptr pushError, std::optional<CloudPushResult>) {
            if (!pushError && merged > 0) {
                setStatus(CloudConnectionState::connected,
                          "Cloud conflict resolved automatically: " + std::to_string(merged) + " remote record" +
                              (merged == 1 ? "" : "s") + " merged and pushed.",
                          localNow(m_ctx.clock.get()));
            }
            done(pushError);
        });
    });
}

// ---- Manual push and pull ----

// A manual push or pull: the signed-in user's rights checked first, the busy state around it, and
// any timed sync waiting for its turn cancelled, since this one replaces it.
template <class T, class Start> void CloudSyncController::runManual(Completion<T> done, Start start) {
    std::string pharmacyId;
    try {
        pharmacyId = m_ctx.runner.requirePharmacyId();
        m_ctx.runner.requirePermission(AppPermission::settingsView);
    } catch (...) {
        post([done, error = std::current_exception()] { done(error, std::nullopt); });
        return;
    }
    m_ctx.runner.begin();
    cancelSync();
    auto run = [this, pharmacyId, done, start] {
        cancelSync();
        start(pharmacyId, [this, done](std::exception_ptr error, std::optional<T> result) {
            error ? m_ctx.runner.fail(error) : m_ctx.runner.end();
            done(error, std::move(result));
        });
    };
    // An automatic round already on its way finishes first: two rounds at once would each push
    // or import over what the other just wrote.
    if (m_syncing) {
        m_afterRound.push_back(WaitingManual{std::move(run), [this, done] {
                                                 m_ctx.runner.fail(droppedError());
                                                 done(droppedError(), std::nullopt);
                                             }});
        return;
    }
    run();
}

void CloudSyncController::pushSnapshot(Completion<CloudPushResult> done) {
    runManual<CloudPushResult>(
        std::move(done),
        [this](const std::string& pharmacyId, Completion<CloudPushResult> then) { push(pharmacyId, std::move(then)); });
}

void CloudSyncController::pullSnapshot(Completion<CloudPullResult> done) {
    runManual<CloudPullResult>(std::move(done),
                               [this](const std::string& pharmacyId, Completion<CloudPullResult> then) {
                                   pull(pharmacyId, false, std::move(then));
                               });
}

// ---- Automatic sync ----

void CloudSyncController::syncIfNeeded(SyncDone done) {
    const auto refuse = [this, &done] {
        post([done] {
            if (done) {
                done(false);
            }
        });
    };
    if (m_syncing || !m_ctx.session.workspaceOpen() || !syncReady()) {
        refuse();
        return;
    }
    if (m_ctx.runner.busy()) {
        scheduleSync(syncDelay);
        refuse();
        return;
    }
    if (!m_dirtySince && !m_revision) {
        refuse();
        return;
    }
    runSync(std::move(done));
}

void CloudSyncController::syncRound(SyncDone done) {
    const Session& s = m_ctx.session;
    if (m_syncing || !s.setupComplete || !s.pharmacy || !syncReady() || (!m_dirtySince && !m_revision)) {
        post([done] {
            if (done) {
                done(false);
            }
        });
        return;
    }
    runSync(std::move(done));
}

void CloudSyncController::runSync(SyncDone done) {
    cancelSync();
    m_syncing = true;
    notify();
    const std::uint64_t epoch = m_epoch;
    // A round cancelled meanwhile (sign-out, restore, join) ends here without a word: its state was
    // reset by the cancel, and a newer round may already be running.
    const auto dropped = [this, epoch, done] {
        if (epoch == m_epoch) {
            return false;
        }
        if (done) {
            done(false);
        }
        return true;
    };
    m_service->hasInternetConnection([this, done, dropped](bool online) {
        if (dropped()) {
            return;
        }
        if (!online) {
            setStatus(CloudConnectionState::unavailable, waitingForInternet, localNow(m_ctx.clock.get()));
            finishSync(false, retryDelay, done);
            return;
        }
        const auto fail = [this, done, dropped](std::exception_ptr error) {
            if (dropped()) {
                return;
            }
            setStatus(CloudConnectionState::unavailable, friendlyCloudError(error), localNow(m_ctx.clock.get()));
            finishSync(false, retryDelay, done);
        };
        if (!m_ctx.session.pharmacy) {
            fail(std::make_exception_ptr(StateError("Complete setup before using Tallymed.")));
            return;
        }
        const std::string pharmacyId = m_ctx.session.pharmacy->id;
        if (!m_dirtySince) {
            pull(pharmacyId, true, [this, done, fail](std::exception_ptr error, std::optional<CloudPullResult>) {
                error ? fail(error) : finishSync(true, syncDelay, done);
            });
            return;
        }
        push(pharmacyId, [this, pharmacyId, done, fail, dropped](std::exception_ptr error,
                                                                 std::optional<CloudPushResult>) {
            if (dropped()) {
                return;
            }
            if (!error) {
                finishSync(true, syncDelay, done);
            } else if (isCloudConflict(error)) {
                mergeAndRetryPush(pharmacyId, [this, done, fail](std::exception_ptr mergeError) {
                    mergeError ? fail(mergeError) : finishSync(true, syncDelay, done);
                });
            } else {
                fail(error);
            }
        });
    });
}

void CloudSyncController::finishSync(bool ok, std::chrono::milliseconds delay, const SyncDone& done) {
    m_syncing = false;
    scheduleSync(delay);
    notify();
    if (done) {
        done(ok);
    }
    runWaitingManual();
}

void CloudSyncController::runWaitingManual() {
    auto waiting = std::exchange(m_afterRound, {});
    for (auto& manual : waiting) {
        manual.run();
    }
}

void CloudSyncController::cancelRounds() {
    cancelSync();
    ++m_epoch;
    m_syncing = false;
    m_pushesInFlight = 0;
    m_changedDuringPush.reset();
    // A manual push or pull that waited for the round belongs to the moment that just ended.
    auto waiting = std::exchange(m_afterRound, {});
    for (auto& manual : waiting) {
        manual.drop();
    }
}

// ---- Joining a cloud workspace ----

namespace {

CloudPharmacyMembership selectMembership(const CloudAccountSession& session, const std::optional<std::string>& chosen) {
    if (session.memberships.empty()) {
        throw StateError(notAssigned);
    }
    if (!chosen) {
        if (session.memberships.size() == 1) {
            return session.memberships.front();
        }
        throw CloudPharmacySelectionRequired(session);
    }
    if (auto membership = session.membershipFor(*chosen)) {
        return *membership;
    }
    throw StateError("Selected pharmacy is not assigned to this account.");
}

} // namespace

void CloudSyncController::join(const JoinRequest& request, Completion<CloudPullResult> done) {
    // Whatever a round still has on its way belongs to the workspace this join may replace.
    cancelRounds();
    m_service->signInWithPassword(
        request.email, request.password, [this, request, done](std::exception_ptr error, CloudAccountSession session) {
            if (!error) {
                try {
                    importSession(session, selectMembership(session, request.selectedPharmacyId), request, done);
                    return;
                } catch (...) {
                    error = std::current_exception();
                }
            }
            // The sign-in left its tokens in the client: the linked account's own come back.
            try {
                loadSettings();
            } catch (...) {
            }
            m_ctx.runner.fail(error, joinFailureText(error));
            done(error, std::nullopt);
        });
}

void CloudSyncController::importSession(const CloudAccountSession& session, const CloudPharmacyMembership& membership,
                                        const JoinRequest& request, Completion<CloudPullResult> done) {
    const auto local = m_ctx.session.pharmacy ? m_ctx.session.pharmacy : m_ctx.database.loadPharmacy();
    if (local && local->id != membership.pharmacyId && !request.replaceLocalWorkspace) {
        throw CloudWorkspaceReplacementRequired(local->name, membership.pharmacyId, membership.name);
    }
    // In memory only until the import has gone through.
    m_accessToken = trim(session.accessToken);
    m_refreshToken = session.refreshToken;
    m_userId = session.userId;
    m_pharmacyId = membership.pharmacyId;
    m_service->useSessionTokens(session.accessToken, session.refreshToken);
    m_joining = true;
    m_service->pullSnapshot(membership.pharmacyId, [this, session, membership, request, done](std::exception_ptr error,
                                                                                              CloudPullResult pulled) {
        m_joining = false;
        if (!error) {
            try {
                if (pulled.pharmacyId != membership.pharmacyId) {
                    throw StateError("Cloud snapshot returned a different pharmacy than the selected workspace.");
                }
                AppDatabase& db = m_ctx.database;
                const auto here = db.loadPharmacy();
                // Work of this pharmacy not yet pushed is merged with the cloud's, never replaced.
                const bool keepLocalWork = here && here->id == membership.pharmacyId &&
                                           db.getSetting(SettingKey::cloudDirtySince).has_value();
                std::string message = pulled.message;
                if (keepLocalWork) {
                    db.mergeCloudAppendOnlySnapshotText(pulled.text());
                } else {
                    if (here && here->id != membership.pharmacyId) {
                        // Another pharmacy's workspace replaces this one: what was here stays
                        // readable in a copy beside the database.
                        m_replacedWorkspaceCopy = keepCopyBeside(db, "replaced");
                        message += " The replaced workspace was kept in " + pathToUtf8(*m_replacedWorkspaceCopy) + ".";
                    }
                    db.importCloudSnapshotText(pulled.text());
                }
                // The pull may have rotated the session: the pair it ended with is the one kept.
                db.saveCloudAccountSession(m_service->currentAccessToken(), membership.pharmacyId,
                                           m_service->currentRefreshToken(), session.userId);
                db.cacheCloudUser(session.email, session.displayName, request.password, membership.pharmacyId,
                                  membership.role, session.userId);
                if (!keepLocalWork || !db.isSetupComplete()) {
                    db.markSetupCompleteFromCloud();
                }
                if (request.deviceCode) {
                    db.saveLocalDeviceCode(*request.deviceCode);
                }
                if (keepLocalWork) {
                    db.markCloudMerged(isoText(pulled.pulledAt), pulled.revision);
                } else {
                    db.markCloudPulled(isoText(pulled.pulledAt), pulled.revision);
                }
                m_lastPull = withoutBody(pulled);
                setStatus(pulled.ok ? CloudConnectionState::connected : CloudConnectionState::unavailable,
                          message, localTime(pulled.pulledAt));
                m_ctx.host.loadSetupState(
                    WorkspaceHost::SetupReload{.preserveSignedInUser = false, .signInFirstUser = false});
                m_ctx.session.currentUser = db.loadUserById(session.userId);
                m_ctx.host.refreshWorkspace();
                scheduleSync(syncDelay);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) {
            // Whatever was taken into memory goes back to what the file holds.
            try {
                loadSettings();
            } catch (...) {
            }
            m_ctx.runner.fail(error, joinFailureText(error));
            done(error, std::nullopt);
            return;
        }
        m_ctx.runner.end();
        done(nullptr, withoutBody(std::move(pulled)));
    });
}

void CloudSyncController::refreshSessionAfterLocalSignIn(const std::string& email, const std::string& password) {
    if (!m_ctx.session.pharmacy) {
        return;
    }
    const std::string pharmacyId = m_ctx.session.pharmacy->id;
    m_service->signInWithPassword(
        email, password, [this, pharmacyId](std::exception_ptr error, CloudAccountSession session) {
            const DateTime now = localNow(m_ctx.clock.get());
            if (!error) {
                try {
                    const auto membership = session.membershipFor(pharmacyId);
                    if (!membership) {
                        // The tokens of an account of another pharmacy are not kept.
                        loadSettings();
                        setStatus(CloudConnectionState::unavailable,
                                  "Cloud account is not assigned to this local pharmacy.", now);
                        notify();
                        return;
                    }
                    m_ctx.database.saveCloudAccountSession(m_service->currentAccessToken(), membership->pharmacyId,
                                                           m_service->currentRefreshToken(), session.userId);
                    loadSettings();
                    setStatus(CloudConnectionState::connected, "Cloud account session refreshed.", now);
                    scheduleSync(syncDelay);
                    notify();
                    return;
                } catch (...) {
                    error = std::current_exception();
                }
            }
            try {
                loadSettings();
            } catch (...) {
            }
            setStatus(CloudConnectionState::unavailable,
                      "Signed in locally. Cloud session could not be refreshed: " + friendlyCloudError(error), now);
            notify();
        });
}

} // namespace tallymed
