#pragma once

namespace tallymed {

// The screen the window shows at the top level. The UI only switches pages on this value.
enum class TopLevelRoute {
    splash, // start-up is still running
    error,  // start-up failed; stays for the rest of the process
    setup,  // the setup wizard (or the cloud join)
    login,  // nobody is signed in
    shell,  // the application shell with its sections
};

// What the routing rule looks at; AppState::route() fills it from its own state.
struct RouteInputs {
    bool startupFailed = false;
    bool isReady = false;
    bool setupComplete = false;
    bool hasPharmacy = false;
    bool signedIn = false;
};

// The routing rule, checked in this order: a failed start-up wins over everything, a running
// one shows the splash; then a workspace that is not set up (flag false or no pharmacy row)
// goes to setup, nobody signed in goes to login, and everything else to the shell.
constexpr TopLevelRoute chooseTopLevelRoute(const RouteInputs& in) {
    if (in.startupFailed) {
        return TopLevelRoute::error;
    }
    if (!in.isReady) {
        return TopLevelRoute::splash;
    }
    if (!in.setupComplete || !in.hasPharmacy) {
        return TopLevelRoute::setup;
    }
    if (!in.signedIn) {
        return TopLevelRoute::login;
    }
    return TopLevelRoute::shell;
}

} // namespace tallymed
