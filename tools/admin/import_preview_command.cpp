// tallymed-admin import-preview FILE.xlsx [--json]: what importing a workbook would add, row by
// row, without a database.
#include "command.h"

#include "core/importing/product_import_parser.h"
#include "core/importing/workbook_file.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <ostream>

namespace tallymed::admin {

namespace {

// "Plain" means printable ASCII with no quote or backslash, which JSON can hold between quotes
// without escaping. For example, "Paracetamol 500mg" passes, but a name ending in a tab fails.
bool isPlainAscii(const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// The library refuses to write broken UTF-8; checked before the first byte goes out, so such a
// workbook fails with no half-written document on the output.
void checkWritable(const ProductImportPreview& preview) {
    // Only text that is not plain goes through the library's dump(), which throws on invalid
    // UTF-8. That exception reaches runAdmin's std::exception catch before any output is written.
    const auto check = [](const std::string& text) {
        if (!isPlainAscii(text)) {
            (void)nlohmann::ordered_json(text).dump();
        }
    };
    check(preview.fileName);
    check(preview.sheetName);
    for (const auto& row : preview.rows) {
        check(row.name);
        if (row.input) {
            for (const auto* text : {&row.input->genericName, &row.input->sku, &row.input->barcode,
                                     &row.input->category, &row.input->unitOfMeasure}) {
                check(*text);
            }
        }
    }
}

// The preview as `nlohmann::ordered_json::dump(2)` writes it, byte for byte, but written straight
// out in pieces: a document tree of ten thousand rows and its text would cost more than reading
// the workbook.
class PreviewJsonWriter {
public:
    // Reserving a little beyond the flush threshold keeps the buffer from reallocating between
    // flushes.
    explicit PreviewJsonWriter(std::ostream& out) : m_stream(out) { m_out.reserve(flushAt + 4096); }

    // document() may already have sent earlier parts to the stream; this sends whatever remains in
    // the buffer.
    void write(const ProductImportPreview& preview) {
        document(preview);
        m_stream << m_out;
        m_out.clear();
    }

private:
    void document(const ProductImportPreview& preview) {
        m_out += "{\n  \"file\": ";
        string(preview.fileName);
        m_out += ",\n  \"sheet\": ";
        string(preview.sheetName);
        m_out += ",\n  \"rows\": ";
        // An empty row list is written as "[]" on the same line, the way dump(2) prints an empty
        // array.
        if (preview.rows.empty()) {
            m_out += "[]\n}";
            return;
        }
        m_out += "[";
        for (std::size_t i = 0; i < preview.rows.size(); ++i) {
            m_out += i == 0 ? "\n    {\n" : ",\n    {\n";
            row(preview.rows[i]);
            m_out += "\n    }";
            // Flushing happens only after a whole row, so a ten-thousand-row preview goes out in
            // pieces of about 64 KiB rather than as one string.
            if (m_out.size() >= flushAt) {
                m_stream << m_out;
                m_out.clear();
            }
        }
        m_out += "\n  ]\n}";
    }

    // Indentation follows dump(2) nesting: rows at 4 spaces, their keys at 6, and the input's keys
    // at 8.
    void row(const ProductImportRow& r) {
        m_out += "      \"row\": ";
        m_out += std::to_string(r.rowNumber);
        m_out += ",\n      \"name\": ";
        string(r.name);
        m_out += ",\n      \"errors\": ";
        if (r.errors.empty()) {
            m_out += "[]";
        } else {
            m_out += "[";
            for (std::size_t i = 0; i < r.errors.size(); ++i) {
                m_out += i == 0 ? "\n        " : ",\n        ";
                string(r.errors[i]);
            }
            m_out += "\n      ]";
        }
        m_out += ",\n      \"input\": ";
        // A row whose input could not be parsed gets null where the object would be.
        if (!r.input) {
            m_out += "null";
            return;
        }
        const ProductInput& p = *r.input;
        m_out += "{\n        \"name\": ";
        string(p.name);
        // field() writes the comma before each key, which is why "name" follows the opening brace
        // directly.
        field("genericName");
        optionalText(p.genericName);
        field("sku");
        optionalText(p.sku);
        field("barcode");
        optionalText(p.barcode);
        field("category");
        optionalText(p.category);
        field("unitOfMeasure");
        string(p.unitOfMeasure);
        field("reorderLevel");
        m_out += std::to_string(p.reorderLevel);
        field("defaultSellingPrice");
        // The library's own shortest round-trip form ("12.0", "1250.5").
        m_out += nlohmann::ordered_json(p.defaultSellingPrice).dump();
        field("requiresPrescription");
        boolean(p.requiresPrescription);
        field("vatApplicable");
        boolean(p.vatApplicable);
        field("isActive");
        boolean(p.isActive);
        m_out += "\n      }";
    }

    void field(const char* key) {
        m_out += ",\n        \"";
        m_out += key;
        m_out += "\": ";
    }

    void boolean(bool v) { m_out += v ? "true" : "false"; }

    // Empty optional text is written as null, not as "".
    void optionalText(const std::string& text) {
        if (text.empty()) {
            m_out += "null";
        } else {
            string(text);
        }
    }

    // Plain text is copied between quotes unchanged; for example, Amoxil becomes "Amoxil".
    void string(const std::string& text) {
        if (!isPlainAscii(text)) {
            // Escapes and UTF-8 are written the library's way.
            m_out += nlohmann::ordered_json(text).dump();
            return;
        }
        m_out += '"';
        m_out += text;
        m_out += '"';
    }

    static constexpr std::size_t flushAt = 64 * 1024;
    std::ostream& m_stream;
    std::string m_out;
};

// Skipped is the total minus the valid rows. For example, 12 rows with 9 valid print "9 ready, 3
// skipped, 12 total".
void printText(const ProductImportPreview& preview, std::ostream& out) {
    const std::size_t ready = preview.validRows().size();
    out << "File: " << preview.fileName << "\n"
        << "Sheet: " << preview.sheetName << "\n"
        << ready << " ready, " << preview.rows.size() - ready << " skipped, " << preview.rows.size() << " total\n";
    for (const auto& row : preview.rows) {
        // An empty name prints as "-" so the tab-separated columns stay in line.
        out << "Row " << row.rowNumber << "\t" << (row.name.empty() ? "-" : row.name) << "\t";
        if (row.isValid()) {
            out << "ready";
        } else {
            for (std::size_t i = 0; i < row.errors.size(); ++i) {
                out << (i ? "; " : "") << row.errors[i];
            }
        }
        out << "\n";
    }
}

int runImportPreview(std::vector<std::string> args, std::istream&, std::ostream& out) {
    // The flag is removed before the argument count is checked, so --json may come before or after
    // FILE.
    const bool json = takeFlag(args, "--json");
    if (args.size() != 1) {
        throw UsageError{"expected FILE.xlsx"};
    }
    const std::filesystem::path file = args[0];
    const ProductImportPreview preview =
        ProductImportParser().parseXlsx(readWorkbookFile(file), file.filename().string());
    if (json) {
        // The check must come first, because the writer flushes to out while it works and a later
        // failure would leave a partial document.
        checkWritable(preview);
        PreviewJsonWriter(out).write(preview);
        // The trailing newline is added separately because the writer's document ends at the
        // closing brace.
        out << "\n";
    } else {
        printText(preview, out);
    }
    return 0;
}

const Registration registration{
    Command{"import-preview", "import-preview FILE.xlsx [--json]",
            "Shows which rows of a product workbook are ready to import and which need fixes.",
            [](const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
                return runImportPreview(args, in, out);
            }}};

} // namespace

} // namespace tallymed::admin
