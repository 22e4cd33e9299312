#pragma once

#include "product_import_row.h"

#include <string>
#include <vector>

namespace tallymed {

// What a workbook would import: every non-blank row below the header, in sheet order.
struct ProductImportPreview {
    std::string fileName;
    std::string sheetName;
    std::vector<ProductImportRow> rows;

    std::vector<ProductImportRow> validRows() const;
    std::vector<ProductImportRow> invalidRows() const;
    std::vector<ProductInput> validInputs() const;
};

} // namespace tallymed
