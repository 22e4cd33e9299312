/*
 * Merges rows from the cloud into this workstation's store and records the cloud account, sign-in
 * and sync marks in settings. merge serves both a whole snapshot (mergeSnapshot) and pages of
 * changes (mergeChanges). It walks cloudMergeTables in order, keeps only this pharmacy's rows,
 * finds each row's stored copy by key, and inserts new rows through insertIgnoring or rewrites
 * newer versioned ones through updateFrom. Only columns the table really has reach the SQL,
 * checked against the column lists that columnsOf caches. Batch counts are moved after the rows:
 * by summed movements and an oversold movement for snapshots, or by a recount of touched batches
 * for changes.
 */
#include "cloud_sync_store.h"

#include "../auth/permissions.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/text.h"
#include "change_sync_sql.h"
#include "cloud_sync_sql.h"
#include "settings_keys.h"
#include "setup_store.h"
#include "users_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace tallymed {

namespace {

// Messages a reference check can report; missingReference returns the first one whose row is
// absent, so at most one is raised per row.
const char* const differentPharmacy = "Cloud snapshot is for a different pharmacy.";
const char* const receiptUnknownProduct = "Cloud stock receipt references a product this workstation does not know.";
const char* const receiptUnknownSupplier = "Cloud stock receipt references a supplier this workstation does not know.";
const char* const receiptUnknownUser = "Cloud stock receipt references a user this workstation does not know.";
const char* const receiptUnknownBatch = "Cloud stock receipt references a stock batch this workstation does not know.";
const char* const saleUnknownCashier = "Cloud sale references a cashier this workstation does not know.";
const char* const saleUnknownProduct = "Cloud sale references a product this workstation does not know.";
const char* const saleUnknownUser = "Cloud sale references a user this workstation does not know.";
const char* const saleUnknownBatch = "Cloud sale references a stock batch this workstation does not know.";
const char* const refundUnknownSale = "Cloud refund references a sale this workstation does not know.";
const char* const refundItemUnknownRefund = "Cloud refund item references a refund this workstation does not know.";
const char* const refundUnknownSaleItem = "Cloud refund references a sale item this workstation does not know.";
const char* const refundUnknownProduct = "Cloud refund references a product this workstation does not know.";
const char* const refundUnknownUser = "Cloud refund references a user this workstation does not know.";
const char* const refundUnknownBatch = "Cloud refund references a stock batch this workstation does not know.";
const char* const floatUnknownUser = "Cloud cash float references a user this workstation does not know.";
const char* const closingUnknownUser = "Cloud day closing references a user this workstation does not know.";
const char* const saleUnknownSale = "Cloud sale item references a sale this workstation does not know.";
const char* const eventUnknownActor = "Cloud audit event references a user this workstation does not know.";

// Has static lifetime so field can hand back a reference to it when a column is absent; a missing
// column then reads as NULL.
const SqlValue nullValue{};

// A column the row does not carry gives nullValue, so callers need not tell "absent" from "NULL".
const SqlValue& field(const Row& row, std::string_view name) {
    const SqlValue* v = row.find(name);
    return v == nullptr ? nullValue : *v;
}

// SQL NULL is held as std::monostate in SqlValue.
bool isNull(const SqlValue& v) {
    return std::holds_alternative<std::monostate>(v);
}

// A value as text for matching ids and receipt numbers across tables; none for NULL.
std::optional<std::string> keyOf(const SqlValue& v) {
    // Text is returned as is and an integer as its decimal digits, so integer 42 and text "42"
    // match; a real number gives none, like NULL.
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return std::to_string(*i);
    }
    return std::nullopt;
}

