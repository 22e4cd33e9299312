#pragma once

#include "app/cloud_config.h"
#include "app/common/controller_context.h"

#include "core/models/entities.h"
#include "core/util/dates.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tallymed {

// The cloud area: the stored cloud account and sync state, the dirty mark and the automatic sync
// timer. The network client (CloudSyncService) plugs in here; until it exists nothing is ever
// armed and a cloud sign-in fails.
class CloudSyncController {
public:
    static constexpr std::chrono::milliseconds syncDelay{2000};
    static constexpr std::chrono::milliseconds retryDelay{30000};

    CloudSyncController(ControllerContext context, CloudConfig config);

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
    const std::optional<std::int64_t>& lastAutoMergeCount() const { return m_lastAutoMergeCount; }
    const std::optional<DateTime>& lastAutoMergeAt() const { return m_lastAutoMergeAt; }
    bool syncing() const { return m_syncing; }
    // A cloud account is linked when the stored access token is not blank.
    bool accountLinked() const;
    // The build has cloud settings and an account is linked.
    bool syncReady() const;
    // True while the automatic sync timer is armed.
    bool syncScheduled() const { return m_syncTimer.isActive(); }

    // Reads the cloud settings again.
    void loadSettings();
    // Writes "cloud_dirty_since" when absent, reads the settings again and schedules a sync.
    void markDirty();
    // Arms the sync timer when a sync is due (workspace open, an account linked, something to
    // sync); cancels it otherwise.
    void scheduleSync(std::chrono::milliseconds delay = syncDelay);
    void cancelSync();
    // The cloud sign-in of an e-mail address; throws "Cloud connection details are not
    // configured." in a build without cloud settings.
    void signIn(const std::string& username, const std::string& password);

private:
    ControllerContext m_ctx;
    CloudConfig m_config;
    CloudStatus m_status;
    std::string m_accessToken;
    std::string m_refreshToken;
    std::optional<std::string> m_userId;
    std::optional<std::string> m_pharmacyId;
    std::optional<std::string> m_dirtySince;
    std::optional<std::string> m_lastPushedAt;
    std::optional<std::string> m_lastPulledAt;
    std::optional<std::int64_t> m_revision;
    // The last push and pull results (CloudPushResult, CloudPullResult) join these fields
    // together with the cloud client that produces them.
    std::optional<std::int64_t> m_lastAutoMergeCount;
    std::optional<DateTime> m_lastAutoMergeAt;
    bool m_syncing = false;
    QTimer m_syncTimer;
};

} // namespace tallymed
