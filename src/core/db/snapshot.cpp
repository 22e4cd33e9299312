// The cloud snapshot: the pharmacy's whole data set as one JSON object, written and read as a
// stream so that years of sales never sit in memory as a JSON tree.
#include "app_database.h"

#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/text.h"
#include "settings_keys.h"
#include "snapshot_rows.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tallymed {

using namespace snapshot_rows;

namespace {

using Json = nlohmann::ordered_json;

// The snapshot's tables in the order the export writes them.
constexpr std::array<const char*, 15> snapshotTables = {
    "pharmacies", "users", "app_settings", "suppliers", "products", "payment_methods",
    "stock_batches", "sales", "stock_movements", "sale_items", "audit_events",
    "refunds", "refund_items", "cash_floats", "day_closings"};

// Children before parents, so no delete leaves a dangling reference.
constexpr std::array<const char*, 15> deleteOrder = {
    "refund_items", "refunds", "cash_floats", "day_closings", "sale_items", "stock_movements", "sales", "stock_batches", "payment_methods", "audit_events",
    "products", "suppliers", "users", "app_settings", "pharmacies"};


// Returns the entry's own pointer from snapshotTables, or null for any other name. The import uses
// it to tell table lists from unknown keys, and to keep a table name that outlives the parsed key
// string.
const char* snapshotTableNamed(std::string_view name) {
    for (const char* table : snapshotTables) {
        if (name == table) {
            return table;
        }
    }
    return nullptr;
}

StateError invalidField(std::string_view table) {
    return StateError("Cloud snapshot field " + std::string(table) + " is invalid.");
}

// Reads the snapshot text event by event and inserts each row as soon as it is complete.
class ImportHandler final : public nlohmann::json_sax<Json> {
public:
    explicit ImportHandler(RowInserter& inserter) : m_inserter(inserter) {}

    // These are checked after parsing. The top-level pharmacy_id must have been given, and some
    // pharmacies row must carry that same id.
    std::optional<std::string> pharmacyId;
    bool pharmacyIdInvalid = false;
    std::set<std::string> pharmacyRowIds;

    bool null() override { return scalar(SqlValue{}); }
    // Booleans are stored as the integers 1 and 0.
    bool boolean(bool v) override { return scalar(SqlValue{std::int64_t{v ? 1 : 0}}); }
    bool number_integer(number_integer_t v) override { return scalar(SqlValue{static_cast<std::int64_t>(v)}); }
    // Values above the largest std::int64_t cannot be held as that type, so they are stored as
    // doubles. Most such values lose their exact digits.
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return scalar(SqlValue{static_cast<double>(v)});
        }
        return scalar(SqlValue{static_cast<std::int64_t>(v)});
    }
    bool number_float(number_float_t v, const string_t&) override { return scalar(SqlValue{static_cast<double>(v)}); }
    bool string(string_t& v) override { return scalar(SqlValue{std::move(v)}); }
    // Binary values are imported as NULL.
    bool binary(binary_t&) override { return scalar(SqlValue{}); }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Keys matter at the top level, where they name a table or header field, and inside a row,
    // where they name a column. Keys inside skipped subtrees are ignored.
    bool key(string_t& k) override {
        if (m_skipDepth > 0) {
            return true;
        }
        if (m_state == State::top) {
            m_key = std::move(k);
        } else if (m_state == State::row) {
            m_field = std::move(k);
        }
        return true;
    }

    // Throws instead of returning false, so the error leaves sax_parse and passes out through the
    // import's transaction.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        throw StateError("Cloud snapshot is not valid JSON.");
    }

