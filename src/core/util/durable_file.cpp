/*
 * Writes new files so that each one is either fully written and flushed to disk or removed again,
 * along with file and folder helpers. A DurableFile is created exclusively with owner-only access;
 * write appends and writeAt patches bytes already written; commit syncs and closes the file and
 * marks it to be kept, and the destructor deletes any file that was not committed. To replace a
 * file, a caller writes to a uniqueSiblingPath, commits, then calls replaceFile, which renames the
 * file and flushes the folder entry with syncDirectory. copyFileDurably combines these steps, and
 * the read and path helpers report errors the same way through fail.
 */
#include "durable_file.h"

#include "../crypto/crypto.h"
#include "owner_only.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallymed {

namespace {

// Only the file name goes into the message, never the full path.
[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + pathToUtf8(path.filename()));
}

// The hex text of six random bytes.
std::string randomSuffix() { return crypto::hexEncode(crypto::secureRandom(6)); }

} // namespace

DurableFile::DurableFile(std::filesystem::path path) : m_path(std::move(path)) {
#ifdef _WIN32
    // _O_EXCL makes creation fail when the name already exists, and _SH_DENYRW stops other opens
    // while this handle is held.
    const int error = _wsopen_s(&m_fd, m_path.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                _SH_DENYRW, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        m_fd = -1;
        fail(error, "Could not create", m_path);
    }
    // _S_IREAD | _S_IWRITE only clears the read-only flag; the access list makes it the owner's.
    std::error_code ignored;
    // If narrowing the access list fails, the error is ignored and the file is still used.
    restrictToOwner(m_path, ignored);
#else
    // O_EXCL refuses any existing name, symbolic links included; O_CLOEXEC keeps the handle from
    // passing to child processes.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (m_fd < 0) {
        fail(errno, "Could not create", m_path);
    }
#endif
}

DurableFile::~DurableFile() {
    // The handle is closed before the removal, because an open file cannot be deleted on Windows.
    closeHandle();
    if (!m_committed) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
}

void DurableFile::closeHandle() noexcept {
    if (m_fd >= 0) {
#ifdef _WIN32
        _close(m_fd);
#else
        ::close(m_fd);
#endif
        // Resetting to -1 makes a second call do nothing.
        m_fd = -1;
    }
}

void DurableFile::write(const void* data, std::size_t size) {
    if (m_fd < 0) {
        fail(EBADF, "Could not write", m_path);
    }
    const auto* bytes = static_cast<const char*>(data);
    // Loops because a write may take fewer bytes than asked; a 3 GiB buffer goes out as three 1
    // GiB calls.
    while (size > 0) {
        // Slices keep each call within what every platform's write accepts.
        const unsigned int chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(size);
#ifdef _WIN32
        const int written = _write(m_fd, bytes, chunk);
#else
        const ssize_t written = ::write(m_fd, bytes, chunk);
        if (written < 0 && errno == EINTR) {
            continue;
        }
#endif
        if (written <= 0) {
            // A write that stores nothing and reports no error is treated as a full disk.
            fail(written < 0 ? errno : ENOSPC, "Could not write", m_path);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void DurableFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    if (m_fd < 0) {
        fail(EBADF, "Could not write", m_path);
    }
#ifdef _WIN32
    // Remembers the end of the file and seeks back to it after the patch, so later calls to write
    // still append.
    const __int64 end = _lseeki64(m_fd, 0, SEEK_END);
    if (end < 0 || _lseeki64(m_fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
        fail(errno, "Could not write", m_path);
    }
    write(data, size);
    if (_lseeki64(m_fd, end, SEEK_SET) < 0) {
        fail(errno, "Could not write", m_path);
    }
#else
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite leaves the file offset unchanged, so no seeking back is needed.
        const ssize_t written = ::pwrite(m_fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail(written < 0 ? errno : ENOSPC, "Could not write", m_path);
        }
        bytes += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
#endif
}

void DurableFile::commit() {
    if (m_fd < 0) {
        fail(EBADF, "Could not write", m_path);
    }
#ifdef _WIN32
    const bool synced = _commit(m_fd) == 0;
    const bool closed = _close(m_fd) == 0;
#else
    const bool synced = ::fsync(m_fd) == 0;
    // close may overwrite errno, so a failed sync reports its own error and not the close's.
    const int syncError = errno;
    const bool closed = ::close(m_fd) == 0;
    if (!synced) {
        errno = syncError;
    }
#endif
    // Cleared before any throw so the destructor does not close the file again; m_committed stays
    // false on failure, so the file is deleted.
    m_fd = -1;
    if (!synced || !closed) {
        fail(errno, "Could not write", m_path);
    }
    m_committed = true;
}

std::filesystem::path uniqueSiblingPath(const std::filesystem::path& target, const std::string& tag) {
    for (;;) {
        auto candidate = target;
        candidate += "." + tag + "-" + randomSuffix();
        // The check does not reserve the name; DurableFile's exclusive create is what refuses a
        // name taken in the meantime.
        if (!std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::rename(from, to);
    // A bare file name lives in the current folder, ".".
    syncDirectory(to.has_parent_path() ? to.parent_path() : std::filesystem::path("."));
}

void syncDirectory(const std::filesystem::path& directory) noexcept {
#ifndef _WIN32
    // Errors are ignored, because the rename has already taken place.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)directory;
#endif
}

std::filesystem::path makePrivateTempDirectory(const std::string& prefix) {
    const auto base = std::filesystem::temp_directory_path();
#ifndef _WIN32
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    // mkdtemp creates the folder with mode 0700 in one step: nobody else can slip in between.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Could not create a temporary folder");
    }
    // mkdtemp has replaced the XXXXXX in place, so pattern now holds the created path.
    return pattern;
#else
    for (;;) {
        auto candidate = base / (prefix + randomSuffix());
        std::error_code ec;
        // false without an error means the name exists, so the loop tries another suffix.
        if (std::filesystem::create_directory(candidate, ec)) {
            // Under the user's own temporary folder, which other users cannot read on Windows.
            return candidate;
        }
        if (ec) {
            throw std::system_error(ec, "Could not create a temporary folder");
        }
    }
#endif
}

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(ENOENT, "Could not open", path);
    }
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    in.seekg(0, std::ios::beg);
    // The size comes from seeking to the end; a failed tellg gives -1 and so an empty result.
    std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        fail(EIO, "Could not read", path);
    }
    return bytes;
}

std::string readWholeTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(ENOENT, "Could not open", path);
    }
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    in.seekg(0, std::ios::beg);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (!text.empty() && !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        fail(EIO, "Could not read", path);
    }
    return text;
}

std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    // Copies the UTF-8 code units byte for byte.
    return std::string(text.begin(), text.end());
}

std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void copyFileDurably(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        fail(ENOENT, "Could not open", source);
    }
    DurableFile out(destination);
    std::vector<char> buffer(std::size_t{1} << 20);
    // The last short read sets the stream state and ends the loop, but gcount still gives its
    // bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        if (got > 0) {
            out.write(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    // bad() tells a read error apart from the end of the file; throwing before commit lets the
    // destructor of out remove the partial copy.
    if (in.bad()) {
        fail(EIO, "Could not read", source);
    }
    out.commit();
}

} // namespace tallymed