// A quantity truncated to an integer; 0 when missing or not a number.
std::int64_t truncatedQuantity(const SqlValue& v) {
    // An integer is taken as is; a real drops its fraction toward zero, so 3.9 gives 3 and -2.5
    // gives -2.
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    // NaN, infinities and magnitudes at or past 9.0e18 give 0, keeping the cast inside the int64
    // range (about 9.22e18).
    if (const auto* d = std::get_if<double>(&v); d != nullptr && std::isfinite(*d) && std::fabs(*d) < 9.0e18) {
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

// Only a text value can match, so integer 5 never equals "5".
bool textEquals(const SqlValue& v, std::string_view text) {
    const auto* s = std::get_if<std::string>(&v);
    return s != nullptr && *s == text;
}

// Wraps a name in double quotes and doubles any quote inside it, so a"b becomes "a""b"; the name
// then cannot end the identifier early.
std::string quoted(const std::string& identifier) {
    std::string out = "\"";
    for (const char c : identifier) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    return out + "\"";
}

} // namespace

// A NULL id counts as missing without querying, so a required reference left NULL fails its check.
bool CloudSyncStore::exists(const char* sql, const SqlValue& id, const std::string& pharmacyId) {
    return !isNull(id) && !query(sql, {id, pharmacyId}).empty();
}

// Cached per table name by a linear search of m_columns; merge clears the cache so each merge
// reads the lists afresh.
const std::vector<std::string>& CloudSyncStore::columnsOf(const char* table) {
    for (const auto& [name, columns] : m_columns) {
        if (name == table) {
            return columns;
        }
    }
    std::vector<std::string> columns;
    // A table the file lacks yields an empty list, so any field sent for it fails the column
    // check.
    for (const Row& r : query(cloud_sync_sql::columnsOf, {std::string(table)})) {
        if (const auto key = keyOf(field(r, "name"))) {
            columns.push_back(*key);
        }
    }
    m_columns.emplace_back(table, std::move(columns));
    return m_columns.back().second;
}

// Inserts the row's own fields only; returns true when a row was written, false when OR IGNORE
// dropped it or the row had no fields. An unknown column throws std::runtime_error before any SQL
// runs.
bool CloudSyncStore::insertIgnoring(const char* table, const Row& row) {
    const auto& known = columnsOf(table);
    std::string sql = std::string("INSERT OR IGNORE INTO ") + table + " (";
    std::string marks;
    std::vector<SqlValue> values;
    const auto& names = row.columnNames();
    for (size_t i = 0; i < names.size(); ++i) {
        // Field names come from outside: only the table's own columns reach the SQL text.
        if (std::find(known.begin(), known.end(), names[i]) == known.end()) {
            throw std::runtime_error("table " + std::string(table) + " has no column named " + names[i]);
        }
        sql += (i ? ", " : "") + quoted(names[i]);
        marks += i ? ", ?" : "?";
        values.push_back(row.values()[i]);
    }
    // With no fields there is nothing to insert, and the half-built text would not be valid SQL.
    if (names.empty()) {
        return false;
    }
    // execute gives the rows changed, 0 when a key or unique conflict made OR IGNORE skip the
    // insert.
    return execute(sql + ") VALUES (" + marks + ")", values) > 0;
}

// The first table with that name wins; a table the input lacks yields one shared empty list, so
// callers can loop without checking.
const std::vector<Row>& CloudMergeInput::rowsOf(std::string_view table) const {
    static const std::vector<Row> none;
    for (const auto& [name, rows] : tables) {
        if (name == table) {
            return rows;
        }
    }
    return none;
}

// The order is the merge order: parents come before the rows that point at them, so reference
// checks find rows inserted earlier in the same merge. payment_methods is keyed by pharmacy and
// code; the rest by id. Only versioned and stockBatches rows are ever updated; the other kinds are
// only inserted.
const std::vector<CloudMergeTable>& cloudMergeTables() {
    static const std::vector<CloudMergeTable> tables = {
        {"pharmacies", {"id"}, CloudMergeKind::versioned},
        {"users", {"id"}, CloudMergeKind::versioned},
        {"suppliers", {"id"}, CloudMergeKind::versioned},
        {"products", {"id"}, CloudMergeKind::versioned},
        {"payment_methods", {"pharmacy_id", "code"}, CloudMergeKind::versioned},
        {"stock_batches", {"id"}, CloudMergeKind::stockBatches},
        {"sales", {"id"}, CloudMergeKind::versioned},
        {"stock_movements", {"id"}, CloudMergeKind::stockMovements},
        {"sale_items", {"id"}, CloudMergeKind::appendOnly},
        // A refund's stock movements travel with the others above; its rows follow the sale and
        // sale items they point at. Two refunds of the same units from two registers are both kept.
        {"refunds", {"id"}, CloudMergeKind::appendOnlyRecord},
        {"refund_items", {"id"}, CloudMergeKind::appendOnly},
        {"cash_floats", {"id"}, CloudMergeKind::appendOnlyRecord},
        {"day_closings", {"id"}, CloudMergeKind::appendOnlyRecord},
        {"audit_events", {"id"}, CloudMergeKind::appendOnly},
    };
    return tables;
}

namespace {

// Stored times are local wall-clock text; the cloud's may carry fewer fraction digits, so they are
// compared as times when both read as such.
int compareTimes(const SqlValue& a, const SqlValue& b) {
    // A missing or non-text time sorts below any text; two of them compare equal. Text vs NULL
    // gives 1 - 0 = 1.
    const auto* x = std::get_if<std::string>(&a);
    const auto* y = std::get_if<std::string>(&b);
    if (x == nullptr || y == nullptr) {
        return (x != nullptr) - (y != nullptr);
    }
    const auto tx = parseTimestamp(*x);
    const auto ty = parseTimestamp(*y);
    if (tx && ty) {
        return *tx < *ty ? -1 : (*ty < *tx ? 1 : 0);
    }
    // When either side does not parse, plain text order decides.
    return x->compare(*y) < 0 ? -1 : (x->compare(*y) > 0 ? 1 : 0);
}

// Numbers compare by value, so integer 5 and real 5.0 are the same; anything else must match
// exactly, so text "5" and integer 5 differ.
bool sameValue(const SqlValue& a, const SqlValue& b) {
    const auto number = [](const SqlValue& v) -> std::optional<double> {
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            return static_cast<double>(*i);
        }
        if (const auto* d = std::get_if<double>(&v)) {
            return *d;
        }
        return std::nullopt;
    };
    const auto na = number(a);
    const auto nb = number(b);
    if (na && nb) {
        return *na == *nb;
    }
    return a == b;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the remote row holds anything the stored one does not, apart from `skip`.
bool differs(const Row& remote, const Row& stored, const std::vector<std::string>& skip) {
    const auto& names = remote.columnNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (listed(skip, names[i])) {
            continue;
        }
        const SqlValue* mine = stored.find(names[i]);
        if (mine == nullptr || !sameValue(*mine, remote.values()[i])) {
            return true;
        }
    }
    return false;
}

} // namespace

