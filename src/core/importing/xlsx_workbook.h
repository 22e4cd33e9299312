#pragma once

#include "xlsx_limits.h"
#include "xlsx_sheet.h"

#include <memory>
#include <string>
#include <vector>

namespace tallymed {

// A read-only .xlsx workbook (Office Open XML spreadsheet) on libzip and pugixml. Follows the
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

private:
    struct Impl;
    explicit XlsxWorkbook(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tallymed
