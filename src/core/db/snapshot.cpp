// The cloud snapshot: the pharmacy's whole data set as one JSON object, written and read as a
// stream so that years of sales never sit in memory as a JSON tree.
#include "app_database.h"

#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/text.h"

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

namespace {

using Json = nlohmann::ordered_json;

// The snapshot's tables in the order the export writes them.
constexpr std::array<const char*, 11> snapshotTables = {
    "pharmacies", "users", "app_settings", "suppliers", "products", "payment_methods",
    "stock_batches", "sales", "stock_movements", "sale_items", "audit_events"};

// Children before parents, so no delete leaves a dangling reference.
constexpr std::array<const char*, 11> deleteOrder = {
    "sale_items", "stock_movements", "sales", "stock_batches", "payment_methods", "audit_events",
    "products", "suppliers", "users", "app_settings", "pharmacies"};

// Kept across an import: the workstation's own identity and cloud session. "cloud_dirty_since"
// is not among them, so an import leaves the workstation clean.
constexpr std::array<const char*, 9> rememberedSettings = {
    "cloud_sync_key", "cloud_access_token", "cloud_refresh_token", "cloud_user_id", "cloud_pharmacy_id",
    "cloud_last_pushed_at", "cloud_last_pulled_at", "cloud_revision", "device_code"};

constexpr std::array<const char*, 10> localOnlySettings = {
    "cloud_sync_key", "cloud_access_token", "cloud_refresh_token", "cloud_user_id", "cloud_pharmacy_id",
    "cloud_dirty_since", "cloud_last_pushed_at", "cloud_last_pulled_at", "cloud_revision", "device_code"};

bool isFlagColumn(std::string_view column) {
    return column == "is_active" || column == "requires_prescription" || column == "vat_applicable" ||
           column == "enabled" || column == "requires_reference";
}

// Fields a pulled row may carry that are no columns here.
bool isDroppedField(std::string_view field) { return field == "app_version" || field == "last_seen_at"; }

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

// ---- Writing ----

// Compact JSON text into a buffer that is handed to the sink in pieces of about 256 KiB.
class SnapshotWriter {
public:
    explicit SnapshotWriter(const AppDatabase::JsonSink& sink) : m_sink(sink) { m_buffer.reserve(chunk + 4096); }

    void raw(std::string_view text) {
        m_buffer.append(text);
        flushIfFull();
    }
    void raw(char c) { m_buffer.push_back(c); }

    void string(std::string_view s) {
        m_buffer.push_back('"');
        size_t i = 0;
        const size_t n = s.size();
        while (i < n) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                size_t j = i + 1;
                while (j < n) {
                    const auto d = static_cast<unsigned char>(s[j]);
                    if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') {
                        break;
                    }
                    ++j;
                }
                m_buffer.append(s.data() + i, j - i);
                i = j;
            } else if (c < 0x80) {
                escape(c);
                ++i;
            } else {
                const size_t len = validUtf8Length(s, i);
                if (len == 0) {
                    // Text that is not UTF-8 cannot travel in JSON: it goes as U+FFFD rather than
                    // blocking every later sync of the pharmacy.
                    m_buffer.append("\xEF\xBF\xBD");
                    ++i;
                } else {
                    m_buffer.append(s.data() + i, len);
                    i += len;
                }
            }
        }
        m_buffer.push_back('"');
        flushIfFull();
    }

    void integer(std::int64_t v) {
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, v).ptr;
        m_buffer.append(text, static_cast<size_t>(end - text));
    }

    void real(double v) {
        if (!std::isfinite(v)) {
            m_buffer.append("null");
            return;
        }
        char text[40];
        const auto end = std::to_chars(text, text + sizeof text, v).ptr;
        const std::string_view written(text, static_cast<size_t>(end - text));
        m_buffer.append(written);
        // A whole number keeps a fraction so it reads back as a real, as it was stored.
        if (written.find_first_of(".e") == std::string_view::npos) {
            m_buffer.append(".0");
        }
    }

    void finish() {
        if (!m_buffer.empty()) {
            m_sink(m_buffer);
            m_buffer.clear();
        }
    }

