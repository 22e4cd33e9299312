/*
 * Implements the runner's guards, which read the shared session and throw StateError, and the
 * wrapper's steps one by one. begin sets busy, clears the error and the reload note, then
 * notifies. fail stores the message and then ends. end clears busy, runs afterRun and notifies
 * again. afterCommit turns a throwing follow-up into a kept reload note instead of an exception.
 */
#include "operation_runner.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"
#include "core/util/text.h"

namespace tallymed {

namespace {

const char* const completeSetupFirst = "Complete setup before using Tallymed.";
const char* const createAdminFirst = "Create an admin user before using Tallymed.";
const char* const noAreaAccess = "You do not have permission to access this area.";

} // namespace

const Pharmacy& OperationRunner::requirePharmacy() const {
    if (!m_session.pharmacy) {
        throw StateError(completeSetupFirst);
    }
    return *m_session.pharmacy;
}

std::string OperationRunner::requirePharmacyId() const {
    return requirePharmacy().id;
}

const AppUser& OperationRunner::requireUser() const {
    if (!m_session.currentUser) {
        throw StateError(createAdminFirst);
    }
    return *m_session.currentUser;
}

void OperationRunner::requirePermission(std::string_view key) const {
    if (!hasPermission(key)) {
        // The label is lowered into the sentence: a label such as "Record sales" gives "You do not
        // have permission to record sales."
        throw StateError("You do not have permission to " + toLower(AppPermission::label(key)) + ".");
    }
}

void OperationRunner::requireAnyPermission(const std::vector<std::string>& keys) const {
    if (!hasAnyPermission(keys)) {
        throw StateError(noAreaAccess);
    }
}

bool OperationRunner::hasPermission(std::string_view key) const {
    // With nobody signed in the answer is false rather than an exception, so these can be asked
    // before sign-in.
    return m_session.currentUser && m_session.currentUser->hasPermission(std::string(key));
}

bool OperationRunner::hasAnyPermission(const std::vector<std::string>& keys) const {
    return m_session.currentUser && m_session.currentUser->hasAnyPermission(keys);
}

void OperationRunner::begin() {
    m_busy = true;
    m_errorMessage.reset();
    m_reloadFailure.reset();
    m_hooks.notify();
}

void OperationRunner::end() {
    m_busy = false;
    // afterRun already sees busy cleared, and the notify comes after it.
    m_hooks.afterRun();
    m_hooks.notify();
}

void OperationRunner::fail(std::exception_ptr error) {
    fail(error, friendlyError(error));
}

void OperationRunner::fail(std::exception_ptr, std::string message) {
    // The message is stored before end, so the listeners end tells already see it.
    m_errorMessage = std::move(message);
    end();
}

void OperationRunner::afterCommit(const std::function<void()>& followUp) {
    try {
        followUp();
    } catch (...) {
        noteReloadFailure("Saved. The lists on screen could not be refreshed; they will catch up at the next change.",
                          std::current_exception());
    }
}

void OperationRunner::noteReloadFailure(const std::string& text, std::exception_ptr error) {
    // A failure written for the counter says why; anything else would only repeat "Something
    // went wrong while saving", which is not true of the write.
    const std::string why = userMessage(error);
    // When the reason is only the generic sentence, just `text` is kept; otherwise the reason
    // follows after a space.
    m_reloadFailure = why == genericFailureMessage ? text : text + " " + why;
}

std::string OperationRunner::friendlyError(std::exception_ptr error) {
    // The one mapping every screen uses too; the cloud errors join it as user-facing AppErrors.
    return userMessage(error);
}

} // namespace tallymed
