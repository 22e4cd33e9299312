// The import preview as the drawer and the admin tool show it, from workbooks of real producers
// and from small workbooks made here for single rules.
#include "core/importing/product_import_parser.h"
#include "core/importing/xlsx_cell.h"
#include "core/util/errors.h"
#include "fixtures/xlsx_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

namespace tallymed {
namespace {

using test::makeWorkbook;
using test::readXlsxFixture;
using test::WorkbookParts;

using Errors = std::vector<std::string>;

// Builds an inline-string cell from a reference and text, so test sheets need no shared-string
// table.
std::string inlineCell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// Returns the StateError message, or a marker text when parsing succeeds, so each case compares
// one string; other exception types escape and fail the test.
std::string failureOf(const std::string& bytes) {
    try {
        ProductImportParser().parseXlsx(bytes, "x.xlsx");
    } catch (const StateError& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(ProductImportParser, PreviewsAnOpenpyxlCatalog) {
    const ProductImportPreview preview =
        ProductImportParser().parseXlsx(readXlsxFixture("catalog_openpyxl.xlsx"), "catalog_openpyxl.xlsx");
    EXPECT_EQ(preview.fileName, "catalog_openpyxl.xlsx");
    EXPECT_EQ(preview.sheetName, "Products"); // the empty first sheet is passed over
    ASSERT_EQ(preview.rows.size(), 7u);       // the title, the blank row and the blank row 10 are not rows

    const ProductImportRow& first = preview.rows[0];
    // rowNumber is the sheet row, not the index in rows.
    EXPECT_EQ(first.rowNumber, 4u);
    ASSERT_TRUE(first.isValid());
    const ProductInput& p = *first.input;
    EXPECT_EQ(p.name, "Paracetamol 500mg");
    EXPECT_EQ(p.genericName, "Acetaminophen");
    EXPECT_EQ(p.sku, "1001"); // a numeric code cell, without a decimal point
    EXPECT_EQ(p.barcode, "6001234567890");
    EXPECT_EQ(p.category, "Analgesics");
    EXPECT_EQ(p.unitOfMeasure, "tablet");
    EXPECT_EQ(p.reorderLevel, 10);
    EXPECT_DOUBLE_EQ(p.defaultSellingPrice, 1250.5); // "GHS 1,250.50"
    EXPECT_TRUE(p.requiresPrescription);             // a TRUE boolean cell
    EXPECT_FALSE(p.vatApplicable);
    EXPECT_TRUE(p.isActive);

    // An invalid row keeps its error texts and no input, so only valid rows reach validInputs.
    EXPECT_EQ(preview.rows[1].errors, Errors{"Default selling price must be 0 or more"});
    EXPECT_FALSE(preview.rows[1].input);
    EXPECT_EQ(preview.rows[2].name, "");
    // One row can fail several checks; all are listed, the name check first.
    EXPECT_EQ(preview.rows[2].errors, (Errors{"Product name is required", "VAT applicable must be Yes or No"}));
    EXPECT_EQ(preview.rows[3].errors, Errors{"Reorder level must be a whole number of 0 or more"}); // 2.5

    const ProductImportRow& syrup = preview.rows[4];
    ASSERT_TRUE(syrup.isValid());
    EXPECT_EQ(syrup.input->category, "2024-03-05"); // a date cell in a text column
    EXPECT_EQ(syrup.input->reorderLevel, 10);       // 10.0
    EXPECT_DOUBLE_EQ(syrup.input->defaultSellingPrice, 12.5);
    EXPECT_FALSE(syrup.input->isActive); // "Inactive"
    EXPECT_TRUE(syrup.input->vatApplicable);
    EXPECT_EQ(syrup.input->genericName, "");

    EXPECT_EQ(preview.rows[5].errors, Errors{"Active must be Yes or No"}); // "maybe"
    EXPECT_EQ(preview.rows[6].rowNumber, 11u);
    ASSERT_TRUE(preview.rows[6].isValid()); // the same product again is a second ready row
    EXPECT_EQ(preview.rows[6].input->name, "Paracetamol 500mg");

    // Three valid and four invalid rows make up all seven; validInputs gives one input per valid
    // row.
    EXPECT_EQ(preview.validRows().size(), 3u);
    EXPECT_EQ(preview.invalidRows().size(), 4u);
    EXPECT_EQ(preview.validInputs().size(), 3u);
}

// Each value checked comes from a formula cell, read by the result the writer cached, not by
// evaluating the formula.
TEST(ProductImportParser, PreviewsALibreOfficeCatalogByItsCachedFormulaResults) {
    const ProductImportPreview preview =
        ProductImportParser().parseXlsx(readXlsxFixture("libreoffice_catalog.xlsx"), "lo.xlsx");
    ASSERT_EQ(preview.rows.size(), 3u);
    for (const auto& row : preview.rows) {
        ASSERT_TRUE(row.isValid()) << row.rowNumber;
    }
    const ProductInput& paracetamol = *preview.rows[0].input;
    EXPECT_TRUE(paracetamol.vatApplicable);
    EXPECT_FALSE(paracetamol.requiresPrescription); // =FALSE()
    EXPECT_EQ(paracetamol.reorderLevel, 10);        // =2*5
    const ProductInput& amoxicillin = *preview.rows[1].input;
    EXPECT_DOUBLE_EQ(amoxicillin.defaultSellingPrice, 30); // =10*3
    EXPECT_TRUE(amoxicillin.requiresPrescription);         // =1<2
    EXPECT_EQ(amoxicillin.category, "2024-03-05");
    EXPECT_DOUBLE_EQ(preview.rows[2].input->defaultSellingPrice, 1250.5);
}

TEST(ProductImportParser, FailsWithTheFourMessages) {
    // Ten rows of notes and the Name header in row 11: the header search stops before it, so this
    // sheet counts as having no header.
    std::string header11;
    for (int r = 1; r <= 10; ++r) {
        header11 += "<row r=\"" + std::to_string(r) + "\">" + inlineCell("A" + std::to_string(r), "note") + "</row>";
    }
    header11 +=
        "<row r=\"11\">" + inlineCell("A11", "Name") + "</row><row r=\"12\">" + inlineCell("A12", "X") + "</row>";
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"text renamed .xlsx", "Name,Price\nParacetamol,12\n", ProductImportParser::unreadableMessage},
        {"empty file", "", ProductImportParser::unreadableMessage},
        {"only blank sheets",
         makeWorkbook(WorkbookParts{{{"A", ""}, {"B", "<row r=\"1\">" + inlineCell("A1", "   ") + "</row>"}}}),
         ProductImportParser::noProductRowsMessage},
        {"no name column", makeWorkbook("<row r=\"1\">" + inlineCell("A1", "Price") + "</row>"),
         ProductImportParser::noHeaderMessage},
        {"header in row 11", makeWorkbook(header11), ProductImportParser::noHeaderMessage},
        {"only a header",
         makeWorkbook("<row r=\"1\">" + inlineCell("A1", "Name") + "</row><row r=\"2\">" + inlineCell("A2", " ") +
                      "</row>"),
         ProductImportParser::noRowsBelowHeaderMessage},
    };
    // Each broken workbook must fail with exactly one of the parser's fixed messages: unreadable
    // bytes, no product rows, no header within reach, or a header with only blank rows below.
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.bytes), c.message) << c.what;
    }
}