private:
    // start means before the outer object. top means between its keys. table means inside a known
    // table's list. row means inside one row object. done means after the outer object closed.
    enum class State { start, top, table, row, done };

    // A scalar inside an ignored subtree is dropped before any state is consulted.
    bool scalar(SqlValue&& value) {
        if (m_skipDepth > 0) {
            return true;
        }
        switch (m_state) {
        case State::start:
            // Not an object at all: it names no pharmacy.
            throw StateError("Cloud snapshot is missing a pharmacy id.");
        case State::top:
            topValue(std::move(value));
            break;
        case State::row:
            field(std::move(value));
            break;
        case State::table:
        case State::done:
            // A list entry that is not an object is no row.
            break;
        }
        return true;
    }

    // pharmacy_id must be a non-blank string. A known table name may hold null, which inserts
    // nothing, but any other scalar there is rejected. Scalars under unknown keys are ignored.
    void topValue(SqlValue&& value) {
        if (m_key == "pharmacy_id") {
            const auto* text = std::get_if<std::string>(&value);
            if (text == nullptr || isBlank(*text)) {
                throw StateError("Cloud snapshot is missing a pharmacy id.");
            }
            pharmacyId = std::move(*text);
        } else if (const char* table = snapshotTableNamed(m_key);
                   table != nullptr && !std::holds_alternative<std::monostate>(value)) {
            throw invalidField(table);
        }
    }

    // Builds the current row's parallel column and value lists. The export appends pharmacy_id and
    // updated_at to every settings row, and they are dropped again here.
    void field(SqlValue&& value) {
        if (isDroppedField(m_field)) {
            return;
        }
        if (m_isSettings && (m_field == "pharmacy_id" || m_field == "updated_at")) {
            return;
        }
        // Ids are collected as rows stream past, so the pharmacy check needs no second pass. A
        // non-string id is not collected.
        if (m_isPharmacies && m_field == "id") {
            if (const auto* id = std::get_if<std::string>(&value)) {
                pharmacyRowIds.insert(*id);
            }
        }
        m_columns.push_back(std::move(m_field));
        m_values.push_back(std::move(value));
    }

    // m_skipDepth counts nesting inside an ignored subtree: each open adds one and each close
    // removes one. For example, an unknown key holding [[1],{}] moves the depth 1,2,1,2,1,0, and
    // parsing resumes at the top level.
    bool open(bool object) {
        if (m_skipDepth > 0) {
            ++m_skipDepth;
            return true;
        }
        switch (m_state) {
        case State::start:
            if (!object) {
                throw StateError("Cloud snapshot is missing a pharmacy id.");
            }
            m_state = State::top;
            break;
        case State::top:
            // A pharmacy_id holding a list or an object is treated as missing, the same as a
            // non-string scalar.
            if (m_key == "pharmacy_id") {
                throw StateError("Cloud snapshot is missing a pharmacy id.");
            }
            if (const char* table = snapshotTableNamed(m_key)) {
                // A table must be a list, so an object under a table name is rejected. Unknown
                // keys of any shape are skipped.
                if (object) {
                    throw invalidField(table);
                }
                m_table = table;
                m_isSettings = std::string_view(table) == "app_settings";
                m_isPharmacies = std::string_view(table) == "pharmacies";
                m_state = State::table;
            } else {
                m_skipDepth = 1;
            }
            break;
        // Each object in a table's list starts a fresh row. A nested list is skipped whole.
        case State::table:
            if (object) {
                m_columns.clear();
                m_values.clear();
                m_state = State::row;
            } else {
                m_skipDepth = 1;
            }
            break;
        case State::row:
            // A column holds one value; a list or an object in a row is a broken table.
            throw invalidField(m_table);
        case State::done:
            m_skipDepth = 1;
            break;
        }
        return true;
    }

    // A row is inserted as soon as its object closes, so no table is held whole in memory. Closing
    // a table's list returns to top, and closing the outer object moves to done.
    bool close() {
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        switch (m_state) {
        case State::row:
            m_inserter.insert(m_table, m_columns, m_values);
            m_state = State::table;
            break;
        case State::table:
            m_state = State::top;
            break;
        case State::top:
            m_state = State::done;
            break;
        default:
            break;
        }
        return true;
    }

    RowInserter& m_inserter;
    State m_state = State::start;
    int m_skipDepth = 0;
    std::string m_key;
    std::string m_field;
    // Points into snapshotTables, so it stays valid after m_key is overwritten by later keys.
    const char* m_table = "";
    bool m_isSettings = false;
    bool m_isPharmacies = false;
    std::vector<std::string> m_columns;
    std::vector<SqlValue> m_values;
};

} // namespace