// Builds a SELECT over the key columns; a NULL key value means no lookup and no row. The pharmacy
// filter is added unless the key already holds pharmacy_id or the table is pharmacies, whose key
// is its own id.
std::optional<Row> CloudSyncStore::storedRow(const CloudMergeTable& table, const Row& row,
                                             const std::string& pharmacyId) {
    std::string sql = std::string("SELECT * FROM ") + table.name + " WHERE ";
    std::vector<SqlValue> args;
    bool keyHasPharmacy = false;
    for (size_t i = 0; i < table.key.size(); ++i) {
        const SqlValue& value = field(row, table.key[i]);
        if (isNull(value)) {
            return std::nullopt;
        }
        sql += (i ? " AND " : "") + quoted(table.key[i]) + " = ?";
        args.push_back(value);
        keyHasPharmacy = keyHasPharmacy || std::string_view(table.key[i]) == "pharmacy_id";
    }
    if (!keyHasPharmacy && std::string_view(table.name) != "pharmacies") {
        sql += " AND pharmacy_id = ?";
        args.push_back(pharmacyId);
    }
    auto rows = query(sql, args);
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

// Sets every field of the row except key columns and `skip`, matching on the key columns alone;
// with nothing left to set no statement runs. An unknown column throws before any SQL runs.
void CloudSyncStore::updateFrom(const char* table, const std::vector<const char*>& key, const Row& row,
                                const std::vector<std::string>& skip) {
    const auto& known = columnsOf(table);
    std::string sql = std::string("UPDATE ") + table + " SET ";
    std::vector<SqlValue> values;
    const auto& names = row.columnNames();
    bool any = false;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool isKey = std::any_of(key.begin(), key.end(), [&](const char* k) { return names[i] == k; });
        if (isKey || listed(skip, names[i])) {
            continue;
        }
        // Field names come from outside: only the table's own columns reach the SQL text.
        if (std::find(known.begin(), known.end(), names[i]) == known.end()) {
            throw std::runtime_error("table " + std::string(table) + " has no column named " + names[i]);
        }
        sql += (any ? ", " : "") + quoted(names[i]) + " = ?";
        values.push_back(row.values()[i]);
        any = true;
    }
    if (!any) {
        return;
    }
    sql += " WHERE ";
    for (size_t i = 0; i < key.size(); ++i) {
        sql += (i ? " AND " : "") + quoted(key[i]) + " = ?";
        // The key values come from the remote row itself, so it rewrites the record it was matched
        // to by storedRow.
        values.push_back(field(row, key[i]));
    }
    execute(sql, values);
}

