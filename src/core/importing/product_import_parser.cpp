#include "product_import_parser.h"

#include "../util/errors.h"
#include "../util/text.h"
#include "xlsx_error.h"
#include "xlsx_workbook.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <new>
#include <optional>

namespace tallymed {

namespace {

enum class Field {
    name,
    genericName,
    sku,
    barcode,
    category,
    unitOfMeasure,
    reorderLevel,
    defaultSellingPrice,
    requiresPrescription,
    vatApplicable,
    isActive
};

// Lower-cased with everything but a-z and 0-9 removed: "Selling Price (GHS)" -> "sellingpriceghs".
std::string normalise(std::string_view text) {
    std::string out;
    for (char c : toLower(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        }
    }
    return out;
}

std::optional<Field> fieldOfHeader(const std::string& header) {
    static const std::map<std::string, Field, std::less<>> aliases = {
        {"productname", Field::name},
        {"name", Field::name},
        {"medicine", Field::name},
        {"medicinename", Field::name},
        {"item", Field::name},
        {"itemname", Field::name},
        {"genericname", Field::genericName},
        {"generic", Field::genericName},
        {"sku", Field::sku},
        {"code", Field::sku},
        {"productcode", Field::sku},
        {"barcode", Field::barcode},
        {"barcodeno", Field::barcode},
        {"category", Field::category},
        {"unit", Field::unitOfMeasure},
        {"uom", Field::unitOfMeasure},
        {"unitofmeasure", Field::unitOfMeasure},
        {"reorder", Field::reorderLevel},
        {"reorderlevel", Field::reorderLevel},
        {"minstock", Field::reorderLevel},
        {"minimumstock", Field::reorderLevel},
        {"defaultsellingprice", Field::defaultSellingPrice},
        {"sellingprice", Field::defaultSellingPrice},
        {"price", Field::defaultSellingPrice},
        {"retailprice", Field::defaultSellingPrice},
        {"prescription", Field::requiresPrescription},
        {"prescriptionrequired", Field::requiresPrescription},
        {"requiresprescription", Field::requiresPrescription},
        {"rx", Field::requiresPrescription},
        {"vat", Field::vatApplicable},
        {"vatapplicable", Field::vatApplicable},
        {"taxable", Field::vatApplicable},
        {"active", Field::isActive},
        {"isactive", Field::isActive},
        {"status", Field::isActive},
    };
    const auto it = aliases.find(normalise(header));
    return it == aliases.end() ? std::nullopt : std::optional(it->second);
}

std::optional<bool> yesNo(std::string_view text) {
    const std::string v = normalise(text);
    for (const char* yes : {"1", "true", "yes", "y", "active", "enabled", "on"}) {
        if (v == yes) {
            return true;
        }
    }
    for (const char* no : {"0", "false", "no", "n", "inactive", "disabled", "off"}) {
        if (v == no) {
            return false;
        }
    }
    return std::nullopt;
}

// "GHS 1,250.50" -> "1250.50": the currency word, thousands separators and spaces go (no-break
// spaces too, which spreadsheets use as thousands separators in many locales).
std::string cleanNumberText(std::string_view text) {
    std::string s = trim(text);
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (i + 3 <= s.size() && (s[i] == 'g' || s[i] == 'G') && (s[i + 1] == 'h' || s[i + 1] == 'H') &&
            (s[i + 2] == 's' || s[i + 2] == 'S')) {
            i += 3;
        } else if (s[i] == ',' || s[i] == ' ') {
            ++i;
        } else if (s.compare(i, 2, "\xC2\xA0") == 0) {
            i += 2;
        } else if (s.compare(i, 3, "\xE2\x80\xAF") == 0) {
            i += 3;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// A plain decimal number ("12", "-5", "1250.50", ".5", "1e3"); infinities and NaN are not prices.
std::optional<double> readDecimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '-' || s.front() == '.')) {
        return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

std::string twoDigits(int v) {
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "%02d", v);
    return buf.data();
}

std::string doubleText(double v) {
    std::array<char, 400> buf{};
    if (std::isfinite(v) && v == std::floor(v)) {
        // Whole numbers print without a fraction: 12.0 reads as "12", 1e20 as all its digits.
        const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 0);
        std::string out(buf.data(), r.ptr);
        return out == "-0" ? "0" : out;
    }
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return std::string(buf.data(), r.ptr);
}

// Whether the cell's text (as `cellText` gives it) is blank, without building the text: numbers,
// booleans, dates and times always read as something.
bool isBlankCell(const XlsxCell& cell) {
    switch (cell.kind) {
    case XlsxCell::Kind::empty:
        return !cell.formula || isBlank(*cell.formula);
    case XlsxCell::Kind::text:
    case XlsxCell::Kind::error:
        return isBlank(cell.text);
    default:
        return false;
    }
}

bool isBlankRow(const XlsxRow& row) {
    for (const auto& cell : row.cells) {
        if (!isBlankCell(cell)) {
            return false;
        }
    }
    return true;
}

constexpr std::size_t fieldCount = static_cast<std::size_t>(Field::isActive) + 1;
// The column (1 for A) each field is read from; 0 where the sheet has no such column.
using ColumnMap = std::array<std::uint32_t, fieldCount>;

class RowReader {
public:
    RowReader(const XlsxRow& row, const ColumnMap& columns) : m_row(row), m_columns(columns) {}

