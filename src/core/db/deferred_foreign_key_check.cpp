/*
 * Runs the full foreign-key check of a file, either on the caller's thread (run) or on a worker
 * (start), both through runChecked. Owner and worker share a Shared block: cancel sets its flag
 * and interrupts the worker's connection under its mutex, then joins the thread, so done is never
 * called once cancel has returned. The Cancelled exception tells a cancelled check from a failed
 * one and ends the worker without calling done.
 */
#include "deferred_foreign_key_check.h"

#include "database_file.h"
#include "schema_store.h"

#include "../util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

namespace tallymed {

struct DeferredForeignKeyCheck::Shared {
    std::mutex mutex;
    // The worker's connection while it is open, so `cancel` can interrupt its statement.
    sqlite3* handle = nullptr;
    bool cancelled = false;
    // Atomic because running() reads it without the mutex while the worker clears it.
    std::atomic<bool> running{false};
};

namespace {

// Thrown inside the worker when `cancel` interrupted it: the check says nothing then.
struct Cancelled {};

} // namespace

DeferredForeignKeyCheck::~DeferredForeignKeyCheck() {
    cancel();
}

bool DeferredForeignKeyCheck::running() const {
    return m_shared && m_shared->running.load();
}

void DeferredForeignKeyCheck::cancel() {
    if (m_shared) {
        // The flag and the interrupt go under the lock that also guards the handle. So the worker
        // either sees the flag before publishing its handle, or it is interrupted here.
        std::lock_guard lock(m_shared->mutex);
        m_shared->cancelled = true;
        if (m_shared->handle != nullptr) {
            sqlite3_interrupt(m_shared->handle);
        }
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_shared) {
        m_shared->running = false;
    }
    m_shared.reset();
}

void DeferredForeignKeyCheck::start(std::filesystem::path file, Done done) {
    // Cancelling first joins any earlier worker, so the assignment to m_thread never replaces a
    // joinable thread, which would terminate the program.
    cancel();
    auto shared = std::make_shared<Shared>();
    shared->running = true;
    m_shared = shared;
    // The worker keeps its own shared_ptr, so resetting m_shared never frees what it uses.
    m_thread = std::thread([shared, file = std::move(file), done = std::move(done)] {
        std::optional<std::string> failure;
        try {
            failure = runChecked(file, shared.get());
        } catch (const Cancelled&) {
            shared->running = false;
            return;
        } catch (const std::exception& e) {
            // A check that could not run vouches for nothing.
            failure = std::string(e.what());
        }
        try {
            done(std::move(failure));
        } catch (...) {
            // Nobody to tell on this thread; the receiver's failure is its own.
        }
        shared->running = false;
    });
}

std::optional<std::string> DeferredForeignKeyCheck::run(const std::filesystem::path& file) {
    try {
        return runChecked(file, nullptr);
    } catch (const Cancelled&) {
        return std::nullopt;
    }
}

std::optional<std::string> DeferredForeignKeyCheck::runChecked(const std::filesystem::path& file, Shared* shared) {
    const auto isCancelled = [&] {
        if (!shared) {
            return false;
        }
        std::lock_guard lock(shared->mutex);
        return shared->cancelled;
    };
    try {
        std::unique_ptr<SQLite::Database> db = openDatabaseForReading(file);
        if (shared) {
            std::lock_guard lock(shared->mutex);
            if (shared->cancelled) {
                throw Cancelled{};
            }
            shared->handle = db->getHandle();
        }
        std::vector<std::string> dangling;
        try {
            dangling = tablesWithDanglingReferences(*db);
        } catch (...) {
            if (shared) {
                std::lock_guard lock(shared->mutex);
                shared->handle = nullptr;
            }
            throw;
        }
        if (shared) {
            std::lock_guard lock(shared->mutex);
            shared->handle = nullptr;
        }
        if (dangling.empty()) {
            return std::nullopt;
        }
        return SchemaStore::danglingReferencesFailure(dangling, file);
    } catch (const Cancelled&) {
        throw;
    } catch (const SQLite::Exception& e) {
        // An interrupted statement surfaces as an SQLite error; with the flag set, it is a
        // cancellation, not a fault of the file.
        if (isCancelled()) {
            throw Cancelled{};
        }
        return databaseFailureText(file, e.getExtendedErrorCode(), e.getErrorStr());
    } catch (const StateError& e) {
        if (isCancelled()) {
            throw Cancelled{};
        }
        return e.message();
    }
}

} // namespace tallymed
