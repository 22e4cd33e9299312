#pragma once

#include "xlsx_cell.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tallymed {

// A row as stored: only the cells the file holds, ordered by column.
struct XlsxRow {
    std::uint32_t number = 0; // 1 for the first row
    std::vector<XlsxCell> cells;

    // The cell in a column (1 for A), or none when the row holds nothing there.
    const XlsxCell* cell(std::uint32_t column) const;
};

// A sheet's rows that hold at least one cell, in row order.
struct XlsxSheet {
    std::string name;
    std::vector<XlsxRow> rows;
};

} // namespace tallymed