// Returns the message of the first reference not found within the pharmacy, or nullptr; tables not
// listed here carry no checks. For a stock movement the message follows reference_type: "refund"
// picks the refund wording, "sale" the sale wording, anything else the receipt wording.
const char* CloudSyncStore::missingReference(const char* table, const Row& row, const std::string& pharmacyId) {
    const char* missing = nullptr;
    const auto require = [&](const char* sql, const SqlValue& id, const char* message) {
        if (missing == nullptr && !exists(sql, id, pharmacyId)) {
            missing = message;
        }
    };
    const std::string_view name(table);
    if (name == "stock_batches") {
        require(cloud_sync_sql::productOfPharmacy, field(row, "product_id"), receiptUnknownProduct);
        // A batch may have no supplier; only a supplier that is named must exist.
        if (const SqlValue& supplier = field(row, "supplier_id"); !isNull(supplier)) {
            require(cloud_sync_sql::supplierOfPharmacy, supplier, receiptUnknownSupplier);
        }
    } else if (name == "sales") {
        require(cloud_sync_sql::userOfPharmacy, field(row, "cashier_id"), saleUnknownCashier);
    } else if (name == "stock_movements") {
        const bool sale = textEquals(field(row, "reference_type"), "sale");
        const bool refund = textEquals(field(row, "reference_type"), "refund");
        require(cloud_sync_sql::productOfPharmacy, field(row, "product_id"),
                refund ? refundUnknownProduct : (sale ? saleUnknownProduct : receiptUnknownProduct));
        require(cloud_sync_sql::userOfPharmacy, field(row, "created_by"),
                refund ? refundUnknownUser : (sale ? saleUnknownUser : receiptUnknownUser));
        require(cloud_sync_sql::batchOfPharmacy, field(row, "batch_id"),
                refund ? refundUnknownBatch : (sale ? saleUnknownBatch : receiptUnknownBatch));
    } else if (name == "sale_items") {
        require(cloud_sync_sql::productOfPharmacy, field(row, "product_id"), saleUnknownProduct);
        require(cloud_sync_sql::batchOfPharmacy, field(row, "batch_id"), saleUnknownBatch);
    } else if (name == "refunds") {
        require(cloud_sync_sql::saleOfPharmacy, field(row, "sale_id"), refundUnknownSale);
        require(cloud_sync_sql::userOfPharmacy, field(row, "cashier_id"), refundUnknownUser);
    } else if (name == "refund_items") {
        require(cloud_sync_sql::refundOfPharmacy, field(row, "refund_id"), refundItemUnknownRefund);
        require(cloud_sync_sql::saleItemOfPharmacy, field(row, "sale_item_id"), refundUnknownSaleItem);
        require(cloud_sync_sql::productOfPharmacy, field(row, "product_id"), refundUnknownProduct);
        require(cloud_sync_sql::batchOfPharmacy, field(row, "batch_id"), refundUnknownBatch);
    } else if (name == "cash_floats") {
        require(cloud_sync_sql::userOfPharmacy, field(row, "entered_by"), floatUnknownUser);
    } else if (name == "day_closings") {
        require(cloud_sync_sql::userOfPharmacy, field(row, "closed_by"), closingUnknownUser);
    }
    return missing;
}

