#include "output_file.h"

#include "errors.h"

#include <fstream>
#include <random>
#include <system_error>

namespace tallymed {

namespace {

std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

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
            throw StateError("Refusing to write to " + utf8(target) + ": it is the database file" +
                             (*suffix != '\0' ? std::string(" journal") : std::string()) +
                             " being read. Choose another output file.");
        }
    }
}

void writeFileReplacing(const std::filesystem::path& target, std::string_view bytes) {
    const auto finalPath = resolved(target);
    std::random_device random;
    auto temporary = finalPath;
    temporary += ".tmp-" + std::to_string(random());
    const auto fail = [&](const std::string& why) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return StateError("Could not write " + utf8(target) + " (" + why + ").");
    };
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        if (!stream) {
            throw fail("the folder cannot be written to");
        }
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        stream.flush();
        if (!stream) {
            throw fail("the disk may be full");
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, finalPath, ec);
    if (ec) {
        throw fail(ec.message());
    }
}

} // namespace tallymed
