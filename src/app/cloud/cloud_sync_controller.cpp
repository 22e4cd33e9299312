#include "cloud_sync_controller.h"

#include "core/db/settings_keys.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <charconv>
#include <stdexcept>

namespace tallymed {

namespace {

const char* const cloudNotConfigured = "Cloud connection details are not configured.";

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

} // namespace

CloudSyncController::CloudSyncController(ControllerContext context, CloudConfig config)
    : m_ctx(context), m_config(std::move(config)) {
    m_syncTimer.setSingleShot(true);
}

bool CloudSyncController::accountLinked() const {
    return !isBlank(m_accessToken);
}

bool CloudSyncController::syncReady() const {
    return m_config.isConfigured() && accountLinked();
}

void CloudSyncController::loadSettings() {
    AppDatabase& db = m_ctx.database;
    m_accessToken = db.getSetting(SettingKey::cloudAccessToken).value_or(std::string());
    m_refreshToken = db.getSetting(SettingKey::cloudRefreshToken).value_or(std::string());
    m_userId = db.getSetting(SettingKey::cloudUserId);
    m_pharmacyId = db.getSetting(SettingKey::cloudPharmacyId);
    m_dirtySince = db.getSetting(SettingKey::cloudDirtySince);
    m_lastPushedAt = db.getSetting(SettingKey::cloudLastPushedAt);
    m_lastPulledAt = db.getSetting(SettingKey::cloudLastPulledAt);
    m_revision = parseRevision(db.getSetting(SettingKey::cloudRevision));
    // The cloud client receives the two tokens here (useSessionTokens) once it exists.
}

void CloudSyncController::markDirty() {
    m_ctx.database.markCloudDirty();
    loadSettings();
    scheduleSync(syncDelay);
}

void CloudSyncController::scheduleSync(std::chrono::milliseconds delay) {
    cancelSync();
    const bool changesToSync = m_dirtySince.has_value() || m_revision.has_value();
    if (!m_ctx.session.isReady || !m_ctx.session.workspaceOpen() || !syncReady() || !changesToSync) {
        return;
    }
    // Placeholder until automatic sync exists: the cloud work connects m_syncTimer to
    // syncCloudIfNeeded and starts it here with `delay`. Nothing is armed before then, and in a
    // build without cloud settings syncReady() is false so nothing would be armed anyway.
    static_cast<void>(delay);
}

void CloudSyncController::cancelSync() {
    m_syncTimer.stop();
}

void CloudSyncController::signIn(const std::string&, const std::string&) {
    if (!hasConfig()) {
        throw StateError(cloudNotConfigured);
    }
    // The cloud sign-in (password sign-in at the backend, membership choice, import of the
    // account) comes with the cloud client; until then a configured build cannot take it.
    throw std::logic_error("cloud sign-in is not available in this build");
}

} // namespace tallymed
