#pragma once

#include <cstddef>
#include <cstdint>

namespace tallymed {

// Bounds that keep a hostile or broken workbook from exhausting memory or time. The defaults
// leave room for catalogs far beyond any pharmacy's (hundreds of thousands of rows) while a zip
// bomb or a forged shared-strings table is refused before it is unpacked.
struct XlsxLimits {
    // Largest unpacked size of one part (a sheet, the shared strings, the styles).
    std::uint64_t maxEntryBytes = 256ull << 20;
    // Largest unpacked size of all parts read from one workbook.
    std::uint64_t maxTotalBytes = 512ull << 20;
    // Parts larger than `ratioCheckBytes` may not unpack to more than `maxCompressionRatio` times
    // their packed size: real sheets compress by 5 to 50 times, a zip bomb by a thousand.
    std::uint64_t ratioCheckBytes = 1ull << 20;
    std::uint64_t maxCompressionRatio = 200;
    std::size_t maxSharedStrings = 2'000'000;
    std::size_t maxSheets = 1024;
    // A sheet's addressable area, as in Excel, and the cells one sheet may hold.
    std::uint32_t maxRows = 1'048'576;
    std::uint32_t maxColumns = 16'384;
    std::size_t maxCells = 8'000'000;
    // How deeply the elements of a part may nest. Real parts need about seven levels; a few
    // kilobytes of rich text can nest a hundred thousand, which no reader should follow.
    std::size_t maxXmlDepth = 64;
};

} // namespace tallymed