// The export leaves out settings rows whose key is in SettingKey::localOnly.
bool AppDatabase::localOnlySetting(std::string_view key) {
    for (const char* local : SettingKey::localOnly) {
        if (key == local) {
            return true;
        }
    }
    return false;
}

// Writes the JSON text by hand through SnapshotWriter: the header fields first, then one list per
// table in snapshotTables order. Each row goes from its statement straight to the sink.
void AppDatabase::writeCloudSnapshot(const JsonSink& sink, std::optional<std::int64_t> baseRevision,
                                     const std::string& deviceCode, const std::string& pharmacyId,
                                     const std::string& platform) {
    auto& db = database();
    // Settings rows carry one stamp: the first unpushed change when there is one, so that the same
    // data exported twice is the same payload (its push id then matches), else the export time.
    const std::string exportedAt = getSetting("cloud_dirty_since").value_or(nowTimestamp());
    SnapshotWriter out(sink);
    out.raw("{\"pharmacy_id\":");
    out.string(pharmacyId);
    out.raw(",\"device_code\":");
    out.string(deviceCode);
    out.raw(",\"platform\":");
    out.string(platform);
    out.raw(",\"app_version\":");
    out.string(snapshotAppVersion);
    out.raw(",\"base_revision\":");
    // A missing base revision is written as JSON null.
    if (baseRevision) {
        out.integer(*baseRevision);
    } else {
        out.raw("null");
    }
    // One read transaction: the tables are read as of one moment even if a write sneaks in
    // between the statements.
    transaction([&] {
        for (const char* table : snapshotTables) {
            const std::string_view name(table);
            out.raw(",\"");
            out.raw(name);
            out.raw("\":[");
            const bool settings = name == "app_settings";
            std::string sql = std::string("SELECT * FROM ") + table;
            // pharmacies is filtered by its own id and the other tables by pharmacy_id.
            // app_settings is not filtered, so no parameter is bound for it.
            if (name == "pharmacies") {
                sql += " WHERE id = ?";
            } else if (!settings) {
                sql += " WHERE pharmacy_id = ?";
            }
            SQLite::Statement st(db, sql);
            if (!settings) {
                st.bind(1, pharmacyId);
            }
            // Column keys are rendered once per table, with "{" before the first column and ","
            // before the rest, so each row only appends ready-made text. For example, columns id
            // and name give {"id": and ,"name":. isFlagColumn is likewise looked up once per
            // column and not once per row.
            const int columns = st.getColumnCount();
            std::vector<std::string> keys;
            std::vector<bool> flags;
            for (int i = 0; i < columns; ++i) {
                const std::string column = st.getColumnName(i);
                keys.push_back((i ? ",\"" : "{\"") + column + "\":");
                flags.push_back(isFlagColumn(column));
            }
            bool first = true;
            while (st.executeStep()) {
                // The first column is taken as the setting key. Skipped rows are dropped before
                // any separating comma is written, so no stray comma appears.
                if (settings && localOnlySetting(st.getColumn(0).getText())) {
                    continue;
                }
                if (!first) {
                    out.raw(',');
                }
                first = false;
                for (int i = 0; i < columns; ++i) {
                    out.raw(keys[static_cast<size_t>(i)]);
                    writeColumn(out, st.getColumn(i), flags[static_cast<size_t>(i)]);
                }
                // Every settings row gains the same pharmacy_id and the one exportedAt stamp.
                if (settings) {
                    out.raw(",\"pharmacy_id\":");
                    out.string(pharmacyId);
                    out.raw(",\"updated_at\":");
                    out.string(exportedAt);
                }
                out.raw('}');
            }
            out.raw(']');
        }
    });
    out.raw('}');
    out.finish();
}

// Gathers the streamed pieces into one string, so the whole snapshot text ends up in memory.
std::string AppDatabase::exportCloudSnapshotText(std::optional<std::int64_t> baseRevision,
                                                 const std::string& deviceCode, const std::string& pharmacyId,
                                                 const std::string& platform) {
    std::string text;
    writeCloudSnapshot([&](std::string_view piece) { text.append(piece); }, baseRevision, deviceCode, pharmacyId,
                       platform);
    return text;
}

