#pragma once

#include "xlsx_limits.h"
#include "xlsx_sheet.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallymed {

// A read-only .xlsx workbook (Office Open XML spreadsheet) on libzip, pugixml for the small parts
// and a streaming XML reader for the sheets and the shared strings. Follows the
// package relationships to the workbook, its sheets, shared strings and styles; reads typed
// cells (shared and inline strings with rich-text runs joined, numbers, booleans, errors,
// formulas with their cached values, dates and times from built-in and custom number formats in
// the 1900 or 1904 date system). Parts are unpacked only when needed and only within `XlsxLimits`;
// XML with a document type declaration is refused, so no entity is ever expanded.
// Every failure is an XlsxError.
class XlsxWorkbook {
public:
    static XlsxWorkbook open(std::string bytes, const XlsxLimits& limits = {});
    ~XlsxWorkbook();
    XlsxWorkbook(XlsxWorkbook&&) noexcept;
    XlsxWorkbook& operator=(XlsxWorkbook&&) noexcept;

    // Sheet names in workbook order.
    const std::vector<std::string>& sheetNames() const;
    bool uses1904DateSystem() const;
    // The sheet at `index` of `sheetNames()` (a chart sheet reads as a sheet without rows).
    XlsxSheet readSheet(std::size_t index);
    // The same rows handed to `visit` one at a time while the sheet unpacks, without ever holding
    // the sheet: memory stays flat however long it is. Rows come in the file's order; at the first
    // row numbered at or below the one before it, the reading stops and false is returned (such a
    // sheet is read whole with `readSheet`, which puts its rows in order). The row passed to `visit`
    // lives only for the call. `declaredLastRow`, when given, hears the last row of the range the
    // sheet says it uses, before any row: a hint for reserving room, never a promise.
    bool forEachRowInOrder(std::size_t index, const std::function<void(const XlsxRow&)>& visit,
                           const std::function<void(std::uint32_t)>& declaredLastRow = {});

    // Every row that holds a cell, in the file's order whatever its number, without holding the
    // sheet: a row may come twice or out of order, and the caller decides what that means.
    void forEachRow(std::size_t index, const std::function<void(const XlsxRow&)>& visit);

private:
    struct Impl;
    explicit XlsxWorkbook(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tallymed
