#pragma once

#include "core/models/entities.h"

#include <optional>
#include <string>

namespace tallymed {

// Who is working where: the state every controller's guards read. Owned by AppState, which alone
// signs users in and out and loads the setup state; the area controllers read it.
struct Session {
    bool isReady = false;
    std::optional<std::string> startupError;
    std::optional<Pharmacy> pharmacy;
    std::optional<AppUser> currentUser;
    std::string deviceCode = "T1";
    bool setupComplete = false;

    // The workspace lists are loaded only for a set-up pharmacy with somebody signed in.
    bool workspaceOpen() const { return setupComplete && pharmacy.has_value() && currentUser.has_value(); }
};

} // namespace tallymed
