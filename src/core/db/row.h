#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tallymed {

// One stored value: SQL NULL, INTEGER, REAL or TEXT (a BLOB is carried as its bytes in text).
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// A stored value seen in place, without copying its text: what a cursor yields for the current
// row, and what a Row's value looks like to the row-reading rules (core/models/row_reader.h).
// The text stays valid as long as what it was read from (the row, or the cursor until its next step).
struct SqlView {
    enum class Type { null, integer, real, text };
    Type type = Type::null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view text;

    bool isNull() const { return type == Type::null; }
    static SqlView of(const SqlValue* value);
};

// Column name → position, shared by every row of one result.
class RowColumns {
public:
    explicit RowColumns(std::vector<std::string> names);
    const std::vector<std::string>& names() const { return m_names; }
    // The position of a column, or -1.
    int indexOf(std::string_view name) const;

private:
    std::vector<std::string> m_names;
    std::unordered_map<std::string_view, int> m_index;
};

// A result row read by column name, as the record readers expect ("a map from column name to
// stored value"), without building a map per row.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const RowColumns> columns, std::vector<SqlValue> values)
        : m_columns(std::move(columns)), m_values(std::move(values)) {}
    // A row written out by hand (tests, snapshots).
    static Row of(std::initializer_list<std::pair<std::string, SqlValue>> values);

    // The value of a column; nullptr when the row has no such column.
    const SqlValue* find(std::string_view name) const;
    bool isNull(std::string_view name) const;
    const std::vector<std::string>& columnNames() const;
    const std::vector<SqlValue>& values() const { return m_values; }

private:
    std::shared_ptr<const RowColumns> m_columns;
    std::vector<SqlValue> m_values;
};

} // namespace tallymed
