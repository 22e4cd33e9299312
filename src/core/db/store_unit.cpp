#include "store_unit.h"

#include "../util/dates.h"
#include "../util/ids.h"
#include "../util/text.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace tallymed {

namespace {

const char* const selectSetting = "SELECT value FROM app_settings WHERE key = ?";
const char* const upsertSetting = "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)";
const char* const deleteSetting = "DELETE FROM app_settings WHERE key = ?";
const char* const insertAudit = "INSERT INTO audit_events (id, pharmacy_id, actor_id, event_type, details, created_at) "
                                "VALUES (?, ?, ?, ?, ?, ?)";

} // namespace

int StoreUnit::count(const std::string& table, const std::string& where, const std::vector<SqlValue>& args) {
    return static_cast<int>(firstInt(query("SELECT COUNT(*) FROM " + table + " WHERE " + where, args)));
}

std::optional<std::string> StoreUnit::getSetting(const std::string& key) {
    const auto rows = query(selectSetting, {key});
    if (rows.empty()) {
        return std::nullopt;
    }
    const SqlValue* v = rows.front().find("value");
    if (v == nullptr || !std::holds_alternative<std::string>(*v)) {
        return std::nullopt;
    }
    return std::get<std::string>(*v);
}

void StoreUnit::setSetting(const std::string& key, const std::string& value) {
    execute(upsertSetting, {key, value});
}

void StoreUnit::removeSetting(const std::string& key) {
    execute(deleteSetting, {key});
}

void StoreUnit::insertAuditEvent(const std::optional<std::string>& actorId, const std::string& details,
                                 const std::string& eventType, TimePoint time, const std::string& pharmacyId) {
    const TimePoint base = time + std::chrono::microseconds{stableTextHash(details)};
    SqlValue actor = actorId && !actorId->empty() ? SqlValue{*actorId} : SqlValue{};
    // The offset spreads events over minutes, so an earlier event can already hold this id.
    // The audit row must never be what makes a sale or a sign-in fail: step past a taken id.
    // A failed INSERT undoes only itself, so the caller's transaction carries on.
    for (int step = 0;; ++step) {
        try {
            execute(insertAudit, {makeId(base + std::chrono::microseconds{step}), pharmacyId, actor, eventType, details,
                                  formatTimestamp(time)});
            return;
        } catch (const SQLite::Exception& e) {
            if (e.getExtendedErrorCode() != SQLITE_CONSTRAINT_PRIMARYKEY || step >= 64) {
                throw;
            }
        }
    }
}

} // namespace tallymed