// The snapshot path: a missing reference throws StateError, which undoes the whole merge
// transaction.
void CloudSyncStore::checkReferences(const char* table, const Row& row, const std::string& pharmacyId) {
    if (const char* missing = missingReference(table, row, pharmacyId)) {
        throw StateError(missing);
    }
}

// The change path: the snapshot checks first, then the parents a change page may deliver late;
// returns the message instead of throwing so the row can wait.
const char* CloudSyncStore::missingChangeReference(const char* table, const Row& row, const std::string& pharmacyId) {
    if (const char* missing = missingReference(table, row, pharmacyId)) {
        return missing;
    }
    // A snapshot carries a sale with its items and an event with its actor; changes may bring the
    // child first.
    const std::string_view name(table);
    if (name == "sale_items" && !exists(cloud_sync_sql::saleOfPharmacy, field(row, "sale_id"), pharmacyId)) {
        return saleUnknownSale;
    }
    if (name == "audit_events") {
        // An event with no actor needs no user.
        if (const SqlValue& actor = field(row, "actor_id");
            !isNull(actor) && !exists(cloud_sync_sql::userOfPharmacy, actor, pharmacyId)) {
            return eventUnknownActor;
        }
    }
    return nullptr;
}

// No waiting set: every failure aborts the whole merge.
std::int64_t CloudSyncStore::mergeSnapshot(const CloudMergeInput& in) {
    return merge(in, nullptr);
}

// `waiting` collects pointers to rows of `in` that could not be taken, so they stay valid only
// while `in` lives.
std::int64_t CloudSyncStore::mergeChanges(const CloudMergeInput& in, std::set<const Row*>& waiting) {
    return merge(in, &waiting);
}

