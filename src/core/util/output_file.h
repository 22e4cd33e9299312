#pragma once

#include <filesystem>
#include <string_view>

namespace tallymed {

// Throws a StateError when `target` is the database file `database` or one of its companion
// files (-journal, -wal, -shm), directly, through a symbolic link or as another name of the same
// file: an export or a reprint must never overwrite the data it was read from.
void refuseDatabaseAsOutput(const std::filesystem::path& target, const std::filesystem::path& database);

// Writes `bytes` to a new temporary file beside `target`, flushes it and renames it over
// `target`, so a reader never sees a half-written file and a failure leaves what was there.
// Throws a StateError naming the file when it cannot be written.
void writeFileReplacing(const std::filesystem::path& target, std::string_view bytes);

} // namespace tallymed
