// The workbook reader against files of real producers (checked-in fixtures) and against
// archives built here for the cases no producer writes: odd XML, hostile packages.
#include "core/importing/xlsx_error.h"
#include "core/importing/xlsx_number_format.h"
#include "core/importing/xlsx_workbook.h"
#include "fixtures/xlsx_builder.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tallymed {
namespace {

using Kind = XlsxCell::Kind;
using test::makeWorkbook;
using test::makeZip;
using test::readXlsxFixture;
using test::workbookEntries;
using test::WorkbookParts;

// Searches sheet.rows one by one for the row with that number, and throws runtime_error when it is
// absent, so a missing row fails the test instead of returning a bad reference.
const XlsxRow& rowNumbered(const XlsxSheet& sheet, std::uint32_t number) {
    for (const auto& row : sheet.rows) {
        if (row.number == number) {
            return row;
        }
    }
    throw std::runtime_error("no row " + std::to_string(number));
}

// Looks up the row, then the cell by column number starting at 1 (column 1 is A, 26 is Z), and
// throws when the row has no cell there.
const XlsxCell& cellAt(const XlsxSheet& sheet, std::uint32_t row, std::uint32_t column) {
    const XlsxCell* cell = rowNumbered(sheet, row).cell(column);
    if (!cell) {
        throw std::runtime_error("no cell");
    }
    return *cell;
}

TEST(XlsxWorkbook, ReadsOpenpyxlWorkbookWithInlineStringsAndSparseRows) {
    XlsxWorkbook wb = XlsxWorkbook::open(readXlsxFixture("catalog_openpyxl.xlsx"));
    ASSERT_EQ(wb.sheetNames(), (std::vector<std::string>{"Notes", "Products"}));
    // The "Notes" sheet reads as a sheet with no rows.
    EXPECT_TRUE(wb.readSheet(0).rows.empty());
    const XlsxSheet sheet = wb.readSheet(1);
    EXPECT_EQ(sheet.name, "Products");
    // Row 2 and row 10 are empty in the file and so absent.
    std::vector<std::uint32_t> numbers;
    for (const auto& r : sheet.rows) {
        numbers.push_back(r.number);
    }
    // Row numbers are the file's own, starting at 1, and the gaps are kept instead of renumbered.
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 3, 4, 5, 6, 7, 8, 9, 11}));
    EXPECT_EQ(cellAt(sheet, 3, 1).text, "Item Name");
    // A whole-number value reads as integer kind; 2.5 further down stays number kind.
    EXPECT_EQ(cellAt(sheet, 4, 3).kind, Kind::integer);
    EXPECT_EQ(cellAt(sheet, 4, 3).integer, 1001);
    EXPECT_EQ(cellAt(sheet, 4, 9).kind, Kind::boolean);
    EXPECT_TRUE(cellAt(sheet, 4, 9).boolean);
    EXPECT_EQ(cellAt(sheet, 7, 7).kind, Kind::number);
    EXPECT_DOUBLE_EQ(cellAt(sheet, 7, 7).number, 2.5);
    const XlsxCell& date = cellAt(sheet, 8, 5); // a date-time under a date-only format
    EXPECT_EQ(date.kind, Kind::date);
    EXPECT_EQ(std::tie(date.year, date.month, date.day), std::make_tuple(2024, 3, 5));
    // cell returns nullptr for a column the row does not have.
    EXPECT_EQ(rowNumbered(sheet, 6).cell(1), nullptr); // the nameless row has no A cell
}

