/*
 * Wraps one stepped SQLite statement for the store's row reads. Construction marks the statement
 * busy through an optional flag, next() steps and builds the column readers once, at() views the
 * current value in place, and row() copies the row out. The destructor resets the statement,
 * clears its bindings and drops the busy flag.
 */
#include "cursor.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

namespace tallymed {

Cursor::Cursor(SQLite::Statement& statement, std::unique_ptr<SQLite::Statement> owned, bool* busyFlag)
    : m_statement(&statement), m_owned(std::move(owned)), m_busy(busyFlag) {
    if (m_busy != nullptr) {
        *m_busy = true;
    }
}

Cursor::Cursor(Cursor&& other) noexcept
    : m_statement(other.m_statement), m_owned(std::move(other.m_owned)), m_busy(other.m_busy),
      m_columnReaders(std::move(other.m_columnReaders)), m_names(std::move(other.m_names)) {
    // The moved-from cursor gets a null statement, so its destructor returns early and leaves the
    // statement and the flag alone.
    other.m_statement = nullptr;
    other.m_busy = nullptr;
}

Cursor::~Cursor() {
    if (m_statement == nullptr) {
        return;
    }
    m_columnReaders.clear();
    // tryReset reports by return code instead of throwing, and a clearBindings failure is
    // swallowed, since a destructor must not throw.
    m_statement->tryReset();
    try {
        m_statement->clearBindings();
    } catch (...) {
    }
    if (m_busy != nullptr) {
        *m_busy = false;
    }
}

bool Cursor::next() {
    if (!m_statement->executeStep()) {
        return false;
    }
    // Readers are built on the first row only, because a prepared statement's column count stays
    // the same across steps.
    if (m_columnReaders.empty()) {
        const int count = m_statement->getColumnCount();
        m_columnReaders.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            m_columnReaders.push_back(m_statement->getColumn(i));
        }
    }
    return true;
}

int Cursor::columnCount() const {
    return m_statement->getColumnCount();
}

// Needs a current row from next(). A text or blob view points into SQLite's buffer and lasts only
// until the next step. NULL leaves the view default-constructed, which row() turns into an empty
// value.
SqlView Cursor::at(int column) const {
    const SQLite::Column& c = m_columnReaders[static_cast<std::size_t>(column)];
    SqlView view;
    switch (c.getType()) {
    case SQLITE_INTEGER:
        view.type = SqlView::Type::integer;
        view.integer = c.getInt64();
        break;
    case SQLITE_FLOAT:
        view.type = SqlView::Type::real;
        view.real = c.getDouble();
        break;
    case SQLITE_TEXT: {
        view.type = SqlView::Type::text;
        const char* text = c.getText(nullptr);
        // The length comes from getBytes, so text holding zero bytes is kept whole.
        view.text = text ? std::string_view(text, static_cast<std::size_t>(c.getBytes())) : std::string_view{};
        break;
    }
    case SQLITE_BLOB: {
        // Bytes are carried as text, as the row readers have always taken them.
        view.type = SqlView::Type::text;
        const auto* bytes = static_cast<const char*>(c.getBlob());
        view.text = bytes ? std::string_view(bytes, static_cast<std::size_t>(c.getBytes())) : std::string_view{};
        break;
    }
    default:
        break;
    }
    return view;
}

const std::shared_ptr<const RowColumns>& Cursor::columns() {
    if (!m_names) {
        const int count = m_statement->getColumnCount();
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            names.emplace_back(m_statement->getColumnName(i));
        }
        m_names = std::make_shared<const RowColumns>(std::move(names));
    }
    return m_names;
}

Row Cursor::row() {
    const auto& names = columns();
    // Counts the readers, not the statement's columns, so row() needs next() to have returned
    // true.
    const int count = static_cast<int>(m_columnReaders.size());
    std::vector<SqlValue> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const SqlView v = at(i);
        switch (v.type) {
        case SqlView::Type::integer:
            values.emplace_back(v.integer);
            break;
        case SqlView::Type::real:
            values.emplace_back(v.real);
            break;
        case SqlView::Type::text:
            values.emplace_back(std::string(v.text));
            break;
        default:
            values.emplace_back(std::monostate{});
            break;
        }
    }
    return Row(names, std::move(values));
}

} // namespace tallymed
