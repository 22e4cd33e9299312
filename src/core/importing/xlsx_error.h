#pragma once

#include <stdexcept>
#include <string>

namespace tallymed {

// A workbook the reader cannot or will not read: not a zip, a missing part, broken XML, or a
// part beyond the reader's limits. The text is for logs and tools; the import shows one
// user-facing message for all of them.
class XlsxError : public std::runtime_error {
public:
    explicit XlsxError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace tallymed
