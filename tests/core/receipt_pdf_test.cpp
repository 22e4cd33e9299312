/*
 * Renders receipts to PDF with buildReceiptPdf and checks the result through the poppler
 * command-line tools instead of reading the bytes. PdfFile writes the bytes into a temporary
 * directory and returns the output of pdfinfo, pdffonts and pdftotext. pageCount, pageSizes and
 * words parse that output with regular expressions, so tests can compare page counts, page sizes
 * in points and word boxes. receiptWithLines builds a sale with any number of lines without a
 * database, while one test takes a real sale from the store fixture. receiptPdfPageFormat is
 * checked in millimetres converted to points at 72 / 25.4.
 */
#include "fixtures/process.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_store.h"

#include "core/receipts/receipt_pdf.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <regex>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// The PDF bytes written where the poppler tools can read them.
class PdfFile {
public:
    // m_dir is declared before m_path, so the directory is constructed by the time m_path is built
    // from it; swapping the two declarations would change that order. The ofstream is a temporary,
    // so it is closed and flushed at the end of the statement, before any tool reads the file.
    explicit PdfFile(const std::string& bytes) : m_path(m_dir / "receipt.pdf") {
        std::ofstream(m_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // With -f 1 -l 99, pdfinfo prints a "Page N size" line for each of the first 99 pages, which
    // pageSizes needs; without them it prints only one overall size.
    std::string info() const { return popplerOutput("pdfinfo", {"-f", "1", "-l", "99", m_path.string()}); }
    std::string fonts() const { return popplerOutput("pdffonts", {m_path.string()}); }
    // -layout keeps a label and its value on one text line, which the whole-line regex checks rely
    // on; the trailing "-" sends the text to standard output.
    std::string text() const { return popplerOutput("pdftotext", {"-layout", m_path.string(), "-"}); }
    // -bbox emits one <word> element per word with its box in points, the format that words
    // parses.
    std::string bbox() const { return popplerOutput("pdftotext", {"-bbox", m_path.string(), "-"}); }

private:
    TempDir m_dir;
    std::filesystem::path m_path;
};

// Every line is one unit at 1.00, so the subtotal, total and amount paid all equal count; 3 lines
// give 3.00. Names are zero-padded, so "Product 01" never matches inside another name when a test
// searches for each one in order.
ReceiptData receiptWithLines(int count) {
    ReceiptData r;
    r.pharmacy = Pharmacy{"ph", "Harbor Lane Pharmacy", "12 Harbor Lane, Accra", std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, "HLP"};
    r.cashier.name = "Ama Mensah";
    r.sale = ReceiptSale{"HLP-T1-20240105-0007", DateTime{2024, 1, 5, 14, 3, 9}, 0, 0, 0, 0, "Cash", std::nullopt, 0, 0};
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Product %02d", i);
        r.lines.push_back(ReceiptLine{name, 1, 1.0, 1.0});
        r.sale.subtotal += 1.0;
    }
    r.sale.total = r.sale.amountPaid = r.sale.subtotal;
    return r;
}

// Returns -1 when there is no Pages line, which fails any comparison with a real count.
int pageCount(const std::string& info) {
    std::smatch m;
    return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
}

// Each page's width and height in points, rounded to two decimals as the receipt format states them.
std::vector<std::pair<double, double>> pageSizes(const std::string& info) {
    std::vector<std::pair<double, double>> out;
    const std::regex size(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
    // Rounding lets whole vectors be compared with EXPECT_EQ against two-decimal literals instead
    // of within a tolerance.
    const auto round2 = [](const std::string& v) { return std::round(std::stod(v) * 100) / 100; };
    for (auto it = std::sregex_iterator(info.begin(), info.end(), size); it != std::sregex_iterator(); ++it) {
        out.emplace_back(round2((*it)[1]), round2((*it)[2]));
    }
    return out;
}

struct Word {
    double xMin, yMin, xMax, yMax;
    std::string text;
};

// Attributes must appear in the order xMin, yMin, xMax, yMax that the regex spells out; any other
// word is skipped without error, which is why callers also check how many words were found.
std::vector<Word> words(const std::string& bbox) {
    std::vector<Word> out;
    const std::regex word(R"rx(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)rx");
    for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word); it != std::sregex_iterator(); ++it) {
        out.push_back(Word{std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]),
                           (*it)[5]});
    }
    return out;
}