nlohmann::ordered_json AppDatabase::exportCloudSnapshot(std::optional<std::int64_t> baseRevision,
                                                        const std::string& deviceCode, const std::string& pharmacyId,
                                                        const std::string& platform) {
    // ordered_json keeps the written key order in the returned tree.
    return Json::parse(exportCloudSnapshotText(baseRevision, deviceCode, pharmacyId, platform));
}

void AppDatabase::importCloudSnapshot(const nlohmann::ordered_json& snapshot) {
    // Serialises the tree and runs the streaming import, so both import paths pass through the
    // same checks.
    importCloudSnapshotText(snapshot.dump());
}

// Settings named in SettingKey::keptOnImport are read before the wipe and written back after the
// parse. They are read only when the database is already open.
void AppDatabase::importCloudSnapshotText(std::string_view snapshotJson) {
    std::vector<std::pair<std::string, std::string>> remembered;
    if (isOpen()) {
        for (const char* key : SettingKey::keptOnImport) {
            if (auto value = getSetting(key)) {
                remembered.emplace_back(key, std::move(*value));
            }
        }
    }
    auto& db = database();
    transaction([&] {
        // The snapshot's keys may come in any order, so a child row can arrive before its
        // parent: references are checked once, at the commit, and a dangling one aborts it.
        db.exec("PRAGMA defer_foreign_keys = ON");
        // What comes from the cloud is not queued back to it.
        db.exec("UPDATE sync_state SET applying = 1");
        // Every snapshot table is emptied, whatever pharmacy its rows belong to.
        for (const char* table : deleteOrder) {
            db.exec(std::string("DELETE FROM ") + table);
        }
        // Cached statements may hold rows of the tables just emptied; they are not used here.
        RowInserter inserter(db);
        ImportHandler handler(inserter);
        Json::sax_parse(snapshotJson.begin(), snapshotJson.end(), &handler);
        // Both checks need the whole parse, because pharmacy_id and the pharmacies list may appear
        // anywhere among the keys.
        if (!handler.pharmacyId) {
            throw StateError("Cloud snapshot is missing a pharmacy id.");
        }
        if (handler.pharmacyRowIds.count(*handler.pharmacyId) == 0) {
            throw StateError("Cloud snapshot does not include its pharmacy record.");
        }
        // The workstation's own values win over whatever the snapshot carried.
        SQLite::Statement keep(db, "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)");
        for (const auto& [key, value] : remembered) {
            keep.bind(1, key);
            keep.bind(2, value);
            keep.exec();
            // The reset lets the one prepared statement be reused for the next pair.
            keep.reset();
        }
        // Clears the applying flag that was set at the start, still inside the same transaction.
        db.exec("UPDATE sync_state SET applying = 0");
    });
    // Runs after the transaction block returns.
    verifyIntegrity();
}

// Reads one table from a parsed tree. A non-object snapshot, a missing key or a null gives no
// rows, and any other non-list value is rejected. Entries that are not objects are skipped, and a
// field that localValue cannot convert rejects the table.
std::vector<Row> AppDatabase::snapshotRows(const nlohmann::ordered_json& snapshot, const std::string& table) {
    if (!snapshot.is_object()) {
        return {};
    }
    const auto it = snapshot.find(table);
    if (it == snapshot.end() || it->is_null()) {
        return {};
    }
    if (!it->is_array()) {
        throw invalidField(table);
    }
    std::vector<Row> rows;
    rows.reserve(it->size());
    for (const auto& entry : *it) {
        if (!entry.is_object()) {
            continue;
        }
        std::vector<std::string> names;
        std::vector<SqlValue> values;
        for (const auto& [field, value] : entry.items()) {
            if (isDroppedField(field)) {
                continue;
            }
            names.push_back(field);
            auto local = localValue(value);
            if (!local) {
                throw invalidField(table);
            }
            values.push_back(std::move(*local));
        }
        // Each row gets its own column list, since entries may name different fields.
        rows.emplace_back(std::make_shared<const RowColumns>(std::move(names)), std::move(values));
    }
    return rows;
}

} // namespace tallymed
