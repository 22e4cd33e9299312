#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tallymed {

// The full foreign-key check of a database file, run on a read-only connection of its own on a
// worker thread. With years of history "PRAGMA foreign_key_check" visits every row of every
// table with a reference (seconds at half a million sales); the program starts without waiting
// for it and refuses the file when it reports, with the words the check on open would have used.
// Write-ahead logging lets the check read one consistent moment of the file while the register
// goes on selling.
class DeferredForeignKeyCheck {
public:
    // Called once on the worker thread when the check has run: nothing when every reference
    // resolves, otherwise the failure in the words of `AppDatabase::initialize` (the dangling
    // tables and the file, or SQLite's failure on the file). Never called after `cancel`.
    using Done = std::function<void(std::optional<std::string> failure)>;

    DeferredForeignKeyCheck() = default;
    // Cancels a running check and waits for its thread.
    ~DeferredForeignKeyCheck();
    DeferredForeignKeyCheck(const DeferredForeignKeyCheck&) = delete;
    DeferredForeignKeyCheck& operator=(const DeferredForeignKeyCheck&) = delete;

    // Starts the check of `file`; a check still running is cancelled first.
    void start(std::filesystem::path file, Done done);
    // Interrupts a running check and waits for its thread; `done` is not called. Before the
    // file is replaced or closed for good, so no connection of this check holds it.
    void cancel();
    // True from `start` until the check has run (its `done` has returned) or been cancelled.
    bool running() const;

    // The check itself, on the calling thread: the same failure texts as `Done`.
    static std::optional<std::string> run(const std::filesystem::path& file);

private:
    struct Shared;
    static std::optional<std::string> runChecked(const std::filesystem::path& file, Shared* shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace tallymed
