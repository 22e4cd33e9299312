/*
 * Maps any exception to the text the person at the screen sees: a user-facing AppError's own
 * message, and otherwise the generic failure message, which is also used for a null pointer or a
 * non-standard exception.
 */
#include "errors.h"

namespace tallymed {

std::string userMessage(const std::exception& error) {
    if (const auto* own = dynamic_cast<const AppError*>(&error); own != nullptr && own->isUserFacing()) {
        return own->message();
    }
    return genericFailureMessage;
}

std::string userMessage(const std::exception_ptr& error) {
    if (!error) {
        return genericFailureMessage;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userMessage(e);
    } catch (...) {
        return genericFailureMessage;
    }
}

} // namespace tallymed
