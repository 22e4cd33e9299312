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

nlohmann::ordered_json optionalText(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json previewJson(const ProductImportPreview& preview) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& row : preview.rows) {
        nlohmann::ordered_json input = nullptr;
        if (row.input) {
            const ProductInput& p = *row.input;
            input = nlohmann::ordered_json{{"name", p.name},
                                           {"genericName", optionalText(p.genericName)},
                                           {"sku", optionalText(p.sku)},
                                           {"barcode", optionalText(p.barcode)},
                                           {"category", optionalText(p.category)},
                                           {"unitOfMeasure", p.unitOfMeasure},
                                           {"reorderLevel", p.reorderLevel},
                                           {"defaultSellingPrice", p.defaultSellingPrice},
                                           {"requiresPrescription", p.requiresPrescription},
                                           {"vatApplicable", p.vatApplicable},
                                           {"isActive", p.isActive}};
        }
        rows.push_back(nlohmann::ordered_json{
            {"row", row.rowNumber}, {"name", row.name}, {"errors", row.errors}, {"input", std::move(input)}});
    }
    return nlohmann::ordered_json{{"file", preview.fileName}, {"sheet", preview.sheetName}, {"rows", std::move(rows)}};
}

void printText(const ProductImportPreview& preview, std::ostream& out) {
    const std::size_t ready = preview.validRows().size();
    out << "File: " << preview.fileName << "\n"
        << "Sheet: " << preview.sheetName << "\n"
        << ready << " ready, " << preview.rows.size() - ready << " skipped, " << preview.rows.size() << " total\n";
    for (const auto& row : preview.rows) {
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
    const bool json = takeFlag(args, "--json");
    if (args.size() != 1) {
        throw UsageError{"expected FILE.xlsx"};
    }
    const std::filesystem::path file = args[0];
    const ProductImportPreview preview =
        ProductImportParser().parseXlsx(readWorkbookFile(file), file.filename().string());
    if (json) {
        out << previewJson(preview).dump(2) << "\n";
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
