/*
 * Ties a temporary restore folder's lifetime to one RestoredBackup: the destructor and move
 * assignment delete the folder, and each move clears the source's path so only one object ever
 * removes it.
 */
#include "restored_backup.h"

#include <system_error>

namespace tallymed {

RestoredBackup::RestoredBackup(std::filesystem::path folder, BackupManifest manifest)
    : m_folder(std::move(folder)), m_manifest(std::move(manifest)) {}

RestoredBackup::~RestoredBackup() { removeFolder(); }

RestoredBackup::RestoredBackup(RestoredBackup&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_manifest(std::move(other.m_manifest)) {
    // With an empty path, the moved-from object's destructor finds nothing to remove.
    other.m_folder.clear();
}

RestoredBackup& RestoredBackup::operator=(RestoredBackup&& other) noexcept {
    if (this != &other) {
        // The folder this object held is deleted first; overwriting the path without this would
        // leave it on disk.
        removeFolder();
        m_folder = std::move(other.m_folder);
        m_manifest = std::move(other.m_manifest);
        other.m_folder.clear();
    }
    return *this;
}

void RestoredBackup::removeFolder() noexcept {
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
}

} // namespace tallymed