TEST(XlsxWorkbook, ReadsLibreOfficeSharedStringsFormulasAndBooleanFormulas) {
    XlsxWorkbook wb = XlsxWorkbook::open(readXlsxFixture("libreoffice_catalog.xlsx"));
    const XlsxSheet sheet = wb.readSheet(0);
    EXPECT_EQ(cellAt(sheet, 1, 1).text, "Product Name");
    EXPECT_EQ(cellAt(sheet, 2, 1).text, "Paracetamol");
    // LibreOffice writes FALSE() as a formula with a cached boolean.
    const XlsxCell& falseFormula = cellAt(sheet, 2, 4);
    EXPECT_EQ(falseFormula.kind, Kind::boolean);
    EXPECT_FALSE(falseFormula.boolean);
    EXPECT_EQ(falseFormula.formula, "FALSE()");
    // A formula cell takes its kind and value from the cached result and keeps the formula text as
    // written, here "10*3".
    const XlsxCell& product = cellAt(sheet, 3, 2);
    EXPECT_EQ(product.kind, Kind::integer);
    EXPECT_EQ(product.integer, 30);
    EXPECT_EQ(product.formula, "10*3");
    const XlsxCell& date = cellAt(sheet, 3, 5);
    EXPECT_EQ(date.kind, Kind::date);
    EXPECT_EQ(std::tie(date.year, date.month, date.day), std::make_tuple(2024, 3, 5));
}

TEST(XlsxWorkbook, ReadsThe1904DateSystemAndTimes) {
    XlsxWorkbook wb = XlsxWorkbook::open(readXlsxFixture("dates_1904.xlsx"));
    // The workbook declares the 1904 date system, and its dates still read as 2024-03-05, so
    // serials are read by that system.
    EXPECT_TRUE(wb.uses1904DateSystem());
    const XlsxSheet sheet = wb.readSheet(0);
    const XlsxCell& date = cellAt(sheet, 2, 2);
    EXPECT_EQ(date.kind, Kind::date);
    EXPECT_EQ(std::tie(date.year, date.month, date.day), std::make_tuple(2024, 3, 5));
    const XlsxCell& time = cellAt(sheet, 2, 3);
    EXPECT_EQ(time.kind, Kind::time);
    // secondOfDay counts seconds from midnight: 14:30:15 gives 50400 + 1800 + 15 = 52215.
    EXPECT_EQ(time.secondOfDay, 14 * 3600 + 30 * 60 + 15);
    const XlsxCell& stamp = cellAt(sheet, 3, 2); // custom format with a locale and AM/PM
    EXPECT_EQ(stamp.kind, Kind::dateTime);
    EXPECT_EQ(std::tie(stamp.year, stamp.month, stamp.day, stamp.secondOfDay),
              std::make_tuple(1999, 12, 31, 23 * 3600 + 59 * 60 + 59));
}

