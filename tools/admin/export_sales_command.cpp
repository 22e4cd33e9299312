// tallymed-admin export-sales FILE --out PATH: every completed sale of the database's pharmacy, and
// every refund, as the CSV the reports screen exports.
#include "command.h"

#include "core/db/app_database.h"
#include "core/receipts/sales_csv.h"
#include "core/util/errors.h"
#include "core/util/output_file.h"

#include <filesystem>
#include <ostream>

namespace tallymed::admin {

namespace {

int runExportSales(std::vector<std::string> args, std::istream&, std::ostream& out) {
    std::string outPath;
    if (!takeOption(args, "--out", outPath) || outPath.empty()) {
        throw UsageError{"--out PATH is required"};
    }
    if (args.size() != 1) {
        throw UsageError{"expected exactly one FILE"};
    }
    const std::filesystem::path file = args[0];
    refuseDatabaseAsOutput(outPath, file);
    // Read-only: a file that is not a current Tallymed database is refused, never created,
    // migrated or re-stamped.
    const auto db = AppDatabase::forFile(std::filesystem::absolute(file), AppDatabase::OpenMode::read);
    db->initialize();
    const auto pharmacy = db->loadPharmacy();
    if (!pharmacy) {
        throw StateError("No pharmacy is set up in this database.");
    }
    const auto sales = db->listSales(pharmacy->id);
    const auto refunds = db->listRefunds(pharmacy->id);
    const std::string csv = buildSalesCsv(sales, refunds);

    writeFileReplacing(outPath, csv);
    out << "Exported " << sales.size() << (sales.size() == 1 ? " sale" : " sales");
    if (!refunds.empty()) {
        out << " and " << refunds.size() << (refunds.size() == 1 ? " refund" : " refunds");
    }
    out << " to " << outPath << "\n";
    return 0;
}

const Registration registration{Command{
    "export-sales", "export-sales FILE --out PATH", "Writes every completed sale and refund as the reports screen's CSV.",
    [](const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
        return runExportSales(args, in, out);
    }}};

} // namespace

} // namespace tallymed::admin