private:
    static constexpr size_t chunk = 256 * 1024;

    void flushIfFull() {
        if (m_buffer.size() >= chunk) {
            m_sink(m_buffer);
            m_buffer.clear();
        }
    }

    void escape(unsigned char c) {
        switch (c) {
        case '"':
            m_buffer.append("\\\"");
            break;
        case '\\':
            m_buffer.append("\\\\");
            break;
        case '\n':
            m_buffer.append("\\n");
            break;
        case '\r':
            m_buffer.append("\\r");
            break;
        case '\t':
            m_buffer.append("\\t");
            break;
        case '\b':
            m_buffer.append("\\b");
            break;
        case '\f':
            m_buffer.append("\\f");
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char text[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            m_buffer.append(text, sizeof text);
        }
        }
    }

    // The length of the well-formed UTF-8 sequence starting at i (RFC 3629), or 0.
    static size_t validUtf8Length(std::string_view s, size_t i) {
        const auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
        const unsigned c = at(i);
        const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
            const unsigned b = at(k);
            return b >= lo && b <= hi;
        };
        if (c >= 0xC2 && c <= 0xDF) {
            return cont(i + 1) ? 2 : 0;
        }
        if (c == 0xE0) {
            return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
        }
        if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            return cont(i + 1) && cont(i + 2) ? 3 : 0;
        }
        if (c == 0xED) {
            return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
        }
        if (c == 0xF0) {
            return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
        }
        if (c >= 0xF1 && c <= 0xF3) {
            return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
        }
        if (c == 0xF4) {
            return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
        }
        return 0;
    }

    const AppDatabase::JsonSink& m_sink;
    std::string m_buffer;
};

void writeColumn(SnapshotWriter& out, const SQLite::Column& c, bool flag) {
    switch (c.getType()) {
    case SQLITE_INTEGER:
        if (flag) {
            out.raw(c.getInt64() == 1 ? "true" : "false");
        } else {
            out.integer(c.getInt64());
        }
        break;
    case SQLITE_FLOAT:
        out.real(c.getDouble());
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        out.string(std::string_view(static_cast<const char*>(c.getBlob()), static_cast<size_t>(c.getBytes())));
        break;
    default:
        out.raw("null");
    }
}

// ---- Reading ----

void bindValue(SQLite::Statement& st, int index, const SqlValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                st.bind(index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                st.bind(index, static_cast<int64_t>(v));
            } else {
                st.bind(index, v);
            }
        },
        value);
}

std::string quotedIdentifier(std::string_view identifier) {
    std::string out = "\"";
    for (const char c : identifier) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    out.push_back('"');
    return out;
}

// Inserts snapshot rows with REPLACE. Column names come from outside, so each one is checked
// against the table's own columns before it reaches any SQL text.
class RowInserter {
public:
    explicit RowInserter(SQLite::Database& db) : m_db(db) {}

    void insert(const char* table, const std::vector<std::string>& columns, const std::vector<SqlValue>& values) {
        if (columns.empty()) {
            // Every column defaulted: SQLite fails on the NOT NULL ones, as the row deserves.
            SQLite::Statement st(m_db, std::string("INSERT OR REPLACE INTO ") + table + " DEFAULT VALUES");
            st.exec();
            return;
        }
        SQLite::Statement& st = statementFor(table, columns);
        for (size_t i = 0; i < values.size(); ++i) {
            bindValue(st, static_cast<int>(i + 1), values[i]);
        }
        st.exec();
        st.reset();
    }

private:
    struct Prepared {
        std::vector<std::string> columns;
        std::unique_ptr<SQLite::Statement> statement;
    };

    SQLite::Statement& statementFor(const char* table, const std::vector<std::string>& columns) {
        auto& list = m_prepared[table];
        // Rows of one table nearly always share their keys: the last statement is tried first.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->columns == columns) {
                return *it->statement;
            }
        }
        const auto& known = columnsOf(table);
        std::string sql = std::string("INSERT OR REPLACE INTO ") + table + " (";
        std::string marks;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (known.count(columns[i]) == 0) {
                // The same words SQLite itself would use for the unknown column.
                throw std::runtime_error("table " + std::string(table) + " has no column named " + columns[i]);
            }
            sql += (i ? ", " : "") + quotedIdentifier(columns[i]);
            marks += i ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
        list.push_back(Prepared{columns, std::make_unique<SQLite::Statement>(m_db, sql)});
        return *list.back().statement;
    }

    const std::unordered_set<std::string>& columnsOf(const char* table) {
        auto it = m_columns.find(table);
        if (it == m_columns.end()) {
            std::unordered_set<std::string> names;
            SQLite::Statement st(m_db, std::string("PRAGMA table_info(") + table + ")");
            while (st.executeStep()) {
                names.insert(st.getColumn(1).getString());
            }
            it = m_columns.emplace(table, std::move(names)).first;
        }
        return it->second;
    }

    SQLite::Database& m_db;
    std::unordered_map<std::string, std::vector<Prepared>> m_prepared;
    std::unordered_map<std::string, std::unordered_set<std::string>> m_columns;
};