TEST(XlsxWorkbook, ReadsRichTextPrefixedElementsAndCellsWithoutReferences) {
    WorkbookParts parts;
    // Rich text runs join; a phonetic hint is not text; a run of one space survives.
    parts.sharedStrings = "<si><r><t>Para</t></r><r><rPr><b/></rPr><t>cetamol</t></r><r><t xml:space=\"preserve\"> "
                          "</t></r><r><t>500mg</t></r><rPh><t>x</t></rPh></si><si><t>plain</t></si>";
    // The cell after B2 has no reference, so it takes column C. The next row has no number, so it
    // becomes row 3, and its cells without references fill A, B, C and D in turn before Z3 jumps
    // to column 26. It holds an error cell, an ISO date-time, a string formula with cached text,
    // and a shared formula with no value. Row 5 lists C before A.
    parts.sheets = {{"Odd", "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row>"
                            "<row><c t=\"e\"><v>#N/A</v></c><c t=\"d\"><v>2024-03-05T10:20:30</v></c>"
                            "<c t=\"str\"><f>A1&amp;\"x\"</f><v>cached text</v></c><c><f t=\"shared\" si=\"0\"/></c>"
                            "<c r=\"Z3\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>"
                            "<row r=\"5\"><c r=\"C5\"><v>1.5E3</v></c><c r=\"A5\"><v>-7</v></c></row>"}};
    XlsxWorkbook wb = XlsxWorkbook::open(makeWorkbook(parts));
    const XlsxSheet sheet = wb.readSheet(0);
    // The runs join as "Para" + "cetamol" + " " + "500mg", and the phonetic "x" is dropped.
    EXPECT_EQ(cellAt(sheet, 2, 2).text, "Paracetamol 500mg");
    EXPECT_EQ(cellAt(sheet, 2, 3).text, "plain"); // follows B2
    EXPECT_EQ(cellAt(sheet, 3, 1).kind, Kind::error);
    EXPECT_EQ(cellAt(sheet, 3, 1).text, "#N/A");
    EXPECT_EQ(cellAt(sheet, 3, 2).kind, Kind::dateTime);
    EXPECT_EQ(cellAt(sheet, 3, 2).secondOfDay, 10 * 3600 + 20 * 60 + 30);
    EXPECT_EQ(cellAt(sheet, 3, 3).text, "cached text");
    EXPECT_EQ(cellAt(sheet, 3, 4).kind, Kind::empty); // a formula without a cached value
    // The shared-formula reference has no text of its own, so the formula stays empty.
    EXPECT_EQ(cellAt(sheet, 3, 4).formula, "");
    EXPECT_EQ(cellAt(sheet, 3, 26).text, "inline");
    // Cells out of column order are put in order.
    EXPECT_EQ(rowNumbered(sheet, 5).cells.front().column, 1u);
    EXPECT_EQ(cellAt(sheet, 5, 1).integer, -7);
    // The exponent form 1.5E3 is read as 1500.
    EXPECT_DOUBLE_EQ(cellAt(sheet, 5, 3).number, 1500);

    // The OpenXML SDK writes every element with a prefix.
    auto entries = workbookEntries(WorkbookParts{{{"S", ""}}});
    for (auto& [name, content] : entries) {
        if (name == "xl/worksheets/sheet1.xml") {
            content = "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                      "<x:sheetData><x:row x:r=\"1\"><x:c x:r=\"A1\" x:t=\"inlineStr\"><x:is><x:t>Name</x:t></x:is>"
                      "</x:c></x:row></x:sheetData></x:worksheet>";
        }
    }
    XlsxWorkbook prefixed = XlsxWorkbook::open(makeZip(entries));
    EXPECT_EQ(cellAt(prefixed.readSheet(0), 1, 1).text, "Name");
}

// Rich text is walked without recursion, so nesting is bounded only by the depth limit, which
// every part obeys: up to the limit the runs' text joins, one level past it the file is refused.
TEST(XlsxWorkbook, ReadsNestedRunsUpToTheDepthLimitAndRefusesDeeper) {
    XlsxLimits limits;
    limits.maxXmlDepth = 10;
    // <sst> is level 1 and <si> level 2: seven runs put the <t> at level 10.
    const auto nested = [](int runs) {
        std::string open;
        std::string close;
        for (int i = 0; i < runs; ++i) {
            open += i % 2 ? "<x:r>" : "<r>";
            close = (i % 2 ? "</x:r>" : "</r>") + close;
        }
        return "<si>" + open + "<t>in</t>" + close + "<r><t>side</t></r></si>";
    };
    const auto sheet = [](const std::string& cell) { return "<row r=\"1\">" + cell + "</row>"; };
    const std::string shared = sheet("<c r=\"A1\" t=\"s\"><v>0</v></c>");
    // Seven runs put the <t> at level 10, exactly the limit, so it reads; eight put it at 11.
    // Opening succeeds in both cases, and the refusal comes only when the sheet is read.
    XlsxWorkbook atLimit = XlsxWorkbook::open(makeWorkbook(WorkbookParts{{{"S", shared}}, nested(7)}), limits);
    EXPECT_EQ(cellAt(atLimit.readSheet(0), 1, 1).text, "inside");
    XlsxWorkbook past = XlsxWorkbook::open(makeWorkbook(WorkbookParts{{{"S", shared}}, nested(8)}), limits);
    EXPECT_THROW(past.readSheet(0), XlsxError);

    // The same limit for the parts read as a tree: the workbook part (levels: workbook, sheets,
    // sheet) and a style sheet.
    limits.maxXmlDepth = 3;
    WorkbookParts styled{{{"S", sheet("")}}};
    styled.styles = "<cellXfs><xf numFmtId=\"14\"/></cellXfs>";
    XlsxWorkbook shallowStyles = XlsxWorkbook::open(makeWorkbook(styled), limits);
    EXPECT_NO_THROW(shallowStyles.readSheet(0));
    // A single extra level inside xf is enough to refuse the style sheet, and again only readSheet
    // throws.
    styled.styles = "<cellXfs><xf numFmtId=\"14\"><alignment/></xf></cellXfs>";
    XlsxWorkbook deepStyles = XlsxWorkbook::open(makeWorkbook(styled), limits);
    EXPECT_THROW(deepStyles.readSheet(0), XlsxError);
}

