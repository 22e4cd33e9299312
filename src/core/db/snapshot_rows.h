#pragma once

// The row form shared by the cloud snapshot and the change pages: how a stored row is written as
// compact JSON (flag columns as booleans, whole reals keeping a fraction, text that is not UTF-8
// as U+FFFD) and how a pulled row is written back (only the table's own columns reach the SQL).
#include "app_database.h"
#include "row.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tallymed::snapshot_rows {

inline bool isFlagColumn(std::string_view column) {
    return column == "is_active" || column == "requires_prescription" || column == "vat_applicable" ||
           column == "enabled" || column == "requires_reference";
}

// Fields a pulled row may carry that are no columns here.
inline bool isDroppedField(std::string_view field) { return field == "app_version" || field == "last_seen_at"; }

// A pulled field's value in local form, flags as 1 or 0; none for a list or an object, which no
// column holds.
inline std::optional<SqlValue> localValue(const nlohmann::ordered_json& value) {
    if (value.is_boolean()) {
        return SqlValue{std::int64_t{value.get<bool>() ? 1 : 0}};
    }
    if (value.is_number_integer()) {
        return SqlValue{value.get<std::int64_t>()};
    }
    if (value.is_number()) {
        return SqlValue{value.get<double>()};
    }
    if (value.is_string()) {
        return SqlValue{value.get<std::string>()};
    }
    if (value.is_null()) {
        return SqlValue{};
    }
    return std::nullopt;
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

inline void writeColumn(SnapshotWriter& out, const SQLite::Column& c, bool flag) {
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

inline void bindValue(SQLite::Statement& st, int index, const SqlValue& value) {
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

inline std::string quotedIdentifier(std::string_view identifier) {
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


} // namespace tallymed::snapshot_rows
