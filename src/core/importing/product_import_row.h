#pragma once

#include "../models/entities.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// One product row of a workbook: a ready input, or the problems that keep it out.
struct ProductImportRow {
    std::uint32_t rowNumber = 0; // the row's number in the sheet, 1 for the first
    std::string name;            // the product name as read, trimmed; may be empty
    std::optional<ProductInput> input;
    std::vector<std::string> errors; // in the order of the parser's checks

    bool isValid() const { return input.has_value() && errors.empty(); }
};

} // namespace tallymed
