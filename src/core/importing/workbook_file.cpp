/*
 * Reads a whole workbook file into memory after checking its size, so a missing, non-regular or
 * oversized file is refused before the buffer is allocated.
 */
#include "workbook_file.h"

#include "../util/errors.h"
#include "product_import_parser.h"

#include <fstream>

namespace tallymed {

std::string readWorkbookFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Any failure throws the import's single unreadable message, whatever the cause.
    if (ec || !std::filesystem::is_regular_file(path, ec) || size > maxWorkbookFileBytes) {
        throw StateError(ProductImportParser::unreadableMessage);
    }
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized from the earlier query, so a file that shrank in between makes the read
    // come up short and throws.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        throw StateError(ProductImportParser::unreadableMessage);
    }
    return bytes;
}

} // namespace tallymed