// Returns the number of records merged: new versioned and appendOnlyRecord rows, new batches, new
// adjustment movements and updated rows. Items, refund items, audit events and non-adjustment
// movements are not counted.
std::int64_t CloudSyncStore::merge(const CloudMergeInput& in, std::set<const Row*>* waiting) {
    // Refuses before any write when no pharmacy is set up or the input is for another one.
    const auto local = m_setup.loadPharmacy();
    if (!local || local->id != in.pharmacyId) {
        throw StateError(differentPharmacy);
    }
    const bool changes = waiting != nullptr;
    const std::string& pharmacyId = in.pharmacyId;
    m_columns.clear();
    // A row that differs only in its time (a touch without an edit) or in when someone last signed
    // in on one register is the same record.
    const std::vector<std::string> onlyTime = {"updated_at", "last_login_at"};
    // Batches leave the count out of the comparison and updateFrom skips it, so a batch's count
    // here changes only through the movement step or the recount.
    const std::vector<std::string> countAndTime = {"quantity_remaining", "updated_at"};

    // How the movements merged here move the count of each batch this workstation already held.
    struct BatchMove {
        std::int64_t units = 0;
        SqlValue lastAt;
        SqlValue lastBy;
    };
    // Filled only by the snapshot path, keyed by batch id.
    std::map<std::string, BatchMove> moves;
    std::set<std::string> arrivedBatches;
    // Under changes: every batch whose row or movements the merge wrote, recounted at the end.
    std::set<std::string> touchedBatches;
    std::int64_t merged = 0;

    // Under changes a row this file cannot take yet (a reference the constraint check finds
    // missing, a column a newer Tallymed added) is undone alone and waits, instead of undoing the
    // whole merge at every round.
    const auto write = [&](const Row& row, const std::function<void()>& work) {
        if (!changes) {
            work();
            return true;
        }
        database().exec("SAVEPOINT change_row");
        try {
            work();
        } catch (const std::runtime_error&) {
            database().exec("ROLLBACK TO change_row");
            database().exec("RELEASE change_row");
            waiting->insert(&row);
            return false;
        }
        database().exec("RELEASE change_row");
        return true;
    };
    // A NULL or real batch id is not recorded.
    const auto touch = [&](const SqlValue& batch) {
        if (const auto id = keyOf(batch)) {
            touchedBatches.insert(*id);
        }
    };

    // Everything below runs in one transaction; the applying flag is set first and cleared as its
    // last step.
    transaction([&] {
        // What comes from the cloud is not queued back to it.
        execute(change_sync_sql::setApplying, {std::int64_t{1}});
        // Table order drives the walk, so parents are written before their children within the
        // transaction.
        for (const CloudMergeTable& table : cloudMergeTables()) {
            for (const Row& row : in.rowsOf(table.name)) {
                // Only this pharmacy's rows travel; anything else in the snapshot is not ours to take.
                if (std::string_view(table.name) == "pharmacies") {
                    if (!textEquals(field(row, "id"), pharmacyId)) {
                        continue;
                    }
                } else if (!textEquals(field(row, "pharmacy_id"), pharmacyId)) {
                    continue;
                }
                const auto stored = storedRow(table, row, pharmacyId);
                if (!stored) {
                    // A new row with a NULL key cannot be matched again later, so it is dropped
                    // rather than inserted.
                    if (std::any_of(table.key.begin(), table.key.end(),
                                    [&](const char* k) { return isNull(field(row, k)); })) {
                        continue;
                    }
                    // A change waits for its missing parent; a snapshot row with one aborts the
                    // merge.
                    if (changes) {
                        if (missingChangeReference(table.name, row, pharmacyId) != nullptr) {
                            waiting->insert(&row);
                            continue;
                        }
                    } else {
                        checkReferences(table.name, row, pharmacyId);
                    }
                    bool inserted = false;
                    // Skipped when the insert failed or a conflict made OR IGNORE drop it; such a
                    // row neither counts nor moves stock.
                    if (!write(row, [&] { inserted = insertIgnoring(table.name, row); }) || !inserted) {
                        continue;
                    }
                    if (table.kind == CloudMergeKind::versioned || table.kind == CloudMergeKind::appendOnlyRecord) {
                        ++merged;
                    } else if (table.kind == CloudMergeKind::stockBatches) {
                        ++merged;
                        if (const auto id = keyOf(field(row, "id"))) {
                            arrivedBatches.insert(*id);
                        }
                        touch(field(row, "id"));
                    } else if (table.kind == CloudMergeKind::stockMovements) {
                        // A stock adjustment is a record of its own; the other movements come with
                        // a sale or a batch already counted.
                        if (textEquals(field(row, "movement_type"), "adjustment")) {
                            ++merged;
                        }
                        touch(field(row, "batch_id"));
                        // A batch that arrived in this merge already carries the cloud's count.
                        const auto batch = keyOf(field(row, "batch_id"));
                        // Only snapshots sum movements, and only for batches already held. For
                        // example a stored count of 5 with new movements of -3 and -4 gives units
                        // -7.
                        if (!changes && batch && arrivedBatches.count(*batch) == 0) {
                            BatchMove& move = moves[*batch];
                            move.units += truncatedQuantity(field(row, "quantity"));
                            if (compareTimes(field(row, "created_at"), move.lastAt) > 0) {
                                move.lastAt = field(row, "created_at");
                            }
                            move.lastBy = field(row, "created_by");
                        }
                    }
                    continue;
                }
                // An existing row of an append-only kind is never rewritten.
                if (table.kind != CloudMergeKind::versioned && table.kind != CloudMergeKind::stockBatches) {
                    continue;
                }
                // The newer edit wins; on a tie the cloud's copy is the one both registers keep.
                if (compareTimes(field(row, "updated_at"), field(*stored, "updated_at")) < 0) {
                    continue;
                }
                const bool batches = table.kind == CloudMergeKind::stockBatches;
                // A copy equal but for the skipped columns is not written and not counted.
                if (!differs(row, *stored, batches ? countAndTime : onlyTime)) {
                    continue;
                }
                if (changes && missingChangeReference(table.name, row, pharmacyId) != nullptr) {
                    waiting->insert(&row);
                    continue;
                }
                // Batches keep their local count; updateFrom skips quantity_remaining for them.
                if (write(row, [&] {
                        updateFrom(table.name, table.key, row,
                                   batches ? std::vector<std::string>{"quantity_remaining"} : std::vector<std::string>{});
                    })) {
                    ++merged;
                    if (batches) {
                        touch(field(row, "id"));
                    }
                }
            }
        }
        // Under changes batch counts come from the recount rather than from `moves`.
        if (changes) {
            for (const std::string& batchId : touchedBatches) {
                execute(change_sync_sql::recountBatch, {batchId, pharmacyId});
            }
        }
        // Units sold on two registers that together took more than a batch held: both sales
        // stand, the batch stops at zero, and the overdraw is a movement of its own so that the
        // count still equals the sum of the batch's movements.
        std::int64_t extra = 0;
        // Batches that have since gone from this pharmacy are passed over.
        for (const auto& [batchId, move] : moves) {
            const auto batch = query(cloud_sync_sql::batchForMerge, {batchId, pharmacyId});
            if (batch.empty()) {
                continue;
            }
            // With the example above, 5 + (-7) = -2.
            std::int64_t remaining = truncatedQuantity(field(batch.front(), "quantity_remaining")) + move.units;
            const SqlValue& storedAt = field(batch.front(), "updated_at");
            // The batch is stamped with the later of its stored time and its latest new movement.
            const SqlValue& at = compareTimes(move.lastAt, storedAt) > 0 ? move.lastAt : storedAt;
            if (remaining < 0) {
                // Ids come from the time; `extra` only grows across the loop, so each oversold
                // movement in this merge takes a later microsecond than the one before.
                TimePoint t = now() + std::chrono::microseconds{++extra};
                // Past any id this instant already took (an adjustment or a sale written just now).
                while (count("stock_movements", "id = ?", {makeId(t)}) > 0) {
                    t = now() + std::chrono::microseconds{++extra};
                }
                // The quantity is the overdraw as a positive number (2 in the example), with no
                // reference, attributed to lastBy and timed at t.
                execute(cloud_sync_sql::insertOversoldMovement,
                        {makeId(t), pharmacyId, field(batch.front(), "product_id"), batchId,
                         std::string(oversoldMovementType), -remaining, SqlValue{}, SqlValue{},
                         std::string(oversoldReason), move.lastBy, formatTimestamp(t)});
                // The count stops at 0 instead of going negative.
                remaining = 0;
            }
            // Writes the new count and time, whether or not an oversold movement was added.
            execute(cloud_sync_sql::deductBatch, {remaining, at, batchId, pharmacyId});
        }
        execute(change_sync_sql::setApplying, {std::int64_t{0}});
    });
    return merged;
}

