#pragma once

#include <stdexcept>
#include <string>

namespace tallymed {

// A failed precondition with a message meant for the person at the screen.
class StateError : public std::runtime_error {
public:
    explicit StateError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
    std::string fullDescription() const { return "Bad state: " + std::string(what()); }
};

// A stored value that breaks the row-reading rules; the whole read that met it fails.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace tallymed
