// tallymed-admin check FILE: a read-only health report of a database file.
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

// These are the tables whose row counts are reported, in this order. payment_methods and
// audit_events may be absent from an older schema, and the row loop below allows for that.
const char* const expectedTables[] = {"pharmacies",      "users", "app_settings",    "suppliers",
                                      "products",        "stock_batches", "stock_movements", "sales",
                                      "payment_methods", "audit_events",  "sale_items"};

// Each section prints its own result and can clear `sound`, but none of them stops the rest. The
// exit code is 0 only when every section passed.
int check(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
    if (args.size() != 1) {
        throw UsageError{"check takes exactly one FILE"};
    }
    const std::filesystem::path file = args[0];
    // Read-only with a busy timeout: nothing is migrated, rolled back or written, not even a
    // journal, and a file that is busy, crashed mid-write or not a database is named as such.
    if (!std::filesystem::is_regular_file(file)) {
        // A missing path or a directory is refused here, before anything is opened.
        throw std::runtime_error("No database file at " + pathToUtf8(file) + ".");
    }
    const auto connection = openDatabaseForReading(file);
    SQLite::Database& db = *connection;
    bool sound = true;

    DatabaseFileFacts facts;
    // A failure to read the file's basic facts is turned into a StateError that names the file and
    // SQLite's extended error code and text.
    try {
        facts = readDatabaseFileFacts(db);
    } catch (const SQLite::Exception& e) {
        throw StateError(databaseFailureText(file, e.getExtendedErrorCode(), e.getErrorStr()));
    }
    requireKnownTallymedFile(file, facts, false);
    const int version = facts.version;
    out << "File: " << pathToUtf8(file) << "\n";
    out << "Schema version: " << version;
    // An older version prints a note that the program upgrades the file when it opens it.
    if (version == AppDatabase::schemaVersion) {
        out << " (current)\n";
    } else if (version < AppDatabase::schemaVersion) {
        out << " (older; Tallymed upgrades it when it opens the file)\n";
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

    // Each row that foreign_key_check returns is one dangling reference. The tables that hold them
    // are listed separately by tablesWithDanglingReferences.
    int dangling = 0;
    {
        SQLite::Statement st(db, "PRAGMA foreign_key_check");
        while (st.executeStep()) {
            ++dangling;
        }
    }
    out << "Foreign keys: ";
    if (dangling == 0) {
        out << "ok\n";
    } else {
        out << dangling << " dangling reference(s) in";
        for (const auto& table : tablesWithDanglingReferences(db)) {
            out << " " << table;
        }
        out << "\n";
    }
    sound = sound && dangling == 0;

    out << "Rows:\n";
    for (const char* table : expectedTables) {
        // A missing table is found through sqlite_master instead of by letting COUNT(*) fail on
        // it.
        SQLite::Statement exists(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
        exists.bind(1, table);
        exists.executeStep();
        if (exists.getColumn(0).getInt() == 0) {
            // A missing table makes the file unsound unless the file predates the current schema
            // and the table is payment_methods or audit_events. In that case it is reported as
            // added by the upgrade, and `sound` is left as it was.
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
    // Every batch's units left are the sum of its movements, whatever their kind: the receipt,
    // sales, and the overdraws two registers recorded when they together sold more than it held.
    {
        // The ledger is checked only when both stock tables exist; otherwise this section is
        // skipped and prints nothing.
        SQLite::Statement both(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                   "('stock_batches', 'stock_movements')");
        both.executeStep();
        if (both.getColumn(0).getInt() == 2) {
            // COALESCE makes a batch with no movements sum to 0, so such a batch is counted as off
            // whenever its remaining quantity is not 0.
            const auto off = db.execAndGet(
                                   "SELECT COUNT(*) FROM stock_batches b WHERE b.quantity_remaining <> (SELECT "
                                   "COALESCE(SUM(m.quantity), 0) FROM stock_movements m WHERE m.batch_id = b.id)")
                                 .getInt64();
            const auto negative =
                db.execAndGet("SELECT COUNT(*) FROM stock_batches WHERE quantity_remaining < 0").getInt64();
            out << "Stock ledger: ";
            if (off == 0 && negative == 0) {
                out << "ok";
            } else {
                out << off << " batch(es) differ from their movements, " << negative << " below zero";
            }
            // Oversold movements are reported for information only and never change `sound`.
            SQLite::Statement overdraws(db, "SELECT COUNT(*), COALESCE(SUM(quantity), 0) FROM stock_movements "
                                            "WHERE movement_type = 'oversold'");
            overdraws.executeStep();
            if (overdraws.getColumn(0).getInt64() > 0) {
                out << " (" << overdraws.getColumn(1).getInt64() << " unit(s) oversold across registers)";
            }
            out << "\n";
            sound = sound && off == 0 && negative == 0;
        }
    }
    out << (sound ? "Result: sound\n" : "Result: UNSOUND\n");
    // Exit 1 signals an unsound file to scripts, matching the UNSOUND line printed just above.
    return sound ? 0 : 1;
}

const Registration registration{Command{"check", "check FILE",
                                        "Prints the schema version, integrity, foreign-key and row counts of a "
                                        "database file without changing it; exit 1 when unsound.",
                                        check}};

} // namespace
} // namespace tallymed::admin
