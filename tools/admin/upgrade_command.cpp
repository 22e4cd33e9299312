// tallymed-admin upgrade FILE: migrates a database file to the current schema.
#include "command.h"

#include "core/db/app_database.h"
#include "core/db/database_file.h"
#include "core/util/durable_file.h"
#include "core/util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <stdexcept>
#include <ostream>

namespace tallymed::admin {
namespace {

int upgrade(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
    if (args.size() != 1) {
        throw UsageError{"upgrade takes exactly one FILE"};
    }
    const std::filesystem::path file = args[0];
    // Never creates a file; refuses one that is not a Tallymed database or is from a newer
    // Tallymed without changing it.
    if (!std::filesystem::is_regular_file(file)) {
        throw std::runtime_error("No database file at " + pathToUtf8(file) + ".");
    }
    auto store = AppDatabase::forFile(file, AppDatabase::OpenMode::upgrade);
    int before = 0;
    try {
        // Read-write without creating: an unfinished write left by a crash is rolled back here.
        SQLite::Database db(pathToUtf8(file), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(5000);
        before = db.execAndGet("PRAGMA user_version").getInt();
    } catch (const SQLite::Exception& e) {
        throw StateError(databaseFailureText(file, e.getExtendedErrorCode(), e.getErrorStr()));
    }
    store->initialize();
    store->close();
    const int after = openDatabaseForReading(file)->execAndGet("PRAGMA user_version").getInt();
    out << "Schema version before: " << before << "\n";
    out << "Schema version after: " << after << "\n";
    return 0;
}

const Registration registration{
    Command{"upgrade", "upgrade FILE",
            "Opens the file the way Tallymed does, which migrates it to the current schema, and prints the version "
            "before and after.",
            upgrade}};

} // namespace
} // namespace tallymed::admin
