#pragma once

#include "backup_manifest.h"

#include <filesystem>

namespace tallymed {

// A backup decrypted into "restore.sqlite" inside a private temporary folder, with the manifest
// it came with. The folder and everything in it are removed when this is destroyed, on every
// path, failures included; errors while removing are ignored.
class RestoredBackup {
public:
    RestoredBackup(std::filesystem::path folder, BackupManifest manifest);
    ~RestoredBackup();
    RestoredBackup(RestoredBackup&& other) noexcept;
    RestoredBackup& operator=(RestoredBackup&& other) noexcept;
    RestoredBackup(const RestoredBackup&) = delete;
    RestoredBackup& operator=(const RestoredBackup&) = delete;

    static constexpr const char* fileName = "restore.sqlite";
    static constexpr const char* folderPrefix = "tallymed_restore_";

    std::filesystem::path file() const { return m_folder / fileName; }
    const std::filesystem::path& folder() const { return m_folder; }
    const BackupManifest& manifest() const { return m_manifest; }
    void setManifest(BackupManifest manifest) { m_manifest = std::move(manifest); }

private:
    void removeFolder() noexcept;

    std::filesystem::path m_folder;
    BackupManifest m_manifest;
};

} // namespace tallymed
