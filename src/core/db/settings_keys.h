#pragma once

#include <array>

// The keys of the `app_settings` rows. Stored files and cloud snapshots carry these exact texts, so
// a key is renamed only together with a migration.
namespace tallymed::SettingKey {

inline constexpr const char* setupCompleted = "setup_completed";
inline constexpr const char* walkthroughCompleted = "walkthrough_completed";
inline constexpr const char* deviceCode = "device_code";
inline constexpr const char* currency = "currency";

// Local-only: never exported in a cloud snapshot.
inline constexpr const char* cloudUserId = "cloud_user_id";
inline constexpr const char* cloudPharmacyId = "cloud_pharmacy_id";
inline constexpr const char* cloudAccessToken = "cloud_access_token";
inline constexpr const char* cloudRefreshToken = "cloud_refresh_token";
inline constexpr const char* cloudDirtySince = "cloud_dirty_since";
inline constexpr const char* cloudLastPushedAt = "cloud_last_pushed_at";
inline constexpr const char* cloudLastPulledAt = "cloud_last_pulled_at";
inline constexpr const char* cloudRevision = "cloud_revision";
// An earlier sync scheme's key: never written, deleted when a cloud account is saved.
inline constexpr const char* cloudSyncKey = "cloud_sync_key";
// The change sync: the pull cursor (the cloud's last sequence staged here), when the first full
// queue was made, the page sent and not yet acknowledged, and the protocol the cloud last announced.
inline constexpr const char* cloudChangesPulledSeq = "cloud_changes_pulled_seq";
inline constexpr const char* cloudChangesStarted = "cloud_changes_started";
inline constexpr const char* cloudChangesPushPage = "cloud_changes_push_page";
inline constexpr const char* cloudSyncProtocol = "cloud_sync_protocol";

// The settings that belong to this workstation: never in a snapshot, never queued as a change.
// The outbox triggers carry this list in their text, so a key added here needs a schema step.
inline constexpr std::array<const char*, 14> localOnly = {
    cloudSyncKey,       cloudAccessToken,    cloudRefreshToken,     cloudUserId,
    cloudPharmacyId,    cloudDirtySince,     cloudLastPushedAt,     cloudLastPulledAt,
    cloudRevision,      deviceCode,          cloudChangesPulledSeq, cloudChangesStarted,
    cloudChangesPushPage, cloudSyncProtocol};

// Kept across an import of the cloud's data (a snapshot or a join): the workstation's identity,
// cloud session and sync marks. "cloud_dirty_since" is not among them: an import leaves the
// workstation clean.
inline constexpr std::array<const char*, 13> keptOnImport = {
    cloudSyncKey,      cloudAccessToken,      cloudRefreshToken,   cloudUserId,
    cloudPharmacyId,   cloudLastPushedAt,     cloudLastPulledAt,   cloudRevision,
    deviceCode,        cloudChangesPulledSeq, cloudChangesStarted, cloudChangesPushPage,
    cloudSyncProtocol};

} // namespace tallymed::SettingKey
