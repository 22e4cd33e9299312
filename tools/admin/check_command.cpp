// tallymed-admin check FILE: a read-only health report of a database file.
#include "command.h"

#include "core/db/app_database.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <ostream>

namespace tallymed::admin {
namespace {

const char* const expectedTables[] = {"pharmacies",      "users", "app_settings",    "suppliers",
                                      "products",        "stock_batches", "stock_movements", "sales",
                                      "payment_methods", "audit_events",  "sale_items"};

int check(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
    if (args.size() != 1) {
        throw UsageError{"check takes exactly one FILE"};
    }
    const std::filesystem::path file = args[0];
    if (!std::filesystem::is_regular_file(file)) {
        throw std::runtime_error("No database file at " + file.string() + ".");
    }
    // Read-only and immutable-free: nothing is migrated or written, not even a journal.
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    bool sound = true;

    int version = 0;
    try {
        version = db.execAndGet("PRAGMA user_version").getInt();
    } catch (const SQLite::Exception&) {
        throw std::runtime_error(file.string() + " is not a readable SQLite database.");
    }
    out << "File: " << file.string() << "\n";
    out << "Schema version: " << version;
    if (version == AppDatabase::schemaVersion) {
        out << " (current)\n";
    } else if (version < AppDatabase::schemaVersion) {
        out << " (older; Tallymed upgrades it when it opens the file)\n";
    } else {
        out << " (newer than this build knows)\n";
    }

    std::string integrity = "missing";
    {
        SQLite::Statement st(db, "PRAGMA integrity_check");
        if (st.executeStep() && !st.getColumn(0).isNull()) {
            integrity = st.getColumn(0).getString();
        }
    }
    out << "Integrity: " << integrity << "\n";
    sound = sound && integrity == "ok";

    int dangling = 0;
    {
        SQLite::Statement st(db, "PRAGMA foreign_key_check");
        while (st.executeStep()) {
            ++dangling;
        }
    }
    out << "Foreign keys: " << (dangling == 0 ? "ok" : std::to_string(dangling) + " dangling reference(s)") << "\n";
    sound = sound && dangling == 0;

    out << "Rows:\n";
    for (const char* table : expectedTables) {
        SQLite::Statement exists(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
        exists.bind(1, table);
        exists.executeStep();
        if (exists.getColumn(0).getInt() == 0) {
            const bool expected = version >= AppDatabase::schemaVersion ||
                                  (std::string(table) != "payment_methods" && std::string(table) != "audit_events");
            out << "  " << table << ": missing" << (expected ? "" : " (added by the upgrade)") << "\n";
            sound = sound && !expected;
            continue;
        }
        // The table name comes from the fixed list above, never from the file or the user.
        const auto count = db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
        out << "  " << table << ": " << count << "\n";
    }
    out << (sound ? "Result: sound\n" : "Result: UNSOUND\n");
    return sound ? 0 : 1;
}

const Registration registration{Command{"check", "check FILE",
                                        "Prints the schema version, integrity, foreign-key and row counts of a "
                                        "database file without changing it; exit 1 when unsound.",
                                        check}};

} // namespace
} // namespace tallymed::admin
