#include "output_file.h"

#include "durable_file.h"
#include "errors.h"

#include <system_error>

namespace tallymed {

namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    auto result = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? std::filesystem::absolute(path) : result;
}

} // namespace

void refuseDatabaseAsOutput(const std::filesystem::path& target, const std::filesystem::path& database) {
    const auto out = resolved(target);
    const auto db = resolved(database);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        auto companion = db;
        companion += suffix;
        std::error_code ec;
        const bool sameFile = std::filesystem::exists(out, ec) && std::filesystem::exists(companion, ec) &&
                              std::filesystem::equivalent(out, companion, ec) && !ec;
        if (out == companion || sameFile) {
            throw StateError("Refusing to write to " + pathToUtf8(target) + ": it is the database file" +
                             (*suffix != '\0' ? std::string(" journal") : std::string()) +
                             " being read. Choose another output file.");
        }
    }
}

void writeFileReplacing(const std::filesystem::path& target, std::string_view bytes) {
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