TEST(XlsxWorkbook, StreamsTheSameRowsAndStopsAtARowOutOfOrder) {
    // Compares every field of two cells, so two cells are the same only when column, kind, all
    // value fields and formula all match.
    const auto same = [](const XlsxCell& a, const XlsxCell& b) {
        return std::tie(a.column, a.kind, a.text, a.integer, a.number, a.boolean, a.year, a.month, a.day, a.secondOfDay,
                        a.formula) == std::tie(b.column, b.kind, b.text, b.integer, b.number, b.boolean, b.year,
                                               b.month, b.day, b.secondOfDay, b.formula);
    };
    // For every fixture and sheet, streaming must report success and deliver the same rows, in the
    // same order and with the same cells, as readSheet.
    for (const char* fixture : {"catalog_openpyxl.xlsx", "libreoffice_catalog.xlsx", "dates_1904.xlsx"}) {
        XlsxWorkbook wb = XlsxWorkbook::open(readXlsxFixture(fixture));
        for (std::size_t i = 0; i < wb.sheetNames().size(); ++i) {
            std::vector<XlsxRow> streamed;
            EXPECT_TRUE(wb.forEachRowInOrder(i, [&](const XlsxRow& row) { streamed.push_back(row); }));
            const XlsxSheet whole = wb.readSheet(i);
            ASSERT_EQ(streamed.size(), whole.rows.size()) << fixture;
            for (std::size_t r = 0; r < streamed.size(); ++r) {
                ASSERT_EQ(streamed[r].number, whole.rows[r].number) << fixture;
                ASSERT_EQ(streamed[r].cells.size(), whole.rows[r].cells.size()) << fixture;
                for (std::size_t c = 0; c < streamed[r].cells.size(); ++c) {
                    EXPECT_TRUE(same(streamed[r].cells[c], whole.rows[r].cells[c]))
                        << fixture << " row " << streamed[r].number << " cell " << c;
                }
            }
        }
    }

    // The used range a sheet declares is passed on as a hint; a broken one is no reason to refuse.
    XlsxWorkbook openpyxl = XlsxWorkbook::open(readXlsxFixture("catalog_openpyxl.xlsx"));
    std::uint32_t declared = 0;
    // The third argument receives the last row of the declared used range.
    EXPECT_TRUE(openpyxl.forEachRowInOrder(
        1, [](const XlsxRow&) {}, [&](std::uint32_t lastRow) { declared = lastRow; }));
    EXPECT_EQ(declared, 11u); // "A1:L11"
    auto entries = workbookEntries(WorkbookParts{{{"S", ""}}});
    for (auto& [name, content] : entries) {
        if (name == "xl/worksheets/sheet1.xml") {
            // ZZZZ0 is not a valid range end (row zero, column beyond XFD), so no hint is passed
            // and declared stays 0, yet the row is still streamed.
            content = "<worksheet><dimension ref=\"A1:ZZZZ0\"/><sheetData><row r=\"1\"><c><v>1</v></c></row>"
                      "</sheetData></worksheet>";
        }
    }
    XlsxWorkbook broken = XlsxWorkbook::open(makeZip(entries));
    std::size_t rows = 0;
    declared = 0;
    EXPECT_TRUE(broken.forEachRowInOrder(
        0, [&](const XlsxRow&) { ++rows; }, [&](std::uint32_t lastRow) { declared = lastRow; }));
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(declared, 0u);

    // Rows come as 2, then an empty row 4, then 1. Streaming delivers row 2, then stops and
    // returns false at row 1 because it comes after 4; readSheet sorts the rows instead and leaves
    // out the empty row 4.
    XlsxWorkbook wb = XlsxWorkbook::open(makeWorkbook("<row r=\"2\"><c><v>2</v></c></row><row r=\"4\"/>"
                                                      "<row r=\"1\"><c><v>1</v></c></row>"));
    std::vector<std::uint32_t> seen;
    EXPECT_FALSE(wb.forEachRowInOrder(0, [&](const XlsxRow& row) { seen.push_back(row.number); }));
    EXPECT_EQ(seen, std::vector<std::uint32_t>{2}); // the empty row 4 is no row, but counts for the order
    std::vector<std::uint32_t> sorted;
    for (const auto& row : wb.readSheet(0).rows) {
        sorted.push_back(row.number);
    }
    EXPECT_EQ(sorted, (std::vector<std::uint32_t>{1, 2}));
}

