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
const char* const notAcknowledged = "Cloud answer is not a push acknowledgement.";
const char* const joinedMessage = "Cloud workspace joined.";

// Rows per page of the change exchanges, each way.
constexpr std::int64_t changePageRows = 500;

// How many rows of `table` a pull-changes answer carries, counted in its text (a change's
// "table" key is never a row's column, and inside a row's text a quote is escaped).
std::int64_t countChangeRows(std::string_view text, std::string_view table) {
    std::int64_t n = 0;
    constexpr std::string_view key = "\"table\"";
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size())) {
        std::size_t i = at + key.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == ':' || text[i] == '\n' || text[i] == '\t')) {
            ++i;
        }
        if (i < text.size() && text[i] == '"' && text.substr(i + 1, table.size()) == table &&
            text.substr(i + 1 + table.size(), 1) == "\"") {
            ++n;
        }
    }
    return n;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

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
QDateTime clockNow(const Clock& clock) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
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
    m_syncProtocol = db.getSetting(SettingKey::cloudSyncProtocol).value_or(std::string());
    m_changesStarted = db.getSetting(SettingKey::cloudChangesStarted).has_value();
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
    const bool somethingToSync = m_dirtySince.has_value() || m_revision.has_value() || m_changesStarted;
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
        const bool answered = status.state == CloudConnectionState::connected;
        m_status = std::move(status);
        if (answered) {
            try {
                rememberProtocol();
            } catch (...) {
            }
        }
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

// ---- Change exchanges ----

void CloudSyncController::rememberProtocol() {
    const std::string announced = m_service->syncProtocol();
    if (announced.empty() || announced == m_syncProtocol) {
        return;
    }
    m_syncProtocol = announced;
    if (m_ctx.database.isOpen()) {
        m_ctx.database.saveCloudSyncProtocol(announced);
    }
}

void CloudSyncController::checkProtocol(std::function<void()> then) {
    m_service->checkStatus([this, then = std::move(then)](CloudStatus status) {
        // Without an answer the remembered protocol stays, and the exchange's own call fails
        // with its own words if the cloud is really gone.
        if (status.state == CloudConnectionState::connected) {
            m_status.schemaVersion = status.schemaVersion;
            try {
                rememberProtocol();
            } catch (...) {
            }
        }
        then();
    });
}

std::int64_t CloudSyncController::pendingChangeCount() const {
    try {
        return m_ctx.database.isOpen() ? m_ctx.database.pendingChangeCount() : 0;
    } catch (...) {
        return 0;
    }
}

std::int64_t CloudSyncController::lastSequence() const {
    try {
        return m_ctx.database.isOpen() ? m_ctx.database.pulledChangeSeq() : 0;
    } catch (...) {
        return 0;
    }
}

void CloudSyncController::setProgress(std::optional<CloudProgress> progress) {
    if (progress == m_progress) {
        return;
    }
    m_progress = std::move(progress);
    notify();
}

void CloudSyncController::exchangeChanges(const std::string& pharmacyId, bool pushing, bool pulling,
                                          ChangeDone done) {
    const std::uint64_t epoch = m_epoch;
    auto round = std::make_shared<ChangeRound>();
    round->at = clockNow(m_ctx.clock.get());
    const auto finish = [this, done, round](std::exception_ptr error) {
        setProgress(std::nullopt);
        done(error, *round);
    };
    const auto pullHalf = [this, pharmacyId, pulling, epoch, round, finish] {
        if (!pulling) {
            finish(nullptr);
            return;
        }
        std::int64_t from = 0;
        try {
            from = m_ctx.database.pulledChangeSeq();
        } catch (...) {
            post([finish, error = std::current_exception()] { finish(error); });
            return;
        }
        pullChangePages(pharmacyId, epoch, from, round, [this, pharmacyId, round, finish](std::exception_ptr error) {
            if (!error) {
                try {
                    // Rows left staged by an earlier pull (a parent that had not arrived) are
                    // tried again with this one's.
                    if (m_ctx.database.stagedChangeCount() > 0) {
                        round->merged = m_ctx.database.applyStagedChanges(pharmacyId);
                        if (round->merged > 0) {
                            reloadAfterPull();
                        }
                    }
                } catch (...) {
                    error = std::current_exception();
                }
            }
            finish(error);
        });
    };
    if (!pushing) {
        pullHalf();
        return;
    }
    const auto pushHalf = [this, pharmacyId, epoch, round, pullHalf, finish] {
        pushChangePages(pharmacyId, epoch, round, [pullHalf, finish](std::exception_ptr error) {
            if (error) {
                finish(error);
                return;
            }
            pullHalf();
        });
    };
    bool started = false;
    try {
        started = m_ctx.database.changeRecordingStarted();
    } catch (...) {
        post([finish, error = std::current_exception()] { finish(error); });
        return;
    }
    if (started) {
        pushHalf();
        return;
    }
    // The first round: the whole data set is queued once, then travels in pages like any
    // change. The bar shows before the queue is written, which takes a while on a long history.
    setProgress(CloudProgress{0, 0, "Preparing the first upload..."});
    post([this, pharmacyId, epoch, pushHalf, finish] {
        if (epoch != m_epoch) {
            finish(droppedError());
            return;
        }
        try {
            m_ctx.database.startChangeRecording(pharmacyId);
            m_changesStarted = true;
        } catch (...) {
            finish(std::current_exception());
            return;
        }
        pushHalf();
    });
}

