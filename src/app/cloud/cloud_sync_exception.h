#pragma once

#include "core/util/errors.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tallymed {

// The failure of a snapshot function call, with the text the workstation shows (`what()`), the
// HTTP status and one of the codes "cloud_failed", "cloud_timeout", "cloud_conflict",
// "cloud_session_rejected". Its message is written for the person at the screen, so
// `userMessage` (and the controller's errorMessage, and every error toast) shows it as it is.
class CloudSyncException : public AppError {
public:
    static constexpr const char* conflictMessage =
        "Cloud has newer changes. Pull the latest cloud snapshot before pushing local changes.";
    static constexpr const char* sessionRejectedMessage = "Cloud account session was rejected. Sign in again.";
    static constexpr const char* timeoutMessage = "Cloud sync timed out. Try again when the network is stable.";
    static constexpr const char* failedMessage = "Cloud sync failed.";

    CloudSyncException(const std::string& message, int statusCode, std::string code)
        : AppError(std::move(code), message, true), m_statusCode(statusCode) {}

    int statusCode() const { return m_statusCode; }

    // A function's answer outside 2xx, mapped by its status and its body's "error" text; `body`
    // is the decoded answer (anything that is not an object counts as no body).
    static CloudSyncException fromFunctionError(const nlohmann::json& body, int statusCode);
    // The call ran past its time limit.
    static CloudSyncException timedOut() { return CloudSyncException(timeoutMessage, 504, "cloud_timeout"); }

private:
    int m_statusCode;
};

} // namespace tallymed
