#pragma once

#include "app/cloud/cloud_records.h"
#include "app/cloud/cloud_sync_service.h"
#include "app/cloud/sync_timer.h"
#include "app/cloud_config.h"
#include "app/common/controller_context.h"

#include "core/models/entities.h"
#include "core/util/dates.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// The cloud area: the stored cloud account and sync state, the dirty mark, the one automatic sync
// timer, automatic sync, the manual push and pull, the status texts, and joining a cloud
// workspace. It owns the network client (CloudSyncService) and is the only caller of it.
//
// Each round asks the cloud which exchanges it speaks. A cloud announcing "changes-v1" gets the
// change exchanges: every page of the store's outbox pushed, every page after the pull cursor
// pulled and staged, the staged rows merged (the first such round queues the whole data set
// first). Any other cloud gets the whole-snapshot exchanges: push when changed, pull when the
// cloud is newer, merge and push again on a conflict.
//
// Cloud operations are asynchronous: each completion runs once, from the event loop, never inside
// the call (AppState's "Async style").
class CloudSyncController {
public:
    template <class T> using Completion = std::function<void(std::exception_ptr error, std::optional<T> result)>;
    using SyncDone = std::function<void(bool ranToItsEnd)>;
    using Done = std::function<void(std::exception_ptr error)>;

    static constexpr std::chrono::milliseconds syncDelay{2000};
    static constexpr std::chrono::milliseconds retryDelay{30000};
    static constexpr const char* platform = "windows";

    CloudSyncController(ControllerContext context, CloudConfig config);
    ~CloudSyncController();

    // True when this build carries cloud connection settings.
    bool hasConfig() const { return m_config.isConfigured(); }
    const CloudConfig& config() const { return m_config; }
    const CloudStatus& status() const { return m_status; }
    const std::string& accessToken() const { return m_accessToken; }
    const std::string& refreshToken() const { return m_refreshToken; }
    const std::optional<std::string>& userId() const { return m_userId; }
    const std::optional<std::string>& pharmacyId() const { return m_pharmacyId; }
    const std::optional<std::string>& dirtySince() const { return m_dirtySince; }
    const std::optional<std::string>& lastPushedAt() const { return m_lastPushedAt; }
    const std::optional<std::string>& lastPulledAt() const { return m_lastPulledAt; }
    const std::optional<std::int64_t>& revision() const { return m_revision; }
    // The last successful push, and the last pull (its counts; the snapshot text is not kept).
    const std::optional<CloudPushResult>& lastPush() const { return m_lastPush; }
    const std::optional<CloudPullResult>& lastPull() const { return m_lastPull; }
    const std::optional<std::int64_t>& lastAutoMergeCount() const { return m_lastAutoMergeCount; }
    const std::optional<DateTime>& lastAutoMergeAt() const { return m_lastAutoMergeAt; }
    bool syncing() const { return m_syncing; }
    // The exchanges in use: the protocol the cloud last announced ("cloud_sync_protocol"),
    // snapshots when it never said.
    const std::string& syncProtocol() const { return m_syncProtocol; }
    bool usesChanges() const { return m_syncProtocol == CloudSyncService::changesProtocol; }
    // The change exchanges have begun on this file (its first full queue was made or a join
    // brought it): rounds pull even with nothing to push.
    bool changesStarted() const { return m_changesStarted; }
    // Rows waiting in the outbox, and the cloud sequence pulled so far (the change exchanges).
    std::int64_t pendingChangeCount() const;
    std::int64_t lastSequence() const;
    // The exchange on its way when it reports progress (a first upload, a join, a long pull);
    // none otherwise. Every change is notified.
    const std::optional<CloudProgress>& progress() const { return m_progress; }
    // The copy of the file kept when a join or cloud sign-in replaced another pharmacy's workspace.
    const std::optional<std::filesystem::path>& replacedWorkspaceCopy() const { return m_replacedWorkspaceCopy; }
    // A cloud account is linked when the stored access token is not blank.
    bool accountLinked() const;
    // The build has cloud settings and an account is linked.
    bool syncReady() const;
    // True while the automatic sync timer is armed.
    bool syncScheduled() const { return m_timer->isActive(); }

