// tallymed-admin check FILE: a read-only health report of a database file.
#include "command.h"

#include "core/db/app_database.h"
#include "core/db/database_file.h"
#include "core/util/durable_file.h"
#include "core/util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

namespace tallymed::admin {
namespace {

const char* const expectedTables[] = {"pharmacies",      "users", "app_settings",    "suppliers",
                                      "products",        "stock_batches", "stock_movements", "sales",
                                      "payment_methods", "audit_events",  "sale_items",
                                      "refunds",         "refund_items",  "cash_floats",     "day_closings"};

bool tableExists(SQLite::Database& db, const char* table) {
    SQLite::Statement exists(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    exists.bind(1, table);
    exists.executeStep();
    return exists.getColumn(0).getInt() > 0;
}

// Every batch's units received, moved by every movement after its receipt (sales, adjustments and
// whatever kinds later versions add), must come to its units left. Prints the totals per kind of
// movement and the first batches that do not add up.
bool checkLedger(SQLite::Database& db, std::ostream& out) {
    std::int64_t batches = 0;
    std::int64_t received = 0;
    std::int64_t left = 0;
    std::vector<std::string> off;
    std::int64_t offCount = 0;
    {
        // One pass over the movements, grouped, rather than a look-up per batch: movements have no
        // index by batch.
        SQLite::Statement st(db, "SELECT b.id, b.quantity_received, b.quantity_remaining, COALESCE(m.moved, 0) "
                                 "FROM stock_batches b LEFT JOIN (SELECT batch_id, SUM(quantity) AS moved "
                                 "FROM stock_movements WHERE movement_type <> 'purchase' GROUP BY batch_id) m "
                                 "ON m.batch_id = b.id");
        while (st.executeStep()) {
            ++batches;
            const std::int64_t in = st.getColumn(1).getInt64();
            const std::int64_t remaining = st.getColumn(2).getInt64();
            const std::int64_t moved = st.getColumn(3).getInt64();
            received += in;
            left += remaining;
            if (in + moved != remaining) {
                if (++offCount <= 10) {
                    off.push_back(st.getColumn(0).getString() + " (received " + std::to_string(in) + ", moved " +
                                  std::to_string(moved) + ", left " + std::to_string(remaining) + ")");
                }
            }
        }
    }
    out << "Ledger: " << (offCount == 0 ? "ok" : std::to_string(offCount) + " batch(es) do not add up") << " ("
        << batches << " batches: received " << received;
    SQLite::Statement kinds(db, "SELECT movement_type, SUM(quantity) FROM stock_movements "
                                "WHERE movement_type <> 'purchase' GROUP BY movement_type ORDER BY movement_type");
    while (kinds.executeStep()) {
        const std::int64_t units = kinds.getColumn(1).getInt64();
        out << ", " << kinds.getColumn(0).getString() << " " << (units >= 0 ? "+" : "") << units;
    }
    out << ", left " << left << ")\n";
    for (const std::string& batch : off) {
        out << "  " << batch << "\n";
    }
    return offCount == 0;
}

int check(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
    if (args.size() != 1) {
        throw UsageError{"check takes exactly one FILE"};
    }
    const std::filesystem::path file = args[0];
    // Read-only with a busy timeout: nothing is migrated, rolled back or written, not even a
    // journal, and a file that is busy, crashed mid-write or not a database is named as such.
    if (!std::filesystem::is_regular_file(file)) {
        throw std::runtime_error("No database file at " + pathToUtf8(file) + ".");
    }
    const auto connection = openDatabaseForReading(file);
    SQLite::Database& db = *connection;
    bool sound = true;

    DatabaseFileFacts facts;
    try {
        facts = readDatabaseFileFacts(db);
    } catch (const SQLite::Exception& e) {
        throw StateError(databaseFailureText(file, e.getExtendedErrorCode(), e.getErrorStr()));
    }
    requireKnownTallymedFile(file, facts, false);
    const int version = facts.version;
    out << "File: " << pathToUtf8(file) << "\n";
    out << "Schema version: " << version;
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
        SQLite::Statement exists(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
        exists.bind(1, table);
        exists.executeStep();
        if (exists.getColumn(0).getInt() == 0) {
            const std::string name(table);
            const bool fromVersion3 = name == "payment_methods" || name == "audit_events";
            const bool fromVersion4 =
                name == "refunds" || name == "refund_items" || name == "cash_floats" || name == "day_closings";
            const bool expected = !(fromVersion3 && version < 3) && !(fromVersion4 && version < 4);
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
        SQLite::Statement both(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                   "('stock_batches', 'stock_movements')");
        both.executeStep();
        if (both.getColumn(0).getInt() == 2) {
            // Grouped once: movements have no index by batch, and a sum per batch read them all again
            // for each of a large pharmacy's 100 000 batches (the check ran for many minutes).
            const auto off = db.execAndGet(
                                   "SELECT COUNT(*) FROM stock_batches b LEFT JOIN (SELECT batch_id, SUM(quantity) "
                                   "AS moved FROM stock_movements GROUP BY batch_id) m ON m.batch_id = b.id "
                                   "WHERE b.quantity_remaining <> COALESCE(m.moved, 0)")
                                 .getInt64();
            const auto negative =
                db.execAndGet("SELECT COUNT(*) FROM stock_batches WHERE quantity_remaining < 0").getInt64();
            out << "Stock ledger: ";
            if (off == 0 && negative == 0) {
                out << "ok";
            } else {
                out << off << " batch(es) differ from their movements, " << negative << " below zero";
            }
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
    // The same ledger from the receipt's side, per kind of movement, naming the batches that are off.
    if (tableExists(db, "stock_batches") && tableExists(db, "stock_movements")) {
        sound = checkLedger(db, out) && sound;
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
