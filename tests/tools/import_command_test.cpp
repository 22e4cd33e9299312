// tallymed-admin import-preview and import, run in-process through the tool's dispatcher.
#include "admin_fixture.h"
#include "fixtures/test_store.h"
#include "fixtures/xlsx_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Workbook fixture shared by the tests in this file; three of its seven rows are ready and four
// need fixes.
const std::string fixture = xlsxFixturePath("catalog_openpyxl.xlsx");

TEST_F(AdminTest, ImportPreviewPrintsThePreviewAsJsonOfTheAgreedShape) {
    const auto run = admin({"import-preview", fixture, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["file"], "catalog_openpyxl.xlsx");
    EXPECT_EQ(json["sheet"], "Products");
    // Each row keeps its sheet row number; the first data row is sheet row 4.
    ASSERT_EQ(json["rows"].size(), 7u);
    // A ready row has an empty errors list and an input object with every product field typed:
    // numbers as numbers and the yes/no columns as booleans.
    EXPECT_EQ(json["rows"][0], nlohmann::json::parse(R"({"row": 4, "name": "Paracetamol 500mg", "errors": [],
        "input": {"name": "Paracetamol 500mg", "genericName": "Acetaminophen", "sku": "1001",
                  "barcode": "6001234567890", "category": "Analgesics", "unitOfMeasure": "tablet",
                  "reorderLevel": 10, "defaultSellingPrice": 1250.5, "requiresPrescription": true,
                  "vatApplicable": false, "isActive": true}})"));
    // A row with errors has a null input and lists every error found, not only the first.
    EXPECT_EQ(json["rows"][2], nlohmann::json::parse(R"({"row": 6, "name": "", "input": null,
        "errors": ["Product name is required", "VAT applicable must be Yes or No"]})"));
    // An empty optional text column comes out as null rather than as an empty string.
    EXPECT_TRUE(json["rows"][4]["input"]["genericName"].is_null());
    // Key order is part of the shape scripts read.
    EXPECT_LT(run.out.find("\"file\""), run.out.find("\"sheet\""));
    EXPECT_LT(run.out.find("\"genericName\""), run.out.find("\"isActive\""));

    const auto text = admin({"import-preview", fixture});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The text form prints the sheet, the counts, and then one tab-separated line per row, with
    // "-" for a missing name and the errors joined by "; ".
    EXPECT_NE(text.out.find("Sheet: Products\n3 ready, 4 skipped, 7 total\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Row 6\t-\tProduct name is required; VAT applicable must be Yes or No\n"),
              std::string::npos);
}

// The JSON is written row by row rather than dumped from a document: it must still be exactly what
// the JSON library writes for the same document, escapes, non-ASCII text and numbers included.
TEST_F(AdminTest, ImportPreviewJsonIsTheLibrarysOwnIndentedForm) {
    // Builds an inline-string cell. The text goes into the XML as given, so "&quot;" below is an
    // entity that the reader turns into a quote.
    const auto cell = [](const std::string& ref, const std::string& text) {
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    };
    // The rows cover non-ASCII text, quotes with a backslash and a trailing tab, a very small and
    // a very large number, and a row with no name.
    const std::string rows = "<row r=\"1\">" + cell("A1", "Name") + cell("B1", "Category") + cell("C1", "Price") +
                             "</row>" + "<row r=\"2\">" + cell("A2", "Parac\xC3\xA9tamol \xF0\x9F\x92\x8A") +
                             cell("B2", "say &quot;hi&quot; \\ tab\t") + "<c r=\"C2\"><v>12</v></c></row>" +
                             "<row r=\"3\">" + cell("A3", "Tiny") + "<c r=\"C3\"><v>1E-7</v></c></row>" +
                             "<row r=\"4\">" + cell("A4", "Huge") + "<c r=\"C4\"><v>123456789012345678</v></c></row>" +
                             "<row r=\"5\">" + cell("B5", "no name") + "</row>";
    const auto file = dir / "escapes.xlsx";
    std::ofstream(file, std::ios::binary) << makeWorkbook(rows);
    const auto run = admin({"import-preview", file.string(), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // ordered_json keeps keys in the order they were written, so re-dumping with an indent of 2
    // and adding a newline must reproduce the output byte for byte.
    EXPECT_EQ(run.out, nlohmann::ordered_json::parse(run.out).dump(2) + "\n");
    const auto json = nlohmann::json::parse(run.out);
    // The trailing tab of the category is gone, while the quotes and the backslash survive
    // escaping and parsing.
    EXPECT_EQ(json["rows"][0]["input"]["category"], "say \"hi\" \\ tab");
    EXPECT_EQ(json["rows"][1]["input"]["defaultSellingPrice"], 1e-7);

    // Text that is not UTF-8 fails before anything is written.
    const auto broken = dir / "broken.xlsx";
    std::ofstream(broken, std::ios::binary) << makeWorkbook("<row r=\"1\">" + cell("A1", "Name") +
                                                            "</row><row r=\"2\">" + cell("A2", "bad \xFF") + "</row>");
    const auto bad = admin({"import-preview", broken.string(), "--json"});
    // The whole run fails with nothing on standard output, rather than a partly written document.
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_EQ(bad.out, "");
}

TEST_F(AdminTest, ImportPreviewFailuresGoToStandardErrorWithExitOne) {
    const auto fake = dir / "catalog.xlsx";
    // CSV text saved under an .xlsx name.
    std::ofstream(fake) << "Name,Price\nParacetamol,12\n";
    // Rich text nested a hundred thousand levels deep once overflowed the stack.
    for (const std::string& file :
         {fake.string(), (dir / "missing.xlsx").string(), xlsxFixturePath("fuzz/deep-shared-rich-text.xlsx"),
          xlsxFixturePath("fuzz/deep-inline-rich-text.xlsx")}) {
        // Each of these inputs must give the same single message on standard error, exit 1, and
        // empty standard output.
        const auto run = admin({"import-preview", file, "--json"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Only readable .xlsx workbooks can be imported.\n");
    }
}

TEST_F(AdminTest, ImportImportsTheReadyRowsIntoASetUpDatabase) {
    std::filesystem::path file;
    {
        // The store lives in its own block, so it is destroyed before the unset store below is
        // created; the file path is kept outside the block.
        SetUpStore s;
        file = s.filePath();
        // Closes the store's connection before the tool writes into the same file; the connection
        // is reopened after the run to count rows.
        s.db->close();
        const auto run = admin({"import", fixture, file.string(), "--yes"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Imported 3 products; 4 rows need fixes.\n");
        s.db->initialize();
        EXPECT_EQ(s.db->query("SELECT id FROM products WHERE pharmacy_id = ?", {s.pharmacy.id}).size(), 3u);

        // Without --yes nothing is written; a bad workbook changes nothing.
        EXPECT_EQ(admin({"import", fixture, file.string()}).exitCode, 2);
        // The database file itself, passed as the workbook, fails as unreadable, and the product
        // count stays at 3.
        const auto bad = admin({"import", file.string(), file.string(), "--yes"});
        EXPECT_EQ(bad.exitCode, 1);
        EXPECT_EQ(bad.err, "Only readable .xlsx workbooks can be imported.\n");
        // Counts products across every pharmacy, so no rows were added anywhere.
        EXPECT_EQ(s.db->query("SELECT id FROM products").size(), 3u);
    }
    // A store that is opened but not set up refuses the import with the setup message.
    TestStore fresh;
    fresh.open();
    fresh.db->close();
    const auto notSetUp = admin({"import", fixture, fresh.filePath().string(), "--yes"});
    EXPECT_EQ(notSetUp.exitCode, 1);
    EXPECT_EQ(notSetUp.err, "Complete setup before using Tallymed.\n");
}

} // namespace
