#pragma once

#include "session.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tallymed {

// The guards and the busy/error wrapper every controller operation goes through, so that each
// area reports failures, the busy flag and notifications the same way.
//
// Guards run before the wrapper and throw a StateError without touching the busy flag, the error
// or listeners. Inside the wrapper: the busy flag is set, the error cleared and listeners told;
// the action runs; a failure leaves its friendly text in `errorMessage()`; then the busy flag is
// cleared, `afterRun` runs (it schedules the automatic sync) and listeners are told again; the
// failure is rethrown unchanged or the action's value returned.
class OperationRunner {
public:
    struct Hooks {
        std::function<void()> notify;
        std::function<void()> afterRun;
    };

    OperationRunner(const Session& session, Hooks hooks) : m_session(session), m_hooks(std::move(hooks)) {}
    OperationRunner(const OperationRunner&) = delete;
    OperationRunner& operator=(const OperationRunner&) = delete;

    // ---- Guards (each throws a StateError before any other work) ----
    const Pharmacy& requirePharmacy() const;
    std::string requirePharmacyId() const;
    const AppUser& requireUser() const;
    void requirePermission(std::string_view key) const;
    void requireAnyPermission(const std::vector<std::string>& keys) const;

    // False when nobody is signed in; otherwise whether the signed-in user's own set holds it.
    bool hasPermission(std::string_view key) const;
    bool hasAnyPermission(const std::vector<std::string>& keys) const;

    // ---- The wrapper ----
    template <class Action> auto run(Action&& action) -> std::invoke_result_t<Action&>;
    bool busy() const { return m_busy; }
    // Friendly text of the last failed wrapped operation; cleared when the next one starts.
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    // Forgets the last failure (sign-out: the next person must not see the last one's error).
    void clearError() { m_errorMessage.reset(); }

    // What follows a committed write inside `run` (the dirty mark, the reload). The write is done
    // whatever happens here: a failure must not look like a failed write, or a second press would
    // write it twice. It is kept as `reloadFailure()` instead, and the lists catch up at the next
    // change.
    void afterCommit(const std::function<void()>& followUp);
    // Set when a write was saved but the lists on screen could not be reloaded after it (or for
    // a new day); cleared when the next wrapped operation starts.
    const std::optional<std::string>& reloadFailure() const { return m_reloadFailure; }
    // Keeps `text`, followed by the failure's text when it is written for the counter, as
    // `reloadFailure()`.
    void noteReloadFailure(const std::string& text, std::exception_ptr error);

    // The text a person sees for a failure: a StateError's own message, else the generic
    // sentence (database, file and format errors carry technical text nobody at the counter can
    // act on).
    static std::string friendlyError(std::exception_ptr error);

    // The wrapper's steps one by one, for operations that finish later on the event loop (the
    // backup's worker thread): `begin` when the work starts, then exactly one of `end` or `fail`.
    void begin();
    void end();
    void fail(std::exception_ptr error);
    // As `fail`, with the text the operation's own area gives the failure instead of `friendlyError`.
    void fail(std::exception_ptr error, std::string message);

private:
    const Session& m_session;
    Hooks m_hooks;
    bool m_busy = false;
    std::optional<std::string> m_errorMessage;
    std::optional<std::string> m_reloadFailure;
};

template <class Action> auto OperationRunner::run(Action&& action) -> std::invoke_result_t<Action&> {
    using Result = std::invoke_result_t<Action&>;
    begin();
    if constexpr (std::is_void_v<Result>) {
        try {
            action();
        } catch (...) {
            fail(std::current_exception());
            throw;
        }
        end();
    } else {
        std::optional<Result> result;
        try {
            result.emplace(action());
        } catch (...) {
            fail(std::current_exception());
            throw;
        }
        end();
        return std::move(*result);
    }
}

} // namespace tallymed