TEST(ProductImportParser, ReadsNumbersAndFlagsStrictly) {
    // Name, price, reorder level and active, each row one case.
    const struct {
        // Currency text before or after the number and spaces as thousand separators are accepted,
        // "-0" becomes 0, "1e2" reads as 100 and flag words ignore case; trailing letters,
        // negatives, NaN, infinity, "maybe" and "2" are rejected.
        const char* price;
        const char* reorder;
        const char* active;
        Errors errors;
        double expectedPrice;
        std::int64_t expectedReorder;
        bool expectedActive;
    } cases[] = {
        {"ghs12", "0", "on", {}, 12, 0, true},
        {"1 250.50 GHS", "10.0", "Disabled", {}, 1250.5, 10, false},
        {"  ", " ", "", {}, 0, 0, true}, // empty means 0, 0 and active
        {"-0", "1e2", "ACTIVE", {}, 0, 100, true},
        {"12abc",
         "-1",
         "maybe",
         {"Reorder level must be a whole number of 0 or more", "Default selling price must be 0 or more",
          "Active must be Yes or No"},
         0,
         0,
         true},
        {"NaN",
         "inf",
         "2",
         {"Reorder level must be a whole number of 0 or more", "Default selling price must be 0 or more",
          "Active must be Yes or No"},
         0,
         0,
         true},
    };
    // Header row 1 names the four columns; each case becomes one row below it, numbered from 2.
    std::string rows = "<row r=\"1\">" + inlineCell("A1", "Name") + inlineCell("B1", "Selling Price") +
                       inlineCell("C1", "Reorder Level") + inlineCell("D1", "Is Active") + "</row>";
    int r = 2;
    for (const auto& c : cases) {
        const std::string n = std::to_string(r++);
        rows += "<row r=\"" + n + "\">" + inlineCell("A" + n, "P" + n) + inlineCell("B" + n, c.price) +
                inlineCell("C" + n, c.reorder) + inlineCell("D" + n, c.active) + "</row>";
    }
    const ProductImportPreview preview = ProductImportParser().parseXlsx(makeWorkbook(rows), "n.xlsx");
    // One preview row per case, the invalid ones included.
    ASSERT_EQ(preview.rows.size(), std::size(cases));
    // A header that normalises to no alias ("sellingpriceghs") feeds nothing.
    const ProductImportPreview unmapped = ProductImportParser().parseXlsx(
        makeWorkbook("<row r=\"1\">" + inlineCell("A1", "Name") + inlineCell("B1", "Selling Price (GHS)") +
                     "</row><row r=\"2\">" + inlineCell("A2", "P") + inlineCell("B2", "-5") + "</row>"),
        "u.xlsx");
    // The -5 under the unmapped column would fail the price check if it were read; the row stays
    // valid with price 0.
    ASSERT_TRUE(unmapped.rows.at(0).isValid());
    EXPECT_EQ(unmapped.rows[0].input->defaultSellingPrice, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& row = preview.rows[i];
        SCOPED_TRACE(std::string(c.price) + " | " + c.reorder + " | " + c.active);
        if (!c.errors.empty()) {
            EXPECT_EQ(row.errors, c.errors); // in check order: reorder level, price, then the flags
            EXPECT_FALSE(row.input);
            continue;
        }
        ASSERT_TRUE(row.isValid()) << ::testing::PrintToString(row.errors);
        EXPECT_DOUBLE_EQ(row.input->defaultSellingPrice, c.expectedPrice);
        // "-0" must not keep its sign bit, which EXPECT_DOUBLE_EQ alone would not catch since -0
        // equals 0.
        EXPECT_FALSE(std::signbit(row.input->defaultSellingPrice));
        EXPECT_EQ(row.input->reorderLevel, c.expectedReorder);
        EXPECT_EQ(row.input->isActive, c.expectedActive);
        // No unit column exists, so every valid row falls back to "unit".
        EXPECT_EQ(row.input->unitOfMeasure, "unit");
    }
}

