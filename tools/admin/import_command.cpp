// tallymed-admin import FILE.xlsx DB --yes: adds a workbook's ready product rows to a set-up
// database in one transaction, as the program's import drawer does.
#include "command.h"

#include "cloud_marks.h"
#include "core/db/app_database.h"
#include "core/importing/product_import_parser.h"
#include "core/importing/workbook_file.h"
#include "core/util/errors.h"

#include <filesystem>
#include <ostream>

namespace tallymed::admin {

namespace {

int runImport(std::vector<std::string> args, std::istream&, std::ostream& out) {
    const bool confirmed = takeFlag(args, "--yes");
    if (args.size() != 2) {
        throw UsageError{"expected FILE.xlsx and DB"};
    }
    if (!confirmed) {
        throw UsageError{"--yes is required: the import adds products to the database"};
    }
    const std::filesystem::path workbook = args[0];
    const std::filesystem::path file = args[1];
    // The store opens "tallymed.sqlite" in a directory and would create a missing one, so only
    // an existing file of that name is accepted.
    if (file.filename() != AppDatabase::fileName) {
        throw StateError("The database file must be named " + std::string(AppDatabase::fileName) + ": " +
                         file.string());
    }
    if (!std::filesystem::is_regular_file(file)) {
        throw StateError("Database file not found: " + file.string());
    }
    // The workbook is read before the database is touched: a bad file changes nothing.
    const ProductImportPreview preview =
        ProductImportParser().parseXlsx(readWorkbookFile(workbook), workbook.filename().string());

    // An older file is upgraded, as the program would; anything that is not a Tallymed database,
    // or is from a newer one, is refused unchanged.
    const auto store = AppDatabase::forFile(std::filesystem::absolute(file), AppDatabase::OpenMode::upgrade);
    AppDatabase& db = *store;
    db.initialize();
    const auto pharmacy = db.loadPharmacy();
    if (!pharmacy || !db.isSetupComplete()) {
        throw StateError("Complete setup before using Tallymed.");
    }
    const std::int64_t count = db.importProducts(preview.validInputs(), pharmacy->id);
    if (count > 0) {
        markChangedIfLinked(db);
    }
    const std::size_t skipped = preview.rows.size() - static_cast<std::size_t>(count);
    out << "Imported " << count << (count == 1 ? " product" : " products") << "; " << skipped
        << (skipped == 1 ? " row needs" : " rows need") << " fixes.\n";
    return 0;
}

const Registration registration{Command{"import", "import FILE.xlsx DB --yes",
                                        "Adds a product workbook's ready rows to a set-up database.",
                                        [](const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
                                            return runImport(args, in, out);
                                        }}};

} // namespace

} // namespace tallymed::admin