    CloudSyncService& service() { return *m_service; }
    // Replaces the timer automatic sync runs on (tests); an armed one is cancelled.
    void useTimer(std::unique_ptr<SyncTimer> timer);

    // Reads the cloud settings again and hands the stored tokens to the cloud client.
    void loadSettings();
    // Writes "cloud_dirty_since" when absent, reads the settings again and schedules a sync.
    void markDirty();
    // Arms the sync timer when a sync is due (start-up done, workspace open, an account linked
    // in a build with cloud settings, local changes or a known revision); cancels it otherwise.
    void scheduleSync(std::chrono::milliseconds delay = syncDelay);
    void cancelSync();
    // Sign-out, restore and join: the timer stops and whatever a round or a push or pull still has
    // on its way is dropped when it lands, writing nothing; a manual push or pull waiting for the
    // round fails without starting.
    void cancelRounds();

    // "Checking cloud connection..." with a notification, then the health check's status.
    void refreshStatus(std::function<void()> done);
    // Manual push and pull. Guards: a pharmacy; "settings.view". In the busy wrapper: the timer is
    // cancelled, then the push (never merged) or the pull (applied whatever the revisions and
    // whatever local changes are pending).
    void pushSnapshot(Completion<CloudPushResult> done);
    void pullSnapshot(Completion<CloudPullResult> done);
    // One automatic sync when one is due (none while another runs, with nobody signed in, or without
    // a linked account); re-schedules itself while the controller is busy. `done` gets whether a
    // sync ran to its end without failure.
    void syncIfNeeded(SyncDone done);
    // The same round for a tool working on the file with nobody signed in: needs setup, a pharmacy
    // and a linked account, and does not wait for the busy flag.
    void syncRound(SyncDone done);

    // The cloud join of the setup wizard and the cloud sign-in of the login screen (see AppState).
    struct JoinRequest {
        std::string email;
        std::string password;
        bool replaceLocalWorkspace = false;
        std::optional<std::string> selectedPharmacyId;
        std::optional<std::string> deviceCode;
    };
    // In the busy wrapper, which the caller has begun: sign-in, membership choice, pull, import,
    // local account and setup; ends the wrapper before `done`.
    void join(const JoinRequest& request, Completion<CloudPullResult> done);
    // After a local sign-in with an e-mail: signs in to the cloud again and stores the new session
    // when the account belongs to the local pharmacy. Never fails; the outcome is the cloud status.
    void refreshSessionAfterLocalSignIn(const std::string& email, const std::string& password);