void CloudSyncController::pushChangePages(const std::string& pharmacyId, std::uint64_t epoch,
                                          std::shared_ptr<ChangeRound> round,
                                          std::function<void(std::exception_ptr)> done) {
    std::optional<ChangePushPage> page;
    std::int64_t waiting = 0;
    try {
        page = m_ctx.database.nextChangePushPage(pharmacyId, m_ctx.session.deviceCode,
                                                 static_cast<std::size_t>(changePageRows));
        waiting = page ? m_ctx.database.pendingChangeCount() : 0;
    } catch (...) {
        post([done, error = std::current_exception()] { done(error); });
        return;
    }
    if (!page) {
        post([done] { done(nullptr); });
        return;
    }
    // A bar only for more than one page: one sale's push comes and goes unseen.
    if (round->pushed > 0 || waiting > changePageRows) {
        setProgress(CloudProgress{round->pushed, round->pushed + waiting, "Sending changes to the cloud..."});
    }
    const ChangePushPage sent = *page;
    m_service->pushChanges(std::move(page->body), [this, pharmacyId, epoch, round, done, sent](
                                                      std::exception_ptr error, CloudChangePushResult result) {
        if (epoch != m_epoch) {
            done(droppedError());
            return;
        }
        if (!m_joining) {
            error = keepingFirstError(error, [this] { persistSessionTokens(); });
        }
        if (!error && !result.pushId.empty() && result.pushId != sent.pushId) {
            error = std::make_exception_ptr(std::runtime_error(notAcknowledged));
        }
        if (!error) {
            try {
                // The page's rows leave the outbox; a row changed again since it was read sits
                // at a later place and stays.
                m_ctx.database.acknowledgeChangePush(sent);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) {
            // The page and its push id stay: the next round sends the same again.
            done(error);
            return;
        }
        round->pushed += sent.rowCount;
        round->overdraws += result.overdraws;
        round->lastSeq = std::max(round->lastSeq, result.lastSeq);
        round->at = result.syncedAt;
        pushChangePages(pharmacyId, epoch, round, done);
    });
}

void CloudSyncController::pullChangePages(const std::string& pharmacyId, std::uint64_t epoch, std::int64_t from,
                                          std::shared_ptr<ChangeRound> round,
                                          std::function<void(std::exception_ptr)> done) {
    m_service->pullChanges(pharmacyId, from, changePageRows, [this, pharmacyId, epoch, from, round, done](
                                                                  std::exception_ptr error, QByteArray text) {
        if (epoch != m_epoch) {
            done(droppedError());
            return;
        }
        if (!m_joining) {
            error = keepingFirstError(error, [this] { persistSessionTokens(); });
        }
        if (error) {
            done(error);
            return;
        }
        PulledChangePage page;
        const std::string_view answer(text.constData(), static_cast<std::size_t>(text.size()));
        try {
            page = m_ctx.database.stagePulledChanges(answer, pharmacyId);
        } catch (...) {
            done(std::current_exception());
            return;
        }
        round->pulled += page.count;
        round->products += countChangeRows(answer, "products");
        round->sales += countChangeRows(answer, "sales");
        round->lastSeq = std::max(round->lastSeq, page.lastSeq);
        round->at = clockNow(m_ctx.clock.get());
        // A page that says "more" but brings nothing would never end: it ends here.
        const bool more = page.more && page.count > 0 && page.lastSeq > from;
        // A join shows every page; a round only a pull longer than one.
        if (page.count > 0 && (m_joining || more || m_progress)) {
            setProgress(CloudProgress{page.lastSeq, std::max(page.head, page.lastSeq),
                                      m_joining ? "Receiving the cloud workspace..." : "Receiving cloud changes..."});
        }
        if (more) {
            pullChangePages(pharmacyId, epoch, page.lastSeq, round, done);
            return;
        }
        done(nullptr);
    });
}

void CloudSyncController::markChangesSynced(const ChangeRound& round, bool pushed, bool pulled) {
    AppDatabase& db = m_ctx.database;
    const std::string at = isoText(round.at);
    // A sale made while the round was on its way is in the outbox, not yet in the cloud; and
    // before the first full queue (a pull alone) nothing of this file has gone up at all.
    std::optional<std::string> stillChanged;
    if (db.pendingChangeCount() > 0 || !db.changeRecordingStarted()) {
        stillChanged = m_dirtySince.value_or(formatTimestamp(m_ctx.clock.get().now()));
    }
    db.markCloudChangesSynced(pushed ? std::optional(at) : std::nullopt, pulled ? std::optional(at) : std::nullopt,
                              stillChanged);
    loadSettings();
}

namespace {

std::string changeRoundMessage(std::int64_t pushed, std::int64_t merged, std::int64_t overdraws) {
    std::string text;
    if (pushed > 0 && merged > 0) {
        text = "Cloud changes pushed and pulled: " + plural(merged, "remote record", "remote records") + " merged.";
    } else if (pushed > 0) {
        text = "Cloud changes pushed.";
    } else if (merged > 0) {
        text = "Cloud changes pulled: " + plural(merged, "remote record", "remote records") + " merged.";
    } else {
        text = "Cloud changes are already current on this workstation.";
    }
    if (overdraws > 0) {
        text += " The cloud recorded " + plural(overdraws, "oversold batch.", "oversold batches.");
    }
    return text;
}

} // namespace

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
    runManual<CloudPushResult>(std::move(done), [this](const std::string& pharmacyId, Completion<CloudPushResult> then) {
        checkProtocol([this, pharmacyId, then] {
            if (!usesChanges()) {
                push(pharmacyId, then);
                return;
            }
            // Every pending page; what others changed comes with the next pull.
            exchangeChanges(pharmacyId, true, false, [this, then](std::exception_ptr error, ChangeRound round) {
                if (!error) {
                    try {
                        markChangesSynced(round, true, false);
                    } catch (...) {
                        error = std::current_exception();
                    }
                }
                if (error) {
                    then(error, std::nullopt);
                    return;
                }
                CloudPushResult result;
                result.ok = true;
                result.message = round.pushed > 0 ? changeRoundMessage(round.pushed, 0, round.overdraws)
                                                  : "No local changes waiting for the cloud.";
                result.syncedAt = round.at;
                result.revision = m_revision.value_or(0);
                m_lastPush = result;
                setStatus(CloudConnectionState::connected, result.message, localTime(round.at));
                scheduleSync(syncDelay);
                then(nullptr, std::move(result));
            });
        });
    });
}

