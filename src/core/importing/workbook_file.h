#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tallymed {

// Largest workbook file the import reads; far beyond any catalog, well below what would strain
// the workstation.
inline constexpr std::uintmax_t maxWorkbookFileBytes = 128ull << 20;

// The bytes of a workbook file. Throws StateError with the import's "Only readable .xlsx
// workbooks can be imported." when the file is missing, unreadable or larger than the limit.
std::string readWorkbookFile(const std::filesystem::path& path);

} // namespace tallymed
