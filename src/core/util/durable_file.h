#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tallymed {

// A new file written so that it is either complete on disk or gone: it is created exclusively
// (never opening an existing file), readable and writable by its owner only, and removed again
// by the destructor unless `commit` flushed it to the disk first. Write failures (a full disk, a
// file size limit, a vanished drive) throw std::system_error naming the file.
class DurableFile {
public:
    explicit DurableFile(std::filesystem::path path);
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    void write(const void* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Overwrites bytes already written at `offset` (a field only known once the rest is out);
    // later writes still append.
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    // Flushes the data to the disk and closes the file; from then on it stays.
    void commit();

private:
    void closeHandle() noexcept;

    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// A path beside `target` that does not exist yet: target's file name, `tag` and a random suffix.
std::filesystem::path uniqueSiblingPath(const std::filesystem::path& target, const std::string& tag);

// Renames `from` over `to` (replacing it) and flushes the folder entry where the system allows,
// so the new name survives a power cut. Throws std::filesystem::filesystem_error.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries to the disk (POSIX); nothing on Windows, where renames are durable.
void syncDirectory(const std::filesystem::path& directory) noexcept;

// A new folder in the system's temporary folder, named `prefix` and a unique suffix, open to its
// owner only. Throws std::system_error.
std::filesystem::path makePrivateTempDirectory(const std::string& prefix);

// The whole content of a file. Throws std::system_error naming the file.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path);
std::string readWholeTextFile(const std::filesystem::path& path);

// A path's text in UTF-8 whatever the platform's own encoding (messages, audit details).
std::string pathToUtf8(const std::filesystem::path& path);
// A path from UTF-8 text (what the screens and the command line hand over).
std::filesystem::path pathFromUtf8(const std::string& text);

// Copies a file into a new DurableFile at `destination`, committed. Throws std::system_error.
void copyFileDurably(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace tallymed