void CloudSyncController::pullSnapshot(Completion<CloudPullResult> done) {
    runManual<CloudPullResult>(std::move(done), [this](const std::string& pharmacyId, Completion<CloudPullResult> then) {
        checkProtocol([this, pharmacyId, then] {
            if (!usesChanges()) {
                pull(pharmacyId, false, then);
                return;
            }
            // Under changes a pull merges what the others changed; local changes stay queued.
            exchangeChanges(pharmacyId, false, true,
                            [this, pharmacyId, then](std::exception_ptr error, ChangeRound round) {
                                if (!error) {
                                    try {
                                        markChangesSynced(round, false, true);
                                    } catch (...) {
                                        error = std::current_exception();
                                    }
                                }
                                if (error) {
                                    then(error, std::nullopt);
                                    return;
                                }
                                CloudPullResult result;
                                result.ok = true;
                                result.message = changeRoundMessage(0, round.merged, 0);
                                result.pulledAt = round.at;
                                result.pharmacyId = pharmacyId;
                                result.revision = m_revision.value_or(0);
                                result.productCount = round.products;
                                result.saleCount = round.sales;
                                m_lastPull = result;
                                setStatus(CloudConnectionState::connected, result.message, localTime(round.at));
                                scheduleSync(syncDelay);
                                then(nullptr, std::move(result));
                            });
        });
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
    if (!m_dirtySince && !m_revision && !m_changesStarted) {
        refuse();
        return;
    }
    runSync(std::move(done));
}

void CloudSyncController::syncRound(SyncDone done) {
    const Session& s = m_ctx.session;
    if (m_syncing || !s.setupComplete || !s.pharmacy || !syncReady() ||
        (!m_dirtySince && !m_revision && !m_changesStarted)) {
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
        checkProtocol([this, pharmacyId, done, fail, dropped] {
            if (dropped()) {
                return;
            }
            if (usesChanges()) {
                // No conflicts here: the cloud and the merge apply the same rules to whatever
                // meets them, so a round never fails for what another register did.
                exchangeChanges(pharmacyId, true, true,
                                [this, done, fail, dropped](std::exception_ptr error, ChangeRound round) {
                                    if (dropped()) {
                                        return;
                                    }
                                    if (!error) {
                                        try {
                                            markChangesSynced(round, round.pushed > 0, true);
                                        } catch (...) {
                                            error = std::current_exception();
                                        }
                                    }
                                    if (error) {
                                        fail(error);
                                        return;
                                    }
                                    if (round.merged > 0) {
                                        m_lastAutoMergeCount = round.merged;
                                        m_lastAutoMergeAt = localTime(round.at);
                                    }
                                    setStatus(CloudConnectionState::connected,
                                              changeRoundMessage(round.pushed, round.merged, round.overdraws),
                                              localTime(round.at));
                                    finishSync(true, syncDelay, done);
                                });
                return;
            }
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
    m_progress.reset();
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
    checkProtocol([this, session, membership, request, done] {
        if (usesChanges()) {
            joinWithChanges(session, membership, request, done);
            return;
        }
        pullSnapshotToJoin(session, membership, request, done);
    });
}

void CloudSyncController::pullSnapshotToJoin(const CloudAccountSession& session,
                                             const CloudPharmacyMembership& membership, const JoinRequest& request,
                                             Completion<CloudPullResult> done) {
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
                        message += keepReplacedWorkspace();
                    }
                    db.importCloudSnapshotText(pulled.text());
                }
                storeJoinedAccount(session, membership, request, keepLocalWork);
                if (keepLocalWork) {
                    db.markCloudMerged(isoText(pulled.pulledAt), pulled.revision);
                } else {
                    db.markCloudPulled(isoText(pulled.pulledAt), pulled.revision);
                }
                m_lastPull = withoutBody(pulled);
                setStatus(pulled.ok ? CloudConnectionState::connected : CloudConnectionState::unavailable,
                          message, localTime(pulled.pulledAt));
                reloadAfterJoin(session);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) {
            failJoin(error, done);
            return;
        }
        m_ctx.runner.end();
        done(nullptr, withoutBody(std::move(pulled)));
    });
}