    // The trimmed text of the field's column; "" when the column or the cell is missing.
    std::string text(Field f) const {
        const std::uint32_t column = m_columns[static_cast<std::size_t>(f)];
        if (column == 0) {
            return {};
        }
        const XlsxCell* cell = m_row.cell(column);
        if (cell && (cell->kind == XlsxCell::Kind::text || cell->kind == XlsxCell::Kind::error)) {
            return trim(cell->text); // the text as it is, without a copy first
        }
        return trim(ProductImportParser::cellText(cell));
    }

private:
    const XlsxRow& m_row;
    const ColumnMap& m_columns;
};

ProductImportRow parseRow(const XlsxRow& row, const ColumnMap& columns) {
    const RowReader r(row, columns);
    ProductImportRow out;
    out.rowNumber = row.number;
    out.name = r.text(Field::name);
    if (out.name.empty()) {
        out.errors.emplace_back("Product name is required");
    }

    std::int64_t reorderLevel = 0;
    if (const std::string t = r.text(Field::reorderLevel); !t.empty()) {
        const auto v = readDecimal(cleanNumberText(t));
        // Whole and within the range a double holds exactly.
        if (v && *v >= 0 && *v == std::floor(*v) && *v <= 9007199254740992.0) {
            reorderLevel = static_cast<std::int64_t>(*v);
        } else {
            out.errors.emplace_back("Reorder level must be a whole number of 0 or more");
        }
    }

    double price = 0;
    if (const std::string t = r.text(Field::defaultSellingPrice); !t.empty()) {
        const auto v = readDecimal(cleanNumberText(t));
        if (v && *v >= 0) {
            price = *v == 0 ? 0.0 : *v; // no negative zero
        } else {
            out.errors.emplace_back("Default selling price must be 0 or more");
        }
    }

    const auto flag = [&](Field f, bool fallback, const char* label) {
        const std::string t = r.text(f);
        if (t.empty()) {
            return fallback;
        }
        const auto v = yesNo(t);
        if (!v) {
            out.errors.push_back(std::string(label) + " must be Yes or No");
            return fallback;
        }
        return *v;
    };
    const bool prescription = flag(Field::requiresPrescription, false, "Prescription required");
    const bool vat = flag(Field::vatApplicable, false, "VAT applicable");
    const bool active = flag(Field::isActive, true, "Active");

    if (!out.errors.empty()) {
        return out;
    }
    ProductInput input;
    input.name = out.name;
    input.genericName = r.text(Field::genericName);
    input.sku = r.text(Field::sku);
    input.barcode = r.text(Field::barcode);
    input.category = r.text(Field::category);
    input.unitOfMeasure = r.text(Field::unitOfMeasure);
    if (input.unitOfMeasure.empty()) {
        input.unitOfMeasure = "unit";
    }
    input.reorderLevel = reorderLevel;
    input.defaultSellingPrice = price;
    input.requiresPrescription = prescription;
    input.vatApplicable = vat;
    input.isActive = active;
    out.input = std::move(input);
    return out;
}

} // namespace

std::string ProductImportParser::cellText(const XlsxCell* cell) {
    if (!cell) {
        return {};
    }
    switch (cell->kind) {
    case XlsxCell::Kind::empty:
        return cell->formula.value_or(std::string());
    case XlsxCell::Kind::text:
    case XlsxCell::Kind::error:
        return cell->text;
    case XlsxCell::Kind::integer:
        return std::to_string(cell->integer);
    case XlsxCell::Kind::number:
        return doubleText(cell->number);
    case XlsxCell::Kind::boolean:
        return cell->boolean ? "Yes" : "No";
    case XlsxCell::Kind::date:
    case XlsxCell::Kind::dateTime: {
        std::array<char, 16> buf{};
        std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02d", cell->year, cell->month, cell->day);
        return buf.data();
    }
    case XlsxCell::Kind::time:
        return twoDigits(cell->secondOfDay / 3600) + ":" + twoDigits(cell->secondOfDay / 60 % 60) + ":" +
               twoDigits(cell->secondOfDay % 60);
    }
    return {};
}

namespace {

// Builds the preview from a sheet's rows as they arrive in order: the header is looked for among
// the first rows, and every non-blank row below it is parsed at once, so the sheet itself is never
// held.
class PreviewBuilder {
public:
    void add(const XlsxRow& row) {
        const bool blank = isBlankRow(row);
        m_hasProductRows = m_hasProductRows || !blank;
        if (!m_headerFound) {
            if (row.number <= ProductImportParser::headerSearchRows) {
                findHeader(row);
            }
            return;
        }
        if (!blank) {
            m_rows.push_back(parseRow(row, m_columns));
        }
    }

