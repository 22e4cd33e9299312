// tallymed-admin export-sales FILE --out PATH: every completed sale of the database's pharmacy as
// the CSV the reports screen exports.
#include "command.h"

#include "core/db/app_database.h"
#include "core/receipts/sales_csv.h"
#include "core/util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace tallymed::admin {

namespace {

// Opening a store creates a missing file, builds the schema in an empty one and upgrades an old
// one; an export must do none of that to a file it was only asked to read, so the version is
// checked read-only first.
void requireCurrentDatabase(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file)) {
        throw StateError("Database file not found: " + file.string());
    }
    int version = 0;
    int tables = 0;
    try {
        SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
        version = db.execAndGet("PRAGMA user_version").getInt();
        tables = db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'").getInt();
    } catch (const SQLite::Exception&) {
        throw StateError(file.string() + " is not a readable SQLite database.");
    }
    if (version == 0 && tables == 0) {
        throw StateError(file.string() + " is not a Tallymed database.");
    }
    if (version < AppDatabase::schemaVersion) {
        throw StateError(file.string() + " uses an older database format (version " + std::to_string(version) +
                         "); upgrade it first with: tallymed-admin upgrade FILE");
    }
    if (version > AppDatabase::schemaVersion) {
        throw StateError(file.string() + " was written by a newer Tallymed (database version " +
                         std::to_string(version) + ").");
    }
}

int runExportSales(std::vector<std::string> args, std::istream&, std::ostream& out) {
    std::string outPath;
    if (!takeOption(args, "--out", outPath) || outPath.empty()) {
        throw UsageError{"--out PATH is required"};
    }
    if (args.size() != 1) {
        throw UsageError{"expected exactly one FILE"};
    }
    const std::filesystem::path file = args[0];
    requireCurrentDatabase(file);

    const auto db = AppDatabase::forFile(std::filesystem::absolute(file));
    db->initialize();
    const auto pharmacy = db->loadPharmacy();
    if (!pharmacy) {
        throw StateError("No pharmacy is set up in this database.");
    }
    const auto sales = db->listSales(pharmacy->id);
    const std::string csv = buildSalesCsv(sales);

    std::ofstream stream(outPath, std::ios::binary | std::ios::trunc);
    stream.write(csv.data(), static_cast<std::streamsize>(csv.size()));
    stream.close();
    if (!stream) {
        throw StateError("Could not write " + outPath + ".");
    }
    out << "Exported " << sales.size() << (sales.size() == 1 ? " sale" : " sales") << " to " << outPath << "\n";
    return 0;
}

const Registration registration{Command{
    "export-sales", "export-sales FILE --out PATH", "Writes every completed sale as the reports screen's CSV.",
    [](const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
        return runExportSales(args, in, out);
    }}};

} // namespace

} // namespace tallymed::admin