// A format makes a number a date, a time or both only through its unquoted codes: quoted text such
// as "GHS", "Day" or "d", colour tags and locale tags do not count. mm next to ss or h means
// minutes, and [h] means elapsed hours.
TEST(XlsxWorkbook, ClassifiesNumberFormats) {
    const struct {
        const char* code;
        XlsxDateKind kind;
    } cases[] = {
        {"General", XlsxDateKind::none},
        {"#,##0.00", XlsxDateKind::none},
        {"0.00E+00", XlsxDateKind::none},
        {"\"GHS\" #,##0.00", XlsxDateKind::none},
        {"[Red]#,##0;[Blue]-#,##0", XlsxDateKind::none},
        {"dd/mm/yyyy", XlsxDateKind::date},
        {"mmm-yy", XlsxDateKind::date},
        {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", XlsxDateKind::date},
        {"h:mm", XlsxDateKind::time},
        {"mm:ss", XlsxDateKind::time},
        {"[h]:mm:ss", XlsxDateKind::time},
        {"h:mm AM/PM", XlsxDateKind::time},
        {"yyyy-mm-dd hh:mm", XlsxDateKind::dateTime},
        {"\"Day\" d", XlsxDateKind::date},
        {"0.00;\"d\"", XlsxDateKind::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dateKindOfFormatCode(c.code), c.kind) << c.code;
    }
    // Built-in format ids are classified by id, without any format code.
    EXPECT_EQ(dateKindOfBuiltinFormat(14), XlsxDateKind::date);
    EXPECT_EQ(dateKindOfBuiltinFormat(22), XlsxDateKind::dateTime);
    EXPECT_EQ(dateKindOfBuiltinFormat(21), XlsxDateKind::time);
    EXPECT_EQ(dateKindOfBuiltinFormat(4), XlsxDateKind::none);
}

TEST(XlsxWorkbook, DatesFollowTheSerialRulesOfBothSystems) {
    // The second style uses built-in format 14, so a cell with s="1" is read as a date.
    const std::string styles = "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";
    const struct {
        const char* value;
        bool date1904;
        int year, month, day;
    } cases[] = {
        {"1", false, 1900, 1, 1},     {"59", false, 1900, 2, 28}, {"61", false, 1900, 3, 1},
        {"45356", false, 2024, 3, 5}, {"0", true, 1904, 1, 1},    {"43894", true, 2024, 3, 5},
    };
    for (const auto& c : cases) {
        WorkbookParts parts{{{"S", std::string("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>") + c.value + "</v></c></row>"}},
                            "",
                            styles,
                            c.date1904};
        XlsxWorkbook wb = XlsxWorkbook::open(makeWorkbook(parts));
        const XlsxCell& cell = cellAt(wb.readSheet(0), 1, 1);
        EXPECT_EQ(cell.kind, Kind::date) << c.value;
        EXPECT_EQ(std::tie(cell.year, cell.month, cell.day), std::tie(c.year, c.month, c.day)) << c.value;
    }
    // A negative serial in a date format is no date: it stays a number.
    XlsxWorkbook wb = XlsxWorkbook::open(makeWorkbook(
        WorkbookParts{{{"S", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>-3</v></c></row>"}}, "", styles, false}));
    // -3 under the date style stays integer kind.
    EXPECT_EQ(cellAt(wb.readSheet(0), 1, 1).kind, Kind::integer);
}

// Every unreadable or hostile file fails with XlsxError, never a crash or a wrong read.
TEST(XlsxWorkbook, RefusesFilesItCannotOrMustNotRead) {
    // The SpreadsheetML namespace, needed by the full worksheet written for the entity case.
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    // Builds a valid one-sheet package and replaces the content of the named entry.
    auto replacing = [](std::string part, std::string content) {
        auto entries = workbookEntries(WorkbookParts{{{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}}});
        for (auto& e : entries) {
            if (e.first == part) {
                e.second = content;
            }
        }
        return makeZip(entries);
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"CSV renamed", "Name,Price\nParacetamol,12\n"},
        {"legacy .xls / encrypted workbook (compound file)", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "xx"},
        {"zip without a workbook", makeZip({{"hello.txt", "hi"}})},
        {"truncated zip", makeWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>").substr(0, 200)},
        {"broken XML", makeWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c>")},
        {"entity expansion", replacing("xl/worksheets/sheet1.xml",
                                       "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
                                       "\"&lol;&lol;&lol;&lol;\">]><worksheet " +
                                           ns +
                                           "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lol2;"
                                           "</t></is></c></row></sheetData></worksheet>")},
        {"shared string out of range", makeWorkbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>")},
        {"column beyond XFD", makeWorkbook("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")},
        {"row beyond the last", makeWorkbook("<row r=\"1048577\"><c><v>1</v></c></row>")},
        {"row zero", makeWorkbook("<row r=\"0\"><c><v>1</v></c></row>")},
        {"number that is no number", makeWorkbook("<row r=\"1\"><c r=\"A1\"><v>abc</v></c></row>")},
    };
    // Opening and reading every sheet are both inside EXPECT_THROW, so a refusal at either step
    // passes; no exception, or one of another type, fails the case.
    for (const auto& c : cases) {
        EXPECT_THROW(
            {
                XlsxWorkbook wb = XlsxWorkbook::open(c.bytes);
                for (std::size_t i = 0; i < wb.sheetNames().size(); ++i) {
                    wb.readSheet(i);
                }
            },
            XlsxError)
            << c.what;
    }
}

TEST(XlsxWorkbook, RefusesZipBombsAndHugeTablesBeforeUnpackingThem) {
    // 8 MiB of blanks packs into about 8 KiB: refused on its packing ratio, unread.
    const std::string bomb = makeWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + std::string(8u << 20, ' '));
    XlsxWorkbook wb = XlsxWorkbook::open(bomb);
    EXPECT_THROW(wb.readSheet(0), XlsxError);

    // A shared-strings table with more entries than allowed is refused by counting, with no tree built.
    std::string items;
    // 1001 entries against a limit of 1000 is one too many.
    for (int i = 0; i < 1001; ++i) {
        items += "<si><t>" + std::to_string(i) + "</t></si>";
    }
    XlsxLimits limits;
    limits.maxSharedStrings = 1000;
    XlsxWorkbook strings = XlsxWorkbook::open(
        makeWorkbook(WorkbookParts{{{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}}, items}), limits);
    EXPECT_THROW(strings.readSheet(0), XlsxError);

    // Parts beyond the size limits, and sheets beyond the cell limit.
    limits = XlsxLimits{};
    limits.maxEntryBytes = 4096;
    // The sheet part is over 5000 bytes, more than the 4096-byte entry limit.
    XlsxWorkbook large = XlsxWorkbook::open(
        makeWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + std::string(5000, ' ')), limits);
    EXPECT_THROW(large.readSheet(0), XlsxError);
    limits = XlsxLimits{};
    limits.maxCells = 2;
    // Three cells in one row against a limit of two.
    XlsxWorkbook cells =
        XlsxWorkbook::open(makeWorkbook("<row r=\"1\"><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>"), limits);
    EXPECT_THROW(cells.readSheet(0), XlsxError);
}

} // namespace
} // namespace tallymed
