// The change exchanges' rules on the stand-in's side. The backend project's handler
// (cloud/supabase/functions/_shared/changes.ts) keeps the same ones; both are run against
// cloud/supabase/tests/change_cases.json.
#include "cloud_changes.h"
#include "cloud_store.h"

#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace tallymed::clouddev {

namespace {

using Json = nlohmann::ordered_json;

// Every table a change may name, with its key field and kind. `changeTable` searches this list in
// order, and `applyChanges` uses the kind to decide whether a later stamp may replace a held row.
constexpr std::array<ChangeTable, 15> changeTables{{
    {"pharmacies", "id", ChangeKind::versioned},
    {"users", "id", ChangeKind::versioned},
    {"app_settings", "key", ChangeKind::versioned},
    {"suppliers", "id", ChangeKind::versioned},
    {"products", "id", ChangeKind::versioned},
    {"payment_methods", "code", ChangeKind::versioned},
    {"stock_batches", "id", ChangeKind::versioned},
    {"sales", "id", ChangeKind::versioned},
    {"stock_movements", "id", ChangeKind::append},
    {"sale_items", "id", ChangeKind::append},
    {"refunds", "id", ChangeKind::append},
    {"refund_items", "id", ChangeKind::append},
    {"cash_floats", "id", ChangeKind::append},
    {"day_closings", "id", ChangeKind::append},
    {"audit_events", "id", ChangeKind::append},
}};

// True only for a field that is present, is a JSON string and is not empty. Numbers, null and ""
// all fail.
bool nonEmptyText(const Json& row, const char* field) {
    const auto it = row.find(field);
    return it != row.end() && it->is_string() && !it->get<std::string>().empty();
}

// A whole number, also when a workstation wrote it as 5.0.
std::optional<std::int64_t> wholeNumber(const Json& row, const char* field) {
    const auto it = row.find(field);
    if (it == row.end() || !it->is_number()) {
        return std::nullopt;
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    const double value = it->get<double>();
    // The 9.0e15 bound keeps the value below 2^53, where every whole double converts exactly. So
    // 5.0 gives 5, while 5.5, NaN and 1e16 give none.
    if (!std::isfinite(value) || std::floor(value) != value || std::fabs(value) > 9.0e15) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// A missing or non-text stamp counts as the earliest.
std::string stampOf(const Json& row) {
    const auto it = row.find("updated_at");
    // Stamps are compared as plain text, so this empty string sorts before any stamp that is
    // present.
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One decided write of a page. `row` points into the caller's `changes` JSON, which must outlive
// the write. `live` turns false when a later change in the same page takes the same table and key.
struct Write {
    const ChangeTable* table = nullptr;
    std::string key;
    std::string updatedAt;
    const Json* row = nullptr;
    bool live = true;
};

} // namespace

// Returns a pointer into the fixed table list, or null for a name that is not in it.
const ChangeTable* changeTable(std::string_view name) {
    for (const auto& table : changeTables) {
        if (table.name == name) {
            return &table;
        }
    }
    return nullptr;
}

// `applyChanges` reads fields with `at` and `get` and does not check them again. It relies on this
// function having accepted every change of the page first.
std::optional<std::string> changeRowKey(const Json& change, const std::string& pharmacyId) {
    if (!change.is_object() || !nonEmptyText(change, "table")) {
        return std::nullopt;
    }
    const ChangeTable* table = changeTable(change["table"].get<std::string>());
    const auto rowIt = change.find("row");
    if (table == nullptr || rowIt == change.end() || !rowIt->is_object()) {
        return std::nullopt;
    }
    const Json& row = *rowIt;
    const std::string keyField(table->key);
    if (!nonEmptyText(row, keyField.c_str())) {
        return std::nullopt;
    }
    const std::string key = row[keyField].get<std::string>();
    // A pharmacies row is keyed by the pharmacy itself; every other row must carry a matching
    // `pharmacy_id`.
    if (table->name == "pharmacies") {
        if (key != pharmacyId) {
            return std::nullopt;
        }
    } else if (!nonEmptyText(row, "pharmacy_id") || row["pharmacy_id"].get<std::string>() != pharmacyId) {
        return std::nullopt;
    }
    if (table->name == "stock_batches" && !wholeNumber(row, "quantity_received")) {
        return std::nullopt;
    }
    if (table->name == "stock_movements" &&
        (!nonEmptyText(row, "batch_id") || !nonEmptyText(row, "movement_type") || !wholeNumber(row, "quantity"))) {
        return std::nullopt;
    }
    return key;
}

Json CloudStore::applyChanges(const std::string& pharmacyId, const std::string& pushId, const Json& changes,
                              const std::string& syncedAt) {
    // The lock serialises all store calls, and the transaction makes the page all-or-nothing. An
    // exception before `commit` rolls back every write, including the sequence head.
    std::lock_guard lock(m_mutex);
    SQLite::Transaction tx(m_db);
    // A push id seen before returns its stored answer and applies nothing. An empty push id is
    // never looked up or remembered, so every such push is applied.
    if (!pushId.empty()) {
        SQLite::Statement earlier(m_db, "SELECT answer FROM change_pushes WHERE pharmacy_id = ? AND push_id = ?");
        earlier.bind(1, pharmacyId);
        earlier.bind(2, pushId);
        if (earlier.executeStep()) {
            return Json::parse(earlier.getColumn(0).getString());
        }
    }
    // `head` is the last sequence number given out for this pharmacy, 0 when it has none; each
    // write below takes the next one.
    std::int64_t head = 0;
    {
        SQLite::Statement st(m_db, "SELECT last_seq FROM change_heads WHERE pharmacy_id = ?");
        st.bind(1, pharmacyId);
        if (st.executeStep()) {
            head = st.getColumn(0).getInt64();
        }
    }

    // Decide every change against what is held (or written earlier in this page); a row written
    // twice in one page keeps its last form, at its last place.
    std::vector<Write> writes;
    std::unordered_map<std::string, std::size_t> pending; // table + key -> index in writes
    SQLite::Statement stored(m_db, "SELECT updated_at FROM change_rows WHERE pharmacy_id = ? AND table_name = ? "
                                   "AND row_key = ?");
    int applied = 0;
    int unchanged = 0;
    std::vector<std::string> touchedBatches;
    std::unordered_map<std::string, const Json*> lastMovementOf; // batch id -> the page's last movement
    for (const auto& change : changes) {
        const ChangeTable* table = changeTable(change.at("table").get<std::string>());
        const Json& row = change.at("row");
        const std::string key = row.at(std::string(table->key)).get<std::string>();
        // A newline joins table and key, so a slot names one stored row.
        const std::string slot = std::string(table->name) + '\n' + key;
        // Batches touched by this page, either directly or through a movement, are collected for
        // the overdraw check. Duplicates are skipped there.
        if (table->name == "stock_batches") {
            touchedBatches.push_back(key);
        } else if (table->name == "stock_movements") {
            const std::string batch = row.at("batch_id").get<std::string>();
            touchedBatches.push_back(batch);
            // A later movement of the same batch overwrites this entry, so the entry ends at the
            // page's last movement.
            lastMovementOf[batch] = &row;
        }

        bool known = false;
        std::string heldStamp;
        // Writes already decided in this page are checked before the store. A second change of a
        // row therefore compares against the first one's stamp.
        if (const auto it = pending.find(slot); it != pending.end()) {
            known = true;
            heldStamp = writes[it->second].updatedAt;
        } else {
            stored.reset();
            stored.bind(1, pharmacyId);
            stored.bind(2, std::string(table->name));
            stored.bind(3, key);
            if (stored.executeStep()) {
                known = true;
                // A held row with a NULL stamp counts as the earliest, like a missing one.
                heldStamp = stored.getColumn(0).isNull() ? std::string() : stored.getColumn(0).getString();
            }
        }
        const std::string stamp = stampOf(row);
        // An unknown row is always taken. A known versioned row is taken only for a strictly
        // greater stamp: held "b", incoming "c" is applied, incoming "b" again is unchanged. A
        // known append row is never rewritten.
        const bool take = !known || (table->kind == ChangeKind::versioned && stamp > heldStamp);
        if (!take) {
            ++unchanged;
            continue;
        }
        ++applied;
        // The earlier write of this slot is dropped and the new one goes to the end. The row is
        // then written once, in its last form, and gets a later sequence number than everything
        // before it in the page.
        if (const auto it = pending.find(slot); it != pending.end()) {
            writes[it->second].live = false;
        }
        pending[slot] = writes.size();
        writes.push_back(Write{table, key, stamp, &row});
    }

    SQLite::Statement put(m_db,
                          "INSERT OR REPLACE INTO change_rows (pharmacy_id, table_name, row_key, seq, updated_at, "
                          "row_json, batch_id, quantity, movement_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Each call takes the next sequence number. INSERT OR REPLACE moves a rewritten row to that
    // new number, so a pull past its old number sees it again. Bindings are cleared so that stamp
    // and ledger columns a row lacks stay NULL.
    const auto write = [&](std::string_view tableName, const std::string& key, const Json& row) {
        put.reset();
        put.clearBindings();
        put.bind(1, pharmacyId);
        put.bind(2, std::string(tableName));
        put.bind(3, key);
        put.bind(4, static_cast<int64_t>(++head));
        if (row.contains("updated_at") && row["updated_at"].is_string()) {
            put.bind(5, row["updated_at"].get<std::string>());
        }
        put.bind(6, row.dump());
        if (tableName == "stock_movements") {
            put.bind(7, row["batch_id"].get<std::string>());
            // The dereference relies on `changeRowKey` having checked `quantity` for every
            // movement; the oversold row below sets it itself.
            put.bind(8, static_cast<int64_t>(*wholeNumber(row, "quantity")));
            put.bind(9, row["movement_type"].get<std::string>());
        }
        put.exec();
    };
    for (const auto& w : writes) {
        if (w.live) {
            write(w.table->name, w.key, *w.row);
        }
    }

    // Two registers sold more of a batch than it held: the cloud records the difference once, so
    // every workstation's ledger ends at zero, never below.
    int overdraws = 0;
    SQLite::Statement batchRow(m_db, "SELECT row_json FROM change_rows WHERE pharmacy_id = ? AND "
                                     "table_name = 'stock_batches' AND row_key = ?");
    // The ledger is the received quantity plus every non-purchase movement. For example, received
    // 10 with movements -6 and -7 gives -3, and an oversold movement of +3 brings the next sum to
    // 0.
    SQLite::Statement moved(m_db, "SELECT COALESCE(SUM(quantity), 0) FROM change_rows WHERE pharmacy_id = ? AND "
                                  "batch_id = ? AND table_name = 'stock_movements' AND movement_type <> 'purchase'");
    SQLite::Statement latest(m_db, "SELECT row_json FROM change_rows WHERE pharmacy_id = ? AND batch_id = ? AND "
                                   "table_name = 'stock_movements' ORDER BY seq DESC LIMIT 1");
    std::unordered_map<std::string, bool> seen;
    // Each batch is checked once. A batch with no stored row is skipped, since its received
    // quantity is unknown.
    for (const auto& batch : touchedBatches) {
        if (!seen.emplace(batch, true).second) {
            continue;
        }
        batchRow.reset();
        batchRow.bind(1, pharmacyId);
        batchRow.bind(2, batch);
        if (!batchRow.executeStep()) {
            continue;
        }
        const Json held = Json::parse(batchRow.getColumn(0).getString());
        moved.reset();
        moved.bind(1, pharmacyId);
        moved.bind(2, batch);
        moved.executeStep();
        // A batch row without a readable `quantity_received` counts it as 0.
        const std::int64_t ledger = wholeNumber(held, "quantity_received").value_or(0) + moved.getColumn(0).getInt64();
        if (ledger >= 0) {
            continue;
        }
        // The oversold movement borrows who and when from the page's last movement of the batch,
        // or else from the stored one with the highest sequence number. With neither, nothing is
        // recorded.
        Json last;
        if (const auto it = lastMovementOf.find(batch); it != lastMovementOf.end()) {
            last = *it->second;
        } else {
            latest.reset();
            latest.bind(1, pharmacyId);
            latest.bind(2, batch);
            if (!latest.executeStep()) {
                continue;
            }
            last = Json::parse(latest.getColumn(0).getString());
        }
        // `write` will give this row exactly `head + 1`, so embedding that number makes the id
        // unique per pharmacy.
        const std::int64_t seq = head + 1;
        const std::string id = "oversold-" + batch + "-" + std::to_string(seq);
        const Json oversold = {{"id", id},
                               {"pharmacy_id", pharmacyId},
                               {"product_id", held.value("product_id", Json())},
                               {"batch_id", batch},
                               {"movement_type", "oversold"},
                               {"quantity", -ledger},
                               {"reference_id", nullptr},
                               {"reference_type", nullptr},
                               {"notes", "oversold across registers"},
                               {"created_by", last.value("created_by", Json())},
                               {"created_at", last.value("created_at", Json())}};
        // Its type is not 'purchase', so it counts in later sums and holds the ledger at zero. A
        // later overdraw adds only the new shortfall.
        write("stock_movements", id, oversold);
        ++overdraws;
    }

    // The head is saved after every write, oversold rows included, so the next call continues from
    // there.
    SQLite::Statement putHead(m_db, "INSERT OR REPLACE INTO change_heads (pharmacy_id, last_seq) VALUES (?, ?)");
    putHead.bind(1, pharmacyId);
    putHead.bind(2, static_cast<int64_t>(head));
    putHead.exec();
    const Json result = {{"ok", true},
                         {"push_id", pushId},
                         {"applied", applied},
                         {"unchanged", unchanged},
                         {"overdraws", overdraws},
                         {"last_seq", head},
                         {"synced_at", syncedAt}};
    // The answer is stored in the same transaction, so a replay of this push id returns these
    // exact counts and `last_seq`.
    if (!pushId.empty()) {
        SQLite::Statement remember(m_db, "INSERT INTO change_pushes (pharmacy_id, push_id, answer) VALUES (?, ?, ?)");
        remember.bind(1, pharmacyId);
        remember.bind(2, pushId);
        remember.bind(3, result.dump());
        remember.exec();
    }
    tx.commit();
    return result;
}

// Returns up to `limit` rows with sequence numbers above `after`, in order, together with the head
// read in the same transaction.
Json CloudStore::pullChanges(const std::string& pharmacyId, std::int64_t after, int limit,
                             const std::string& pulledAt) {
    std::lock_guard lock(m_mutex);
    SQLite::Transaction tx(m_db); // one read: the page and the head as of one moment
    std::int64_t head = 0;
    {
        SQLite::Statement st(m_db, "SELECT last_seq FROM change_heads WHERE pharmacy_id = ?");
        st.bind(1, pharmacyId);
        if (st.executeStep()) {
            head = st.getColumn(0).getInt64();
        }
    }
    SQLite::Statement st(m_db, "SELECT seq, table_name, row_json FROM change_rows WHERE pharmacy_id = ? AND seq > ? "
                               "ORDER BY seq LIMIT ?");
    st.bind(1, pharmacyId);
    st.bind(2, static_cast<int64_t>(after));
    // One row beyond the limit is fetched only to learn whether more remain; it is not returned.
    st.bind(3, limit + 1);
    Json rows = Json::array();
    // With nothing new, `last_seq` stays at `after`, so the client's cursor does not move.
    std::int64_t lastSeq = after;
    bool more = false;
    while (st.executeStep()) {
        if (static_cast<int>(rows.size()) == limit) {
            more = true;
            break;
        }
        lastSeq = st.getColumn(0).getInt64();
        rows.push_back({{"seq", lastSeq},
                        {"table", st.getColumn(1).getString()},
                        {"row", Json::parse(st.getColumn(2).getString())}});
    }
    tx.commit();
    return {{"ok", true},   {"changes", std::move(rows)}, {"last_seq", lastSeq}, {"more", more},
            {"head", head}, {"pulled_at", pulledAt}};
}

} // namespace tallymed::clouddev
