// tallymed-admin receipt FILE RECEIPT_NUMBER --pdf OUT.pdf: a stored sale's receipt as the PDF
// the program prints.
#include "command.h"

#include "core/db/app_database.h"
#include "core/receipts/receipt_pdf.h"
#include "core/util/errors.h"
#include "core/util/output_file.h"

#include <filesystem>
#include <ostream>

namespace tallymed::admin {

namespace {

int runReceipt(std::vector<std::string> args, std::istream&, std::ostream& out) {
    std::string pdfPath;
    // Once --pdf and its value are removed, the two remaining arguments are FILE and
    // RECEIPT_NUMBER in that order.
    if (!takeOption(args, "--pdf", pdfPath)) {
        throw UsageError{"--pdf OUT.pdf is required"};
    }
    if (args.size() != 2) {
        throw UsageError{"expected FILE and RECEIPT_NUMBER"};
    }
    const std::filesystem::path file = args[0];
    const std::string& receiptNumber = args[1];
    // This runs before the database is opened or any output is written.
    refuseDatabaseAsOutput(pdfPath, file);
    // Read-only: a reprint never creates, migrates or re-stamps the file it reads.
    const auto store = AppDatabase::forFile(std::filesystem::absolute(file), AppDatabase::OpenMode::read);
    AppDatabase& db = *store;
    db.initialize();
    const auto pharmacy = db.loadPharmacy();
    if (!pharmacy) {
        throw StateError("No pharmacy is set up in this database.");
    }
    // The lookup is limited to this database's pharmacy. An unknown number stops here, before any
    // file is written.
    const auto saleId = db.findSaleIdByReceiptNumber(pharmacy->id, receiptNumber);
    if (!saleId) {
        throw StateError("Sale receipt not found.");
    }
    // The whole PDF is built in memory before writeFileReplacing runs, so a failure while loading
    // or building writes nothing to pdfPath.
    const std::string pdf = buildReceiptPdf(db.loadReceipt(pharmacy->id, *saleId));

    writeFileReplacing(pdfPath, pdf);
    out << "Wrote receipt " << receiptNumber << " to " << pdfPath << "\n";
    return 0;
}

const Registration registration{Command{
    "receipt", "receipt FILE RECEIPT_NUMBER --pdf OUT.pdf", "Writes a stored sale's receipt as an 80 mm PDF.",
    [](const std::vector<std::string>& args, std::istream& in, std::ostream& out) { return runReceipt(args, in, out); }}};

} // namespace

} // namespace tallymed::admin
