/*
 * Turns a failed snapshot-function answer into a CloudSyncException, checking conflict first, then
 * a rejected session, then a timeout. Otherwise it keeps the body's own "error" text as the
 * message, with a non-text error written as its JSON form.
 */
#include "cloud_sync_exception.h"

namespace tallymed {

CloudSyncException CloudSyncException::fromFunctionError(const nlohmann::json& body, int statusCode) {
    if (!body.is_object()) {
        if (statusCode == 401) {
            return CloudSyncException(sessionRejectedMessage, 401, "cloud_session_rejected");
        }
        return CloudSyncException(failedMessage, statusCode, "cloud_failed");
    }
    std::string error;
    if (const auto it = body.find("error"); it != body.end() && !it->is_null()) {
        error = it->is_string() ? it->get<std::string>() : it->dump();
    }
    // Order matters: a 409 whose error mentions "session" stays a conflict. For example, status
    // 403 with error "member not found" becomes session rejected and keeps 403.
    if (statusCode == 409 || error == "Cloud snapshot conflict") {
        return CloudSyncException(conflictMessage, 409, "cloud_conflict");
    }
    if (statusCode == 401 || error.find("session") != std::string::npos ||
        error.find("member") != std::string::npos) {
        return CloudSyncException(sessionRejectedMessage, statusCode, "cloud_session_rejected");
    }
    if (statusCode == 504 || error.find("timed out") != std::string::npos) {
        return CloudSyncException(timeoutMessage, statusCode, "cloud_timeout");
    }
    return CloudSyncException(error.empty() ? failedMessage : error, statusCode, "cloud_failed");
}

} // namespace tallymed
