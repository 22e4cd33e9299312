#include "output_file.h"

#include "durable_file.h"
#include "errors.h"
#include "text.h"

#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace tallymed {

namespace {

// An absolute path with every symbolic link followed, the last one included even when the file
// it names does not exist yet (a link to a -wal that SQLite has not created would otherwise slip
// through), and "." and ".." resolved.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path current = std::filesystem::absolute(path, ec);
    if (ec) {
        current = path;
    }
    // A bounded number of hops: a loop of links is no reason to hang.
    for (int hop = 0; hop < 40; ++hop) {
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(current, ec);
        if (!ec) {
            current = canonical;
        }
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, ec))) {
            break;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) {
            break;
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.lexically_normal();
}

bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
    // NTFS and FAT compare names without regard to case.
    return toLower(pathToUtf8(a)) == toLower(pathToUtf8(b));
#else
    return a == b;
#endif
}

std::mutex& protectedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const void*, std::filesystem::path>& protectedFiles() {
    static std::map<const void*, std::filesystem::path> files;
    return files;
}

} // namespace

void refuseDatabaseAsOutput(const std::filesystem::path& target, const std::filesystem::path& database) {
    const auto out = resolved(target);
    const auto db = resolved(database);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        auto companion = db;
        companion += suffix;
        // Another name of the same file (a hard link) is only visible to the file system.
        std::error_code ec;
        const bool sameFile = std::filesystem::exists(out, ec) && std::filesystem::exists(companion, ec) &&
                              std::filesystem::equivalent(out, companion, ec) && !ec;
        if (samePath(out, companion) || sameFile) {
            throw StateError("Refusing to write to " + pathToUtf8(target) + ": it is the database file" +
                             (*suffix != '\0' ? std::string(" journal") : std::string()) +
                             " being read. Choose another output file.");
        }
    }
}

void refuseDatabaseAsOutput(const std::filesystem::path& target) {
    std::map<const void*, std::filesystem::path> files;
    {
        const std::lock_guard lock(protectedMutex());
        files = protectedFiles();
    }
    for (const auto& [owner, database] : files) {
        refuseDatabaseAsOutput(target, database);
    }
}

void protectDatabaseFile(const void* owner, const std::filesystem::path& database) {
    const std::lock_guard lock(protectedMutex());
    protectedFiles()[owner] = database;
}

void releaseDatabaseFile(const void* owner) {
    const std::lock_guard lock(protectedMutex());
    protectedFiles().erase(owner);
}

void writeFileReplacing(const std::filesystem::path& target, std::string_view bytes) {
    refuseDatabaseAsOutput(target);
    const auto finalPath = resolved(target);
    try {
        // Removed again by its destructor unless committed, so a failure leaves what was there.
        DurableFile temporary(uniqueSiblingPath(finalPath, "writing"));
        temporary.write(bytes.data(), bytes.size());
        temporary.commit();
        try {
            replaceFile(temporary.path(), finalPath);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(temporary.path(), ignored);
            throw;
        }
    } catch (const std::system_error& e) {
        throw StateError("Could not write " + pathToUtf8(target) + " (" + e.code().message() + ").");
    }
}

} // namespace tallymed
