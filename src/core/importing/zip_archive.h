#pragma once

#include "xlsx_limits.h"

#include <cstdint>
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

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tallymed
