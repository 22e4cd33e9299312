/*
 * Implements name lookup for result rows: each result's column names are indexed once in a
 * RowColumns that its rows share, and a Row turns a name into a position in its own value vector.
 * SqlView::of turns a stored value into a typed view, and a missing value becomes the null view.
 */
#include "row.h"

namespace tallymed {

SqlView SqlView::of(const SqlValue* value) {
    SqlView view;
    if (value == nullptr) {
        return view;
    }
    if (const auto* i = std::get_if<std::int64_t>(value)) {
        view.type = Type::integer;
        view.integer = *i;
    } else if (const auto* d = std::get_if<double>(value)) {
        view.type = Type::real;
        view.real = *d;
    } else if (const auto* s = std::get_if<std::string>(value)) {
        view.type = Type::text;
        view.text = *s;
    }
    return view;
}

// emplace keeps an existing key, so for columns [a, b, a], indexOf("a") is 0. The map's keys view
// the strings held in m_names.
RowColumns::RowColumns(std::vector<std::string> names) : m_names(std::move(names)) {
    for (size_t i = 0; i < m_names.size(); ++i) {
        // The first of two equal names wins, like SQLite's own name look-up.
        m_index.emplace(m_names[i], static_cast<int>(i));
    }
}

int RowColumns::indexOf(std::string_view name) const {
    const auto it = m_index.find(name);
    return it == m_index.end() ? -1 : it->second;
}

Row Row::of(std::initializer_list<std::pair<std::string, SqlValue>> values) {
    std::vector<std::string> names;
    std::vector<SqlValue> vals;
    for (const auto& [name, value] : values) {
        names.push_back(name);
        vals.push_back(value);
    }
    return Row(std::make_shared<const RowColumns>(std::move(names)), std::move(vals));
}

const SqlValue* Row::find(std::string_view name) const {
    // A default-constructed Row has no columns, and finds nothing for any name.
    if (!m_columns) {
        return nullptr;
    }
    const int i = m_columns->indexOf(name);
    return i < 0 ? nullptr : &m_values[static_cast<size_t>(i)];
}

// A missing column and a stored SQL NULL both count as null.
bool Row::isNull(std::string_view name) const {
    const SqlValue* v = find(name);
    return v == nullptr || std::holds_alternative<std::monostate>(*v);
}

const std::vector<std::string>& Row::columnNames() const {
    // A static empty list lets a Row without columns still return a reference.
    static const std::vector<std::string> none;
    return m_columns ? m_columns->names() : none;
}

} // namespace tallymed
