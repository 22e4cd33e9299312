// tallymed-admin upgrade FILE: migrates a database file to the current schema.
#include "command.h"

#include "core/db/app_database.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <ostream>

namespace tallymed::admin {
namespace {

int upgrade(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
    if (args.size() != 1) {
        throw UsageError{"upgrade takes exactly one FILE"};
    }
    const std::filesystem::path file = args[0];
    if (!std::filesystem::is_regular_file(file)) {
        // The store would create a new, empty file; an upgrade must never do that.
        throw std::runtime_error("No database file at " + file.string() + ".");
    }
    int before = 0;
    {
        SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
        before = db.execAndGet("PRAGMA user_version").getInt();
    }
    auto store = AppDatabase::forFile(file);
    store->initialize();
    store->close();
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    const int after = db.execAndGet("PRAGMA user_version").getInt();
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
