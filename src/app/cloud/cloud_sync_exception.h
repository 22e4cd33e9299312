#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tallymed {

// The failure of a snapshot function call, with the text the workstation shows (`what()`), the
// HTTP status and one of the codes "cloud_failed", "cloud_timeout", "cloud_conflict",
// "cloud_session_rejected".
class CloudSyncException : public std::runtime_error {
public:
    static constexpr const char* conflictMessage =
        "Cloud has newer changes. Pull the latest cloud snapshot before pushing local changes.";
    static constexpr const char* sessionRejectedMessage = "Cloud account session was rejected. Sign in again.";
    static constexpr const char* timeoutMessage = "Cloud sync timed out. Try again when the network is stable.";
    static constexpr const char* failedMessage = "Cloud sync failed.";

    CloudSyncException(const std::string& message, int statusCode, std::string code)
        : std::runtime_error(message), m_statusCode(statusCode), m_code(std::move(code)) {}

    std::string message() const { return what(); }
    int statusCode() const { return m_statusCode; }
    const std::string& code() const { return m_code; }

    // A function's answer outside 2xx, mapped by its status and its body's "error" text; `body`
    // is the decoded answer (anything that is not an object counts as no body).
    static CloudSyncException fromFunctionError(const nlohmann::json& body, int statusCode);
    // The call ran past its time limit.
    static CloudSyncException timedOut() { return CloudSyncException(timeoutMessage, 504, "cloud_timeout"); }

private:
    int m_statusCode;
    std::string m_code;
};

} // namespace tallymed