// Records the pull time and revision, leaving cloudDirtySince as it is, unlike markCloudPulled.
void CloudSyncStore::markCloudMerged(const std::string& pulledAt, std::int64_t revision) {
    transaction([&] {
        setSetting(SettingKey::cloudLastPulledAt, pulledAt);
        setSetting(SettingKey::cloudRevision, std::to_string(revision));
    });
}

// Keeps cloudDirtySince only when the caller passes a time for changes still unsent; otherwise
// clears it.
void CloudSyncStore::markCloudPushed(const std::string& syncedAt, std::int64_t revision,
                                     const std::optional<std::string>& stillChangedSince) {
    transaction([&] {
        setSetting(SettingKey::cloudLastPushedAt, syncedAt);
        setSetting(SettingKey::cloudRevision, std::to_string(revision));
        if (stillChangedSince) {
            setSetting(SettingKey::cloudDirtySince, *stillChangedSince);
        } else {
            removeSetting(SettingKey::cloudDirtySince);
        }
    });
}

// A pull also clears cloudDirtySince.
void CloudSyncStore::markCloudPulled(const std::string& pulledAt, std::int64_t revision) {
    transaction([&] {
        setSetting(SettingKey::cloudLastPulledAt, pulledAt);
        setSetting(SettingKey::cloudRevision, std::to_string(revision));
        removeSetting(SettingKey::cloudDirtySince);
    });
}

