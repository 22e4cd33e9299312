/*
 * Sorts a preview's rows by validity, where valid means an input is present and no errors were
 * recorded. Each method copies the matching rows, or their inputs, out in sheet order.
 */
#include "product_import_preview.h"

namespace tallymed {

std::vector<ProductImportRow> ProductImportPreview::validRows() const {
    std::vector<ProductImportRow> out;
    for (const auto& row : rows) {
        if (row.isValid()) {
            out.push_back(row);
        }
    }
    return out;
}

std::vector<ProductImportRow> ProductImportPreview::invalidRows() const {
    std::vector<ProductImportRow> out;
    for (const auto& row : rows) {
        if (!row.isValid()) {
            out.push_back(row);
        }
    }
    return out;
}

std::vector<ProductInput> ProductImportPreview::validInputs() const {
    std::vector<ProductInput> out;
    for (const auto& row : rows) {
        if (row.isValid()) {
            // isValid has just checked that input is set, so this dereference always finds a
            // value.
            out.push_back(*row.input);
        }
    }
    return out;
}

} // namespace tallymed