TEST(ReceiptPdfPageFormat, HeightFollowsTheLineCountWithinTheLimits) {
    const std::vector<std::pair<int, double>> cases = {{0, 180}, {1, 180}, {2, 180}, {3, 192},
                                                       {10, 290}, {25, 500}, {30, 500}, {60, 500}};
    for (const auto& [lines, heightMm] : cases) {
        const auto format = receiptPdfPageFormat(receiptWithLines(lines));
        EXPECT_NEAR(format.width, 226.77, 0.005);
        // 180 mm becomes 180 × 72 / 25.4 = 510.24 pts.
        EXPECT_NEAR(format.height, heightMm * 72 / 25.4, 1e-9) << lines << " lines";
        for (double margin : {format.marginLeft, format.marginTop, format.marginRight, format.marginBottom}) {
            EXPECT_NEAR(margin, 14.17, 0.005);
        }
    }
}

TEST(ReceiptPdf, SaleFromTheStorePrintsOnOneNarrowPageInStandardFonts) {
    SetUpStore s;
    const std::string id = insertProductRow(*s.db, s.pharmacy.id, "Paracétamol 500 mg");
    insertBatchRow(*s.db, s.pharmacy.id, BatchRow{"b1", id, 10});
    s.clock.advance(std::chrono::seconds(1));
    // Three units at 2.50, paid with 10.00 in cash: the line total is 7.50 and the change is 2.50,
    // and both are looked for in the text below.
    const auto receipt = s.db->completeSale(s.admin, "T1", {cartLine(id, "Paracétamol 500 mg", 3, 2.5)},
                                            cashPayment(10.0), s.pharmacy, s.pharmacy.id);

    const PdfFile pdf(buildReceiptPdf(receipt));
    const std::string info = pdf.info();
    EXPECT_EQ(pageCount(info), 1) << info;
    // One line stays under the 180 mm minimum, so the page is 80 × 180 mm.
    EXPECT_EQ(pageSizes(info), (std::vector<std::pair<double, double>>{{226.77, 510.24}})) << info;
    // pdfinfo pads the Title label with spaces; the document title is the receipt number.
    EXPECT_NE(info.find("Title:           HLP-T1-20250305-0001"), std::string::npos) << info;

    // Standard fonts, referenced by name and not embedded.
    const std::string fonts = pdf.fonts();
    // The three "no" columns of pdffonts are emb, sub and uni: the font is not embedded, not
    // subset and has no ToUnicode map.
    EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(\nHelvetica\s+Type 1\s+WinAnsi\s+no\s+no\s+no)"))) << fonts;
    EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(\nHelvetica-Bold\s+Type 1\s+WinAnsi\s+no\s+no\s+no)")))
        << fonts;

    const std::string text = pdf.text();
    // Dates print day first, and the phone number comes from the store's pharmacy.
    for (const char* expected :
         {"TALLYMED", "Harbor Lane Pharmacy", "12 Harbor Lane, Accra", "0302000000", "Paracétamol 500 mg",
          "3 x GHS 2.50", "GHS 7.50", "05/03/2025 09:07", "Ama Mensah", "GHS 10.00", "GHS 2.50",
          "--------------------------------", "Thank you - please come again", "Powered by Tallymed"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The receipt number stays on one line: the short label leaves it the room it needs.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Receipt\s+HLP-T1-20250305-0001\n)"))) << text;
    // The store's pharmacy has none of these details and a cash payment carries no reference, so
    // none of their labels may print.
    for (const char* absent : {"TIN:", "VAT:", "LICENSE:", "Reference"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    // Content order follows the receipt from head to foot.
    size_t last = 0;
    for (const char* next : {"TALLYMED", "Harbor Lane Pharmacy", "Cashier", "Paracétamol", "Subtotal", "Discount",
                             "Tax", "Total", "Payment", "Amount paid", "Change due", "Thank you", "Powered by"}) {
        // Searching from the previous hit enforces the order; on a miss, last stays where it was
        // so the later labels are still checked.
        const size_t at = text.find(next, last);
        EXPECT_NE(at, std::string::npos) << next << " out of order";
        last = at == std::string::npos ? last : at;
    }
}

TEST(ReceiptPdf, EverythingStaysInsideTheMarginsAndAmountsAlignRight) {
    auto receipt = receiptWithLines(1);
    // The name is far wider than the page and must wrap instead of crossing the right margin; its
    // last word, 457mg/5ml, must still appear.
    receipt.lines[0] = ReceiptLine{"Amoxicillin and Clavulanate Potassium Oral Suspension Extra Long Name 457mg/5ml",
                                   3, 2.5, 7.5};
    receipt.sale.paymentReference = "MOMO-REF-0042";
    const PdfFile pdf(buildReceiptPdf(receipt));
    // One line keeps the 180 mm page, so the height is 510.24 pts; slack is the tolerance allowed
    // on every box edge.
    const double width = 226.77, height = 510.24, margin = 14.17, slack = 0.6;
    const auto all = words(pdf.bbox());
    ASSERT_GT(all.size(), 30u);
    for (const auto& w : all) {
        EXPECT_GE(w.xMin, margin - slack) << w.text;
        EXPECT_LE(w.xMax, width - margin + slack) << w.text;
        EXPECT_GE(w.yMin, margin - slack) << w.text;
        EXPECT_LE(w.yMax, height - margin + slack) << w.text;
    }
    // Every amount of the value column (all but the unit price at the left), the receipt number
    // and the reference end at the right margin.
    int rightAligned = 0;
    for (const auto& w : all) {
        // The expected 9 is 7 amounts of the value column plus the receipt number and the
        // reference; the unit price 2.50 sits at the left and is excluded.
        if ((std::regex_match(w.text, std::regex(R"(\d+\.\d\d)")) && w.text != "2.50") ||
            w.text == "HLP-T1-20240105-0007" || w.text == "MOMO-REF-0042") {
            EXPECT_NEAR(w.xMax, width - margin, slack) << w.text;
            ++rightAligned;
        }
    }
    EXPECT_EQ(rightAligned, 9);
    const std::string text = pdf.text();
    EXPECT_NE(text.find("Reference"), std::string::npos);
    EXPECT_NE(text.find("457mg/5ml"), std::string::npos) << text;
}

TEST(ReceiptPdf, LongReceiptsKeepTheFullHeightAndFlowOntoASecondPage) {
    // 30 lines fit on one page capped at 500 mm (1417.32 pts); 60 lines go onto a second page of
    // the same full height, not a shorter one.
    for (const auto& [lines, pages] : std::vector<std::pair<int, int>>{{30, 1}, {60, 2}}) {
        const PdfFile pdf(buildReceiptPdf(receiptWithLines(lines)));
        const std::string info = pdf.info();
        EXPECT_EQ(pageCount(info), pages) << info;
        EXPECT_EQ(pageSizes(info), (std::vector<std::pair<double, double>>(pages, {226.77, 1417.32}))) << info;
        const std::string text = pdf.text();
        size_t last = 0;
        // Each name must come after the previous one, so the lines keep their order across the
        // page break, and the footer must come after the last line.
        for (int i = 1; i <= lines; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Product %02d", i);
            const size_t at = text.find(name, last);
            ASSERT_NE(at, std::string::npos) << name;
            last = at;
        }
        EXPECT_NE(text.find("Powered by Tallymed", last), std::string::npos);
    }
}

// An empty VAT number must print like a missing one, and a missing phone leaves no blank line.
TEST(ReceiptPdf, HeaderPrintsOnlyTheDetailsThePharmacyHas) {
    auto receipt = receiptWithLines(1);
    receipt.pharmacy.phone = std::nullopt;
    receipt.pharmacy.tin = "C0001234567";
    receipt.pharmacy.vatNumber = "";
    receipt.pharmacy.licenseNumber = "PC/0042";
    receipt.pharmacy.name = "Ωmega Chemists";
    const std::string text = PdfFile(buildReceiptPdf(receipt)).text();
    EXPECT_NE(text.find("12 Harbor Lane, Accra"), std::string::npos);
    EXPECT_NE(text.find("TIN: C0001234567"), std::string::npos);
    EXPECT_NE(text.find("LICENSE: PC/0042"), std::string::npos);
    EXPECT_EQ(text.find("VAT:"), std::string::npos);
    // Outside the standard fonts' encoding a character prints as a question mark.
    EXPECT_NE(text.find("?mega Chemists"), std::string::npos) << text;
    // No empty line where the phone would be: the address is followed by the TIN line.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(12 Harbor Lane, Accra\s*\n\s*TIN: C0001234567)"))) << text;
}

// The 70 000-byte name and reference must be cut short with "...". The name typed with combining
// accents must come out as single precomposed characters, which the standard fonts' encoding can
// print.
TEST(ReceiptPdf, AnyStoredTextPrintsComposedAndBounded) {
    auto receipt = receiptWithLines(1);
    // Stored before texts were bounded, or merged from elsewhere: one unbroken run of 70 000 bytes.
    receipt.lines.front().productName = std::string(70000, 'A');
    receipt.sale.paymentReference = "REF-" + std::string(70000, '7');
    receipt.cashier.name = "Jose\u0301 Ame\u0301yo"; // accents typed as combining marks
    const std::string text = PdfFile(buildReceiptPdf(receipt)).text();
    // substr keeps the failure message short despite the long runs of text.
    EXPECT_NE(text.find("José Améyo"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("AAAA"), std::string::npos);
    EXPECT_NE(text.find("..."), std::string::npos);
}

} // namespace