void CloudSyncController::joinWithChanges(const CloudAccountSession& session,
                                          const CloudPharmacyMembership& membership, const JoinRequest& request,
                                          Completion<CloudPullResult> done) {
    bool keepLocalWork = false;
    try {
        AppDatabase& db = m_ctx.database;
        const auto here = db.loadPharmacy();
        // Work of this pharmacy not yet in the cloud goes up first and the cloud's is merged
        // in, never replaced.
        keepLocalWork = here && here->id == membership.pharmacyId &&
                        (db.getSetting(SettingKey::cloudDirtySince).has_value() || db.pendingChangeCount() > 0);
    } catch (...) {
        post([this, done, error = std::current_exception()] {
            m_joining = false;
            failJoin(error, done);
        });
        return;
    }
    const auto finish = [this, session, membership, request, done, keepLocalWork](std::exception_ptr error,
                                                                                   const ChangeRound& round) {
        m_joining = false;
        setProgress(std::nullopt);
        CloudPullResult result;
        if (!error) {
            try {
                AppDatabase& db = m_ctx.database;
                result.ok = true;
                result.message = joinedMessage;
                result.pulledAt = round.at;
                result.pharmacyId = membership.pharmacyId;
                result.productCount = round.products;
                result.saleCount = round.sales;
                if (!keepLocalWork) {
                    const auto here = db.loadPharmacy();
                    if (here && here->id != membership.pharmacyId) {
                        result.message += keepReplacedWorkspace();
                    }
                    // Everything pulled replaces what was here, in one transaction.
                    db.importStagedChanges(membership.pharmacyId);
                }
                storeJoinedAccount(session, membership, request, keepLocalWork);
                markChangesSynced(round, keepLocalWork && round.pushed > 0, true);
                result.revision = m_revision.value_or(0);
                m_lastPull = result;
                setStatus(CloudConnectionState::connected, result.message, localTime(round.at));
                reloadAfterJoin(session);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) {
            failJoin(error, done);
            return;
        }
        m_ctx.runner.end();
        done(nullptr, std::move(result));
    };
    if (keepLocalWork) {
        exchangeChanges(membership.pharmacyId, true, true, finish);
        return;
    }
    // A new workspace: every page from the first, staged, then imported at once.
    auto round = std::make_shared<ChangeRound>();
    setProgress(CloudProgress{0, 0, "Receiving the cloud workspace..."});
    pullChangePages(membership.pharmacyId, m_epoch, 0, round,
                    [this, session, membership, request, done, finish, round](std::exception_ptr error) {
                        if (!error && round->pulled == 0) {
                            // No register of this pharmacy has sent a change yet (a new pharmacy,
                            // or one that synced by snapshots until now): its snapshot is the
                            // workspace, and this register's first round sends it as changes.
                            setProgress(std::nullopt);
                            pullSnapshotToJoin(session, membership, request, done);
                            return;
                        }
                        finish(error, *round);
                    });
}

std::string CloudSyncController::keepReplacedWorkspace() {
    // Another pharmacy's workspace replaces this one: what was here stays readable in a copy
    // beside the database.
    m_replacedWorkspaceCopy = keepCopyBeside(m_ctx.database, "replaced");
    return " The replaced workspace was kept in " + pathToUtf8(*m_replacedWorkspaceCopy) + ".";
}

void CloudSyncController::storeJoinedAccount(const CloudAccountSession& session,
                                             const CloudPharmacyMembership& membership, const JoinRequest& request,
                                             bool keepLocalWork) {
    AppDatabase& db = m_ctx.database;
    // The pull may have rotated the session: the pair it ended with is the one kept.
    db.saveCloudAccountSession(m_service->currentAccessToken(), membership.pharmacyId,
                               m_service->currentRefreshToken(), session.userId);
    db.cacheCloudUser(session.email, session.displayName, request.password, membership.pharmacyId, membership.role,
                      session.userId);
    if (!keepLocalWork || !db.isSetupComplete()) {
        db.markSetupCompleteFromCloud();
    }
    if (request.deviceCode) {
        db.saveLocalDeviceCode(*request.deviceCode);
    }
}

void CloudSyncController::reloadAfterJoin(const CloudAccountSession& session) {
    m_ctx.host.loadSetupState(WorkspaceHost::SetupReload{.preserveSignedInUser = false, .signInFirstUser = false});
    m_ctx.session.currentUser = m_ctx.database.loadUserById(session.userId);
    m_ctx.host.refreshWorkspace();
    scheduleSync(syncDelay);
}

void CloudSyncController::failJoin(std::exception_ptr error, const Completion<CloudPullResult>& done) {
    // Whatever was taken into memory goes back to what the file holds.
    try {
        loadSettings();
    } catch (...) {
    }
    m_ctx.runner.fail(error, joinFailureText(error));
    done(error, std::nullopt);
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