TEST(ProductImportParser, MapsHeaderAliasesLeftmostFirst) {
    // The header sits in row 2 with row 1 absent; Medicine Name, Code, Retail Price, Rx, Status
    // and Taxable are aliases, and Price in G repeats the price column, so its -1 must not be
    // read.
    const std::string rows =
        "<row r=\"2\">" + inlineCell("A2", "Barcode") + inlineCell("B2", "Medicine Name") + inlineCell("C2", "Code") +
        inlineCell("D2", "Retail Price") + inlineCell("E2", "Rx") + inlineCell("F2", "Status") +
        inlineCell("G2", "Price") + inlineCell("H2", "Unit of measure") + inlineCell("I2", "Taxable") + "</row>" +
        "<row r=\"3\">" + inlineCell("A3", "600") + inlineCell("B3", " Amoxil ") + inlineCell("C3", "AMX") +
        inlineCell("D3", "7.25") + inlineCell("E3", "y") + inlineCell("F3", "inactive") + inlineCell("G3", "-1") +
        inlineCell("H3", "box") + inlineCell("I3", "Yes") + "</row>";
    const ProductImportPreview preview = ProductImportParser().parseXlsx(makeWorkbook(rows), "a.xlsx");
    ASSERT_EQ(preview.rows.size(), 1u);
    ASSERT_TRUE(preview.rows[0].isValid()) << ::testing::PrintToString(preview.rows[0].errors);
    const ProductInput& p = *preview.rows[0].input;
    // The name is trimmed of its surrounding spaces.
    EXPECT_EQ(p.name, "Amoxil");
    EXPECT_EQ(p.barcode, "600");
    EXPECT_EQ(p.sku, "AMX");
    EXPECT_DOUBLE_EQ(p.defaultSellingPrice, 7.25); // "Price" to the right is ignored
    EXPECT_TRUE(p.requiresPrescription);
    EXPECT_FALSE(p.isActive);
    EXPECT_EQ(p.unitOfMeasure, "box");
    EXPECT_TRUE(p.vatApplicable);
}

