#pragma once

#include <filesystem>
#include <system_error>

namespace tallymed {

// Makes a file or folder readable and writable by the current user alone: mode 0600 (files) or
// 0700 (folders) on POSIX; on Windows a protected access list with one entry, the current user
// with full control, so nothing is inherited from the parent folder. The database, backups in the
// making and the copies kept before a restore hold password hashes, session tokens and a
// pharmacy's sales. Reports failure through `error` and never throws.
void restrictToOwner(const std::filesystem::path& path, std::error_code& error) noexcept;

} // namespace tallymed
