#pragma once

#include <filesystem>
#include <string_view>

namespace tallymed {

// The one check every output of the program and the admin tool goes through before it writes:
// throws a StateError when `target` is the database file `database` or one of its companion
// files (-journal, -wal, -shm), by whatever spelling: relative or absolute, with "." and ".."
// steps, through symbolic links (also one whose file does not exist yet), as a hard link to the
// same file, or (on Windows, whose names ignore case) in another letter case. An export, a
// reprint or a backup must never overwrite the data it was read from. Nothing is written.
void refuseDatabaseAsOutput(const std::filesystem::path& target, const std::filesystem::path& database);
// The same check against every database file this process has open, for writers that are far
// from the store: save dialogs, print-to-file, the backup writer.
void refuseDatabaseAsOutput(const std::filesystem::path& target);

// The store marks its file while its connection is open (`owner` is the connection), so
// `refuseDatabaseAsOutput(target)` protects it; releasing an owner that holds none does nothing.
void protectDatabaseFile(const void* owner, const std::filesystem::path& database);
void releaseDatabaseFile(const void* owner);

// Writes `bytes` to a new temporary file beside `target`, flushes it and renames it over
// `target`, so a reader never sees a half-written file and a failure leaves what was there.
// Refuses an open database file as `target` first. Throws a StateError naming the file when it
// cannot be written.
void writeFileReplacing(const std::filesystem::path& target, std::string_view bytes);

} // namespace tallymed