TEST(ProductImportParser, ReadsRowsWrittenOutOfOrderInRowOrder) {
    // The header written after the data rows, and a row given twice: read as if sorted, the
    // first appearance of a row winning, exactly as a sheet written in order.
    const std::string rows = "<row r=\"3\">" + inlineCell("A3", "Ibuprofen") + "</row><row r=\"1\">" +
                             inlineCell("A1", "Name") + "</row><row r=\"2\">" + inlineCell("A2", "Paracetamol") +
                             "</row><row r=\"3\">" + inlineCell("A3", "Ignored") + "</row>";
    const ProductImportPreview preview = ProductImportParser().parseXlsx(makeWorkbook(rows), "o.xlsx");
    // Row 3 appears first and again last; the second copy, Ignored, is dropped, leaving two rows
    // sorted to rows 2 and 3.
    ASSERT_EQ(preview.rows.size(), 2u);
    EXPECT_EQ(preview.rows[0].rowNumber, 2u);
    EXPECT_EQ(preview.rows[0].name, "Paracetamol");
    EXPECT_EQ(preview.rows[1].rowNumber, 3u);
    EXPECT_EQ(preview.rows[1].name, "Ibuprofen");
}

// The hostile workbooks of the fuzz corpus (tests/fixtures/xlsx/fuzz, made by make_hostile.py):
// each is refused with the one message, never a crash, or read like any well-made sheet. Every
// file of the corpus must be listed here, so a crash the fuzzer finds is replayed for good.
TEST(ProductImportParser, ReplaysTheHostileWorkbooksOfTheFuzzCorpus) {
    // Files that must be refused with the unreadable message; all four are deeply nested ones.
    const std::map<std::string, std::string> refused = {
        {"deep-shared-rich-text.xlsx", ProductImportParser::unreadableMessage},
        {"deep-inline-rich-text.xlsx", ProductImportParser::unreadableMessage},
        {"deep-skipped-elements.xlsx", ProductImportParser::unreadableMessage},
        {"deep-workbook-part.xlsx", ProductImportParser::unreadableMessage},
    };
    // Files the parser must read; their previews are checked below.
    const std::set<std::string> readable = {"rows-out-of-order.xlsx", "huge-dimension-claim.xlsx"};
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::xlsxFixturePath("fuzz"))) {
        const std::string name = entry.path().filename().string();
        ++seen;
        // A refused file must fail with its listed message; any other file must be in the readable
        // list.
        if (const auto it = refused.find(name); it != refused.end()) {
            EXPECT_EQ(failureOf(test::readXlsxFixture("fuzz/" + name)), it->second) << name;
        } else {
            EXPECT_TRUE(readable.count(name)) << name << " is in the corpus but not replayed here";
        }
    }
    // Every file seen is in one of the two lists, so a corpus file added without being listed
    // fails here as well as above.
    EXPECT_EQ(seen, refused.size() + readable.size());

    // Written last row first with the header at the end: the same preview as in row order.
    const ProductImportPreview reversed =
        ProductImportParser().parseXlsx(test::readXlsxFixture("fuzz/rows-out-of-order.xlsx"), "o.xlsx");
    // Rows 2 to 501, each priced at its row number plus 0.5; row i of the preview is sheet row i +
    // 2.
    ASSERT_EQ(reversed.rows.size(), 500u);
    for (std::uint32_t i = 0; i < 500; ++i) {
        const auto& row = reversed.rows[i];
        ASSERT_EQ(row.rowNumber, i + 2);
        ASSERT_TRUE(row.isValid()) << row.rowNumber;
        EXPECT_DOUBLE_EQ(row.input->defaultSellingPrice, (i + 2) + 0.5);
    }
    // Names are zero-padded, so the first row is Product 00002.
    EXPECT_EQ(reversed.rows.front().name, "Product 00002");

    // A claim of the whole grid reserves no room for a million rows it does not hold.
    const ProductImportPreview claimed =
        ProductImportParser().parseXlsx(test::readXlsxFixture("fuzz/huge-dimension-claim.xlsx"), "d.xlsx");
    ASSERT_EQ(claimed.rows.size(), 1u);
    EXPECT_EQ(claimed.rows[0].name, "Aspirin");
    // The capacity bound shows the rows vector grew from what was read, not from the size the
    // sheet claims.
    EXPECT_LT(claimed.rows.capacity(), 100'000u);
}