    // Room for the rows a sheet says it holds, so ten thousand rows are not moved again and again
    // as the list grows. Bounded well below what the claim could ask for: the figure comes from
    // the file, and a few kilobytes can claim a million rows.
    static constexpr std::uint32_t maxReservedRows = 25'000;
    void expectRows(std::uint32_t lastRow) { m_rows.reserve(std::min(lastRow, maxReservedRows)); }

    // A sheet whose rows come out of order (no producer writes one), read again in two passes
    // instead of being held whole: the first finds the header among the first rows, the second
    // parses every row below it as it comes. Only the parsed rows, which the preview holds
    // anyway, are kept, and they are put in row order at the end. A row given twice counts by its
    // first appearance.
    void readOutOfOrder(XlsxWorkbook& workbook, std::size_t index, std::uint32_t maxRows) {
        *this = PreviewBuilder();
        std::vector<bool> seen(std::size_t{maxRows} + 1);
        const auto firstAppearance = [&seen](const XlsxRow& row) {
            if (row.number >= seen.size() || seen[row.number]) {
                return false;
            }
            seen[row.number] = true;
            return true;
        };
        std::vector<XlsxRow> top;
        workbook.forEachRow(index, [&](const XlsxRow& row) {
            if (!firstAppearance(row)) {
                return;
            }
            m_hasProductRows = m_hasProductRows || !isBlankRow(row);
            if (row.number <= ProductImportParser::headerSearchRows) {
                top.push_back(row);
            }
        });
        std::sort(top.begin(), top.end(), [](const XlsxRow& a, const XlsxRow& b) { return a.number < b.number; });
        for (const auto& row : top) {
            if (!m_headerFound) {
                findHeader(row);
            }
        }
        if (!m_headerFound) {
            return;
        }
        std::fill(seen.begin(), seen.end(), false);
        workbook.forEachRow(index, [&](const XlsxRow& row) {
            if (firstAppearance(row) && row.number > m_headerRow && !isBlankRow(row)) {
                m_rows.push_back(parseRow(row, m_columns));
            }
        });
        std::stable_sort(m_rows.begin(), m_rows.end(), [](const ProductImportRow& a, const ProductImportRow& b) {
            return a.rowNumber < b.rowNumber;
        });
    }

    // Whether the sheet has a non-blank row at all: the first such sheet is the one read.
    bool hasProductRows() const { return m_hasProductRows; }
    bool headerFound() const { return m_headerFound; }
    std::vector<ProductImportRow> takeRows() { return std::move(m_rows); }

private:
    void findHeader(const XlsxRow& row) {
        ColumnMap mapped{};
        for (const auto& cell : row.cells) {
            if (const auto field = fieldOfHeader(trim(ProductImportParser::cellText(&cell)))) {
                auto& column = mapped[static_cast<std::size_t>(*field)];
                if (column == 0) {
                    column = cell.column; // cells run left to right: the leftmost stays
                }
            }
        }
        if (mapped[static_cast<std::size_t>(Field::name)] != 0) {
            m_headerFound = true;
            m_columns = mapped;
            m_headerRow = row.number;
        }
    }

    bool m_hasProductRows = false;
    bool m_headerFound = false;
    std::uint32_t m_headerRow = 0;
    ColumnMap m_columns{};
    std::vector<ProductImportRow> m_rows;
};

} // namespace

ProductImportPreview ProductImportParser::parseXlsx(std::string bytes, const std::string& fileName) const {
    std::optional<PreviewBuilder> chosen;
    std::string sheetName;
    try {
        XlsxWorkbook workbook = XlsxWorkbook::open(std::move(bytes), m_limits);
        for (std::size_t i = 0; i < workbook.sheetNames().size() && !chosen; ++i) {
            PreviewBuilder builder;
            if (!workbook.forEachRowInOrder(
                    i, [&builder](const XlsxRow& row) { builder.add(row); },
                    [&builder](std::uint32_t lastRow) { builder.expectRows(lastRow); })) {
                builder.readOutOfOrder(workbook, i, m_limits.maxRows);
            }
            if (builder.hasProductRows()) {
                chosen = std::move(builder);
                sheetName = workbook.sheetNames()[i];
            }
        }
    } catch (const XlsxError&) {
        throw StateError(unreadableMessage);
    } catch (const std::bad_alloc&) {
        throw StateError(unreadableMessage);
    }
    if (!chosen) {
        throw StateError(noProductRowsMessage);
    }
    if (!chosen->headerFound()) {
        throw StateError(noHeaderMessage);
    }
    ProductImportPreview preview{fileName, sheetName, chosen->takeRows()};
    if (preview.rows.empty()) {
        throw StateError(noRowsBelowHeaderMessage);
    }
    return preview;
}

} // namespace tallymed
