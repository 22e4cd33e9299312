#pragma once

#include <stdexcept>
#include <string>

namespace tallymed {

// A failure of the backend's sign-in, token or table service, or of the network under any call,
// passed on with the backend's own message. `statusCode` is the HTTP status (0 when no answer
// came: refused connection, unknown host, time limit); `code` is the backend's error code when
// it gave one ("invalid_credentials", "refresh_token_already_used", "PGRST301", ...), "network"
// or "timeout" for failures without an answer.
class CloudBackendError : public std::runtime_error {
public:
    CloudBackendError(const std::string& message, int statusCode, std::string code)
        : std::runtime_error(message), m_statusCode(statusCode), m_code(std::move(code)) {}

    int statusCode() const { return m_statusCode; }
    const std::string& code() const { return m_code; }

private:
    int m_statusCode;
    std::string m_code;
};

} // namespace tallymed
