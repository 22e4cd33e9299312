#pragma once

#include "product_import_preview.h"
#include "xlsx_limits.h"

#include <string>

namespace tallymed {

struct XlsxCell;

// Turns the bytes of an .xlsx workbook into an import preview. Forgiving about layout (a header
// row anywhere in the first 10 rows, columns in any order under many names, money written with
// "GHS" and thousands separators), strict about values. Reads only; holds no state.
class ProductImportParser {
public:
    static constexpr const char* unreadableMessage = "Only readable .xlsx workbooks can be imported.";
    static constexpr const char* noProductRowsMessage = "The workbook does not contain product rows.";
    static constexpr const char* noHeaderMessage = "The sheet needs a header row with a product name column.";
    static constexpr const char* noRowsBelowHeaderMessage = "The sheet does not contain any product rows.";
    // Rows searched for the header, counted from the sheet's first row.
    static constexpr std::uint32_t headerSearchRows = 10;

    explicit ProductImportParser(XlsxLimits limits = {}) : m_limits(limits) {}

    // The preview of the first sheet with a non-blank row. Throws StateError with one of the four
    // messages above; problems of single rows are reported in their `errors`, never thrown.
    ProductImportPreview parseXlsx(std::string bytes, const std::string& fileName) const;

    // A cell as the parser reads it: text as is, numbers in decimal (12.0 as "12"), booleans as
    // "Yes"/"No", dates as "YYYY-MM-DD", times as "HH:MM:SS", error cells as their code; a
    // formula by its cached result, or its formula text when none was stored.
    static std::string cellText(const XlsxCell* cell);

private:
    XlsxLimits m_limits;
};

} // namespace tallymed
