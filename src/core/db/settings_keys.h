#pragma once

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

} // namespace tallymed::SettingKey
