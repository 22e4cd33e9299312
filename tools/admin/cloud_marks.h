#pragma once

#include "core/db/app_database.h"
#include "core/db/settings_keys.h"
#include "core/util/text.h"

namespace tallymed::admin {

// A write of the tool into a file linked to a cloud account must reach the cloud with the next
// sync instead of being pulled over: the file is marked changed, as the program marks it.
inline void markChangedIfLinked(AppDatabase& db) {
    const auto token = db.getSetting(SettingKey::cloudAccessToken);
    if (token && !isBlank(*token)) {
        db.markCloudDirty();
    }
}

} // namespace tallymed::admin
