#pragma once

#include "xlsx_limits.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallymed {

// A read-only zip archive over bytes in memory (libzip), handing out whole entries within the
// limits: an entry that is too large, unpacks far beyond its packed size, or lies about its
// size is refused with XlsxError before its bytes pile up.
class ZipArchive {
public:
    // Throws XlsxError when the bytes are not a readable zip archive.
    ZipArchive(std::string bytes, const XlsxLimits& limits);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool contains(std::string_view name) const;
    // The unpacked entry, or none when there is no entry of that name. Throws XlsxError for an
    // entry beyond the limits or one that fails to unpack (bad CRC, encryption, truncation).
    std::optional<std::string> read(std::string_view name);

    // Fills a buffer with the next unpacked bytes of an entry and returns how many (0 at its end).
    using Chunks = std::function<std::size_t(char* buffer, std::size_t size)>;
    // The entry unpacked piece by piece under the same limits as `read`, so a large part is never
    // held whole; none when there is no entry of that name. The pieces throw XlsxError where
    // `read` would. The archive must outlive the returned function.
    std::optional<Chunks> stream(std::string_view name);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tallymed