TEST(ProductImportParser, CellTextOfEveryKind) {
    using Kind = XlsxCell::Kind;
    // Builds a bare cell of one kind; each case then sets only the fields its kind uses.
    auto cell = [](Kind kind) {
        XlsxCell c;
        c.kind = kind;
        return c;
    };
    XlsxCell whole = cell(Kind::number);
    whole.number = 12.0;
    XlsxCell fraction = cell(Kind::number);
    // 0.1 + 0.2 is not exactly 0.3, and the text keeps all the digits needed to give back the same
    // double.
    fraction.number = 0.1 + 0.2;
    XlsxCell big = cell(Kind::number);
    // 1e20 is printed in full digits, not in exponent form.
    big.number = 1e20;
    XlsxCell integer = cell(Kind::integer);
    integer.integer = -42;
    XlsxCell yes = cell(Kind::boolean);
    yes.boolean = true;
    XlsxCell date = cell(Kind::dateTime);
    date.year = 2024;
    date.month = 3;
    date.day = 5;
    // The 3600 seconds, 01:00, are dropped: a date-time cell prints as its date alone.
    date.secondOfDay = 3600;
    XlsxCell time = cell(Kind::time);
    // 9 × 3600 + 5 × 60 + 7 = 32707 seconds, printed as 09:05:07.
    time.secondOfDay = 9 * 3600 + 5 * 60 + 7;
    XlsxCell uncached = cell(Kind::empty);
    // A formula with no cached value shows its formula text; with a cached value, as on the next
    // cell, the value wins.
    uncached.formula = "SUM(A1:A3)";
    XlsxCell cached = cell(Kind::integer);
    cached.integer = 6;
    cached.formula = "SUM(A1:A3)";

    const struct {
        const XlsxCell* cell;
        const char* text;
    } cases[] = {
        {nullptr, ""},
        {&whole, "12"},
        {&fraction, "0.30000000000000004"},
        {&big, "100000000000000000000"},
        {&integer, "-42"},
        {&yes, "Yes"},
        {&date, "2024-03-05"},
        {&time, "09:05:07"},
        {&uncached, "SUM(A1:A3)"},
        {&cached, "6"},
    };
    for (const auto& c : cases) {
        // A null cell pointer gives empty text, a boolean gives Yes, and an integer keeps its
        // sign.
        EXPECT_EQ(ProductImportParser::cellText(c.cell), c.text);
    }
}

} // namespace
} // namespace tallymed
