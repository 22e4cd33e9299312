#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace tallymed {

// The base of the program's own failures: a message and a stable code that callers and tests can
// match without parsing text (the cloud client and the backup add their own kinds). Whether the
// message is written for the person at the screen is part of the kind: see `userMessage`.
class AppError : public std::runtime_error {
public:
    AppError(std::string code, const std::string& message, bool userFacing)
        : std::runtime_error(message), m_code(std::move(code)), m_userFacing(userFacing) {}

    const std::string& code() const noexcept { return m_code; }
    std::string message() const { return what(); }
    // True when `message()` may be shown as it is: it names what went wrong in the words of the
    // counter, holds no technical detail and no secret.
    bool isUserFacing() const noexcept { return m_userFacing; }

private:
    std::string m_code;
    bool m_userFacing;
};

// The codes of the kinds below; kinds added later bring their own (the cloud service's
// "cloud_failed", "cloud_timeout", "cloud_conflict", "cloud_session_rejected", say).
namespace error_codes {
inline constexpr const char* state = "state";
inline constexpr const char* format = "format";
inline constexpr const char* print = "print_failed";
} // namespace error_codes

// A failed precondition with a message meant for the person at the screen.
class StateError : public AppError {
public:
    explicit StateError(const std::string& message) : AppError(error_codes::state, message, true) {}
    std::string fullDescription() const { return "Bad state: " + std::string(what()); }
};

// A stored value that breaks the row-reading rules; the whole read that met it fails.
class FormatError : public AppError {
public:
    explicit FormatError(const std::string& message) : AppError(error_codes::format, message, false) {}
};

// A device (the printer) could not do its part; the message says what to check.
class DeviceError : public AppError {
public:
    explicit DeviceError(const std::string& message) : AppError(error_codes::print, message, true) {}
};

// What a failure the person at the screen sees reads: an error written for them (`AppError` with
// `isUserFacing`, a StateError among them) shows its message; everything else — database, file
// and format errors, whose text is technical and may quote stored data — shows
// `genericFailureMessage`. The controller's `errorMessage`, every error toast and every error line
// of a screen go through it, so one failure reads the same everywhere.
inline constexpr const char* genericFailureMessage =
    "Something went wrong while saving. Please check the form and try again.";
std::string userMessage(const std::exception& error);
std::string userMessage(const std::exception_ptr& error);

} // namespace tallymed