// Reads the snapshot text event by event and inserts each row as soon as it is complete.
class ImportHandler final : public nlohmann::json_sax<Json> {
public:
    explicit ImportHandler(RowInserter& inserter) : m_inserter(inserter) {}

    std::optional<std::string> pharmacyId;
    bool pharmacyIdInvalid = false;
    std::set<std::string> pharmacyRowIds;

    bool null() override { return scalar(SqlValue{}); }
    bool boolean(bool v) override { return scalar(SqlValue{std::int64_t{v ? 1 : 0}}); }
    bool number_integer(number_integer_t v) override { return scalar(SqlValue{static_cast<std::int64_t>(v)}); }
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return scalar(SqlValue{static_cast<double>(v)});
        }
        return scalar(SqlValue{static_cast<std::int64_t>(v)});
    }
    bool number_float(number_float_t v, const string_t&) override { return scalar(SqlValue{static_cast<double>(v)}); }
    bool string(string_t& v) override { return scalar(SqlValue{std::move(v)}); }
    bool binary(binary_t&) override { return scalar(SqlValue{}); }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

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

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        throw StateError("Cloud snapshot is not valid JSON.");
    }

private:
    enum class State { start, top, table, row, done };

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

    void field(SqlValue&& value) {
        if (isDroppedField(m_field)) {
            return;
        }
        if (m_isSettings && (m_field == "pharmacy_id" || m_field == "updated_at")) {
            return;
        }
        if (m_isPharmacies && m_field == "id") {
            if (const auto* id = std::get_if<std::string>(&value)) {
                pharmacyRowIds.insert(*id);
            }
        }
        m_columns.push_back(std::move(m_field));
        m_values.push_back(std::move(value));
    }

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
            if (m_key == "pharmacy_id") {
                throw StateError("Cloud snapshot is missing a pharmacy id.");
            }
            if (const char* table = snapshotTableNamed(m_key)) {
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
    const char* m_table = "";
    bool m_isSettings = false;
    bool m_isPharmacies = false;
    std::vector<std::string> m_columns;
    std::vector<SqlValue> m_values;
};

} // namespace

bool AppDatabase::localOnlySetting(std::string_view key) {
    for (const char* local : localOnlySettings) {
        if (key == local) {
            return true;
        }
    }
    return false;
}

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
            if (name == "pharmacies") {
                sql += " WHERE id = ?";
            } else if (!settings) {
                sql += " WHERE pharmacy_id = ?";
            }
            SQLite::Statement st(db, sql);
            if (!settings) {
                st.bind(1, pharmacyId);
            }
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
    return Json::parse(exportCloudSnapshotText(baseRevision, deviceCode, pharmacyId, platform));
}

void AppDatabase::importCloudSnapshot(const nlohmann::ordered_json& snapshot) {
    importCloudSnapshotText(snapshot.dump());
}

void AppDatabase::importCloudSnapshotText(std::string_view snapshotJson) {
    std::vector<std::pair<std::string, std::string>> remembered;
    if (isOpen()) {
        for (const char* key : rememberedSettings) {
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
        for (const char* table : deleteOrder) {
            db.exec(std::string("DELETE FROM ") + table);
        }
        // Cached statements may hold rows of the tables just emptied; they are not used here.
        RowInserter inserter(db);
        ImportHandler handler(inserter);
        Json::sax_parse(snapshotJson.begin(), snapshotJson.end(), &handler);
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
            keep.reset();
        }
    });
    verifyIntegrity();
}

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
            if (value.is_boolean()) {
                values.emplace_back(std::int64_t{value.get<bool>() ? 1 : 0});
            } else if (value.is_number_integer()) {
                values.emplace_back(value.get<std::int64_t>());
            } else if (value.is_number()) {
                values.emplace_back(value.get<double>());
            } else if (value.is_string()) {
                values.emplace_back(value.get<std::string>());
            } else if (value.is_null()) {
                values.emplace_back();
            } else {
                throw invalidField(table);
            }
        }
        rows.emplace_back(std::make_shared<const RowColumns>(std::move(names)), std::move(values));
    }
    return rows;
}

} // namespace tallymed
