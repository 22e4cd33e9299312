#pragma once

#include "row.h"

#include <SQLiteCpp/Column.h>

#include <memory>
#include <vector>

namespace SQLite {
class Statement;
} // namespace SQLite

namespace tallymed {

// The one way the store reads rows: a statement with its values bound, stepped row by row. The
// current row's values are seen in place (`at`, no copy, valid until the next step) for the long
// passes over every batch, or copied into a `Row` for the record readers (`row`). Columns are
// fetched by position; `columns()` names them. The statement is reset and its values cleared when
// the cursor goes, so a cached statement never stays busy after an error.
class Cursor {
public:
    // `owned` is set when the statement was made for this cursor alone (the cached one was busy).
    Cursor(SQLite::Statement& statement, std::unique_ptr<SQLite::Statement> owned, bool* busyFlag);
    ~Cursor();
    Cursor(Cursor&& other) noexcept;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    Cursor& operator=(Cursor&&) = delete;

    // Steps to the next row; false when there is none. Throws SQLite::Exception on failure.
    bool next();
    int columnCount() const;
    // The current row's value of one column.
    SqlView at(int column) const;
    // The current row copied out, every row of one cursor sharing one set of names.
    Row row();
    const std::shared_ptr<const RowColumns>& columns();

private:
    SQLite::Statement* m_statement;
    std::unique_ptr<SQLite::Statement> m_owned;
    bool* m_busy;
    // Made once on the first row: a column read through them costs no reference count per value.
    std::vector<SQLite::Column> m_columnReaders;
    std::shared_ptr<const RowColumns> m_names;
};

} // namespace tallymed