// Values are stored trimmed; a blank refresh token leaves the stored one in place, and the sync
// key is removed in the same transaction.
void CloudSyncStore::saveCloudAccountSession(const std::string& accessToken, const std::string& pharmacyId,
                                             const std::string& refreshToken, const std::string& userId) {
    transaction([&] {
        setSetting(SettingKey::cloudAccessToken, trim(accessToken));
        if (const std::string refresh = trim(refreshToken); !refresh.empty()) {
            setSetting(SettingKey::cloudRefreshToken, refresh);
        }
        setSetting(SettingKey::cloudUserId, trim(userId));
        setSetting(SettingKey::cloudPharmacyId, trim(pharmacyId));
        removeSetting(SettingKey::cloudSyncKey);
    });
}

// The password is hashed outside the transaction. The role is normalized and its preset
// permissions replace any stored ones; a blank display name falls back to the trimmed email, which
// is also the username.
AppUser CloudSyncStore::cacheCloudUser(const std::string& email, const std::string& displayName,
                                       const std::string& password, const std::string& pharmacyId,
                                       const std::string& role, const std::string& userId) {
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    const PasswordHash hash = UsersStore::hashPassword(password);
    const std::string presetRole = normalizeRole(role);
    const std::string permissions = permissionsToJson(UserRolePreset::permissionsFor(presetRole));
    const std::string name = trim(isBlank(displayName) ? email : displayName);
    const std::string username = trim(email);
    transaction([&] {
        // Updates the user by id within the pharmacy, setting is_active, last_login_at and
        // updated_at.
        const int updated =
            execute(cloud_sync_sql::updateCloudUser,
                    {name, username, hash.passwordHash, hash.passwordSalt, std::int64_t{hash.passwordHashVersion},
                     presetRole, permissions, ts, ts, userId, pharmacyId});
        // No matching user in this pharmacy: the account is inserted with the same time for last
        // login, creation and update.
        if (updated == 0) {
            execute(cloud_sync_sql::insertCloudUser,
                    {userId, pharmacyId, name, username, hash.passwordHash, hash.passwordSalt,
                     std::int64_t{hash.passwordHashVersion}, presetRole, permissions, ts, ts, ts});
        }
        // The audit event is written in the same transaction as the account.
        insertAuditEvent(userId, "Cloud user signed in", "auth.cloud_sign_in", t, pharmacyId);
    });
    // Read back after the transaction has finished; a missing row throws StateError.
    auto user = m_users.loadUser(userId, pharmacyId);
    if (!user) {
        throw StateError("User not found.");
    }
    return *user;
}

// Marks setup done and the walkthrough not done; currency becomes "GHS" only when none is set, and
// the pharmacy row's updated_at is touched.
void CloudSyncStore::markSetupCompleteFromCloud() {
    transaction([&] {
        setSetting(SettingKey::setupCompleted, "true");
        setSetting(SettingKey::walkthroughCompleted, "false");
        if (!getSetting(SettingKey::currency)) {
            setSetting(SettingKey::currency, "GHS");
        }
        execute(cloud_sync_sql::touchFirstPharmacy, {nowTimestamp()});
    });
}

} // namespace tallymed