    // A push refused because the cloud holds a newer revision.
    static bool isCloudConflict(std::exception_ptr error);
    // The text a cloud failure shows as the cloud status.
    static std::string friendlyCloudError(std::exception_ptr error);
    // The text a failed join or cloud sign-in leaves as the controller's error (and so on the
    // screen): the account service's own words when it refused the account ("Invalid login
    // credentials" for a wrong password), else `friendlyCloudError`. Never the generic "Something
    // went wrong while saving", which says nothing about a sign-in.
    static std::string joinFailureText(std::exception_ptr error);

private:
    template <class T, class Start> void runManual(Completion<T> done, Start start);
    void push(const std::string& pharmacyId, Completion<CloudPushResult> done);
    void pull(const std::string& pharmacyId, bool onlyIfNewer, Completion<CloudPullResult> done);
    void mergeAndRetryPush(const std::string& pharmacyId, Done done);
    // The health check at the start of a round, a manual push or pull and a join: the protocol
    // the cloud announces is remembered; without an answer the remembered one stays.
    void checkProtocol(std::function<void()> then);
    // Takes the protocol of the health answer just received; written when it changed.
    void rememberProtocol();
    // The change exchanges. What a push-and-pull (or only one half) did.
    struct ChangeRound {
        std::int64_t pushed = 0;
        std::int64_t merged = 0;
        std::int64_t overdraws = 0;
        std::int64_t pulled = 0;
        std::int64_t products = 0;
        std::int64_t sales = 0;
        std::int64_t lastSeq = 0;
        QDateTime at;
    };
    using ChangeDone = std::function<void(std::exception_ptr error, ChangeRound round)>;
    void exchangeChanges(const std::string& pharmacyId, bool pushing, bool pulling, ChangeDone done);
    void pushChangePages(const std::string& pharmacyId, std::uint64_t epoch, std::shared_ptr<ChangeRound> round,
                         std::function<void(std::exception_ptr)> done);
    void pullChangePages(const std::string& pharmacyId, std::uint64_t epoch, std::int64_t from,
                         std::shared_ptr<ChangeRound> round, std::function<void(std::exception_ptr)> done);
    // After a round of the change exchanges: the sync times, and the dirty mark gone when the
    // outbox is empty.
    void markChangesSynced(const ChangeRound& round, bool pushed, bool pulled);
    void setProgress(std::optional<CloudProgress> progress);
    // The join under each protocol.
    void pullSnapshotToJoin(const CloudAccountSession& session, const CloudPharmacyMembership& membership,
                            const JoinRequest& request, Completion<CloudPullResult> done);
    void joinWithChanges(const CloudAccountSession& session, const CloudPharmacyMembership& membership,
                         const JoinRequest& request, Completion<CloudPullResult> done);
    // The join's common steps: a copy of another pharmacy's workspace about to be replaced (the
    // sentence saying where it is), the session, cloud user, setup and device code stored, the
    // workspace reloaded, and a failure's clean-up.
    std::string keepReplacedWorkspace();
    void storeJoinedAccount(const CloudAccountSession& session, const CloudPharmacyMembership& membership,
                            const JoinRequest& request, bool keepLocalWork);
    void reloadAfterJoin(const CloudAccountSession& session);
    void failJoin(std::exception_ptr error, const Completion<CloudPullResult>& done);
    void runSync(SyncDone done);
    void finishSync(bool ok, std::chrono::milliseconds delay, const SyncDone& done);
    void runWaitingManual();
    // The reload after a pull or merge wrote the file; never signs anyone in.
    void reloadAfterPull();
    static std::exception_ptr droppedError();
    void persistSessionTokens();
    void setStatus(CloudConnectionState state, std::string message, std::optional<DateTime> checkedAt);
    void importSession(const CloudAccountSession& session, const CloudPharmacyMembership& membership,
                       const JoinRequest& request, Completion<CloudPullResult> done);
    // Runs `work` from the event loop.
    void post(std::function<void()> work);
    void notify();

    ControllerContext m_ctx;
    CloudConfig m_config;
    std::unique_ptr<CloudSyncService> m_service;
    std::unique_ptr<SyncTimer> m_timer;
    CloudStatus m_status;
    std::string m_accessToken;
    std::string m_refreshToken;
    std::optional<std::string> m_userId;
    std::optional<std::string> m_pharmacyId;
    std::optional<std::string> m_dirtySince;
    std::optional<std::string> m_lastPushedAt;
    std::optional<std::string> m_lastPulledAt;
    std::optional<std::int64_t> m_revision;
    std::optional<CloudPushResult> m_lastPush;
    std::optional<CloudPullResult> m_lastPull;
    std::optional<std::int64_t> m_lastAutoMergeCount;
    std::optional<DateTime> m_lastAutoMergeAt;
    bool m_syncing = false;
    std::string m_syncProtocol;
    bool m_changesStarted = false;
    std::optional<CloudProgress> m_progress;
    bool m_tokensHandedOver = false;
    bool m_joining = false;
    std::optional<std::filesystem::path> m_replacedWorkspaceCopy;
    // Local changes counted as they are marked, so that a pull or push that was on its way while
    // the cashier kept selling neither wipes nor forgets those sales.
    std::uint64_t m_changeCount = 0;
    int m_pushesInFlight = 0;
    // Raised by cancelRounds: a completion started under an older value is dropped.
    std::uint64_t m_epoch = 0;
    // Manual pushes and pulls that wait for the automatic round on its way.
    struct WaitingManual {
        std::function<void()> run;
        std::function<void()> drop;
    };
    std::vector<WaitingManual> m_afterRound;
    std::optional<std::string> m_changedDuringPush;
};

} // namespace tallymed
