/*
 * Checks a StoreConnection opened on a SQLite file in a fresh temporary directory, each test
 * starting from an empty table t. Rows are read back either row by row through a Cursor from
 * select or all at once through query. The tests cover several points: re-entering the same SQL
 * text while a cursor is still open, recovery after failed statements and a failed transaction,
 * refusal to run on a closed connection, and whether values read in place match values read from a
 * copied Row.
 */
#include "fixtures/temp_dir.h"

#include "core/db/store_connection.h"
#include "core/models/row_reader.h"
#include "core/util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tallymed;

namespace {

// Members are built in declaration order, so dir and clock must stay above store, which is
// constructed from both.
struct Connection : ::testing::Test {
    test::TempDir dir;
    ManualClock clock{TimePoint{}};
    StoreConnection store{dir.path(), "connection.sqlite", clock};

    void SetUp() override {
        store.open();
        // Column v has no declared type, so SQLite stores each value with its own storage class;
        // the reading test depends on this.
        store.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v)");
    }
    // Returns the surviving ids in ascending order, so a test can compare the whole table with a
    // single vector.
    std::vector<std::int64_t> ids() {
        std::vector<std::int64_t> out;
        for (const Row& row : store.query("SELECT id FROM t ORDER BY id")) {
            out.push_back(read::integer(row, "id"));
        }
        return out;
    }
};

} // namespace

// With ids 1 to 3, each inner query counts the rows at or above the outer id: 1 gives 3, 2 gives
// 2, and 3 gives 1.
TEST_F(Connection, ACursorOnATextInUseGetsAStatementOfItsOwn) {
    for (std::int64_t id : {1, 2, 3}) {
        store.execute("INSERT INTO t (id, v) VALUES (?, ?)", {id, std::string("x")});
    }
    const std::string sql = "SELECT id FROM t WHERE id >= ? ORDER BY id";
    std::vector<std::int64_t> outer;
    std::vector<std::size_t> inner;
    Cursor cursor = store.select(sql, {std::int64_t{1}});
    while (cursor.next()) {
        outer.push_back(read::integer(cursor.at(0), "id"));
        // The same text again while the outer cursor stands on a row: a shared statement would be
        // reset under it and the outer loop would start over or stop.
        inner.push_back(store.query(sql, {outer.back()}).size());
    }
    EXPECT_EQ(outer, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(inner, (std::vector<std::size_t>{3, 2, 1}));
}

// A duplicate primary key makes the insert throw, both on its own and inside a transaction.
TEST_F(Connection, AFailedStatementLeavesTheCacheUsableAndTheTransactionRolledBack) {
    const std::string insert = "INSERT INTO t (id, v) VALUES (?, ?)";
    store.execute(insert, {std::int64_t{1}, std::string("a")});
    EXPECT_THROW(store.execute(insert, {std::int64_t{1}, std::string("again")}), SQLite::Exception);
    // Id 2 is inserted before the clash on id 1, so the id list staying at {1} shows the whole
    // transaction was undone.
    EXPECT_THROW(store.transaction([&] {
        store.execute(insert, {std::int64_t{2}, std::string("b")});
        store.execute(insert, {std::int64_t{1}, std::string("clash")});
    }),
                 SQLite::Exception);
    EXPECT_FALSE(store.inTransaction());
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1}));
    // The cached statement is reset and free after each failure.
    EXPECT_EQ(store.execute(insert, {std::int64_t{3}, std::string("c")}), 1);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 3}));
}

// Only StateError is caught, so any other exception type escapes and fails the test; FAIL is
// reached only if query returns normally.
TEST_F(Connection, NothingRunsOnAClosedConnection) {
    store.close();
    try {
        store.query("SELECT 1");
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Database has not been initialized.");
    }
}

// The cursor's in-place values and the copied Row must read the same under every rule: the long
// stock lists read through the one, single records through the other.
TEST_F(Connection, CursorValuesAndCopiedRowsFollowTheSameReadingRules) {
    store.execute("INSERT INTO t (id, v) VALUES (1, 42), (2, 2.75), (3, 'text'), (4, NULL), (5, x'6869'), "
                  "(6, '2025-03-05T09:07:00.000'), (7, ''), (8, 9e999)");
    using Reader = std::function<std::string(const SqlView&, const Row&)>;
    // Runs a reader once on the cursor's value and once on the copied Row, turning a FormatError
    // into text. When both sides agree it returns a single string; otherwise it returns both, so
    // any mismatch shows up in the expected table.
    const auto both = [](auto viaView, auto viaRow) -> Reader {
        return [=](const SqlView& view, const Row& row) {
            std::string fromView;
            std::string fromRow;
            try {
                fromView = viaView(view);
            } catch (const FormatError& e) {
                fromView = std::string("error: ") + e.what();
            }
            try {
                fromRow = viaRow(row);
            } catch (const FormatError& e) {
                fromRow = std::string("error: ") + e.what();
            }
            return fromView == fromRow ? fromView : "view " + fromView + " / row " + fromRow;
        };
    };
    // integerOr7 shows the default being used: NULL in row 4 reads as 7, while plain integer
    // reports the column as missing.
    const std::vector<std::pair<std::string, Reader>> readers = {
        {"text", both([](const SqlView& v) { return std::string(read::text(v, "v")); },
                      [](const Row& r) { return read::requiredText(r, "v"); })},
        {"optionalText", both([](const SqlView& v) { return read::optionalText(v, "v").value_or("none"); },
                              [](const Row& r) { return read::optionalText(r, "v").value_or("none"); })},
        {"integer", both([](const SqlView& v) { return std::to_string(read::integer(v, "v")); },
                         [](const Row& r) { return std::to_string(read::integer(r, "v")); })},
        {"integerOr7", both([](const SqlView& v) { return std::to_string(read::integer(v, "v", 7)); },
                            [](const Row& r) { return std::to_string(read::integer(r, "v", 7)); })},
        {"real", both([](const SqlView& v) { return std::to_string(read::real(v, "v")); },
                      [](const Row& r) { return std::to_string(read::real(r, "v")); })},
        {"flag", both([](const SqlView& v) { return std::string(read::flag(v, "v", false) ? "1" : "0"); },
                      [](const Row& r) { return std::string(read::flag(r, "v", false) ? "1" : "0"); })},
        {"optionalTimestamp",
         both([](const SqlView& v) { return read::optionalTimestamp(v, "v") ? std::string("date") : "none"; },
              [](const Row& r) { return read::optionalTimestamp(r, "v") ? std::string("date") : "none"; })},
    };
    // What each stored value reads as, reader by reader, in the order above.
    const std::vector<std::vector<std::string>> expected = {
        {"error: Column v is not text.", "error: Column v is not text.", "42", "42", "42.000000", "0",
         "error: Column v is not text."},
        {"error: Column v is not text.", "error: Column v is not text.", "2", "2", "2.750000", "0",
         "error: Column v is not text."},
        {"text", "text", "error: Column v is not a number.", "error: Column v is not a number.",
         "error: Column v is not a number.", "error: Column v is not a number.", "error: Column v is not a timestamp."},
        {"error: Column v is missing.", "none", "error: Column v is missing.", "7", "error: Column v is missing.", "0",
         "none"},
        {"hi", "hi", "error: Column v is not a number.", "error: Column v is not a number.",
         "error: Column v is not a number.", "error: Column v is not a number.", "error: Column v is not a timestamp."},
        {"2025-03-05T09:07:00.000", "2025-03-05T09:07:00.000", "error: Column v is not a number.",
         "error: Column v is not a number.", "error: Column v is not a number.", "error: Column v is not a number.",
         "date"},
        {"", "", "error: Column v is not a number.", "error: Column v is not a number.",
         "error: Column v is not a number.", "error: Column v is not a number.", "none"},
        {"error: Column v is not text.", "error: Column v is not text.", "error: Column v is not a finite number.",
         "error: Column v is not a finite number.", "inf", "error: Column v is not a finite number.",
         "error: Column v is not text."},
    };
    // Rows come back in id order, so expected[at] lines up with the inserted values. Row 2 (2.75)
    // reads as integer 2 but as real 2.750000. Row 8 (9e999) reads as inf through real, while
    // every integer or flag reader rejects it as not finite.
    Cursor cursor = store.select("SELECT v FROM t ORDER BY id");
    std::size_t at = 0;
    while (cursor.next()) {
        // Stops the test before expected[at] is read past its end if extra rows appear.
        ASSERT_LT(at, expected.size());
        // The Row is copied once per row, while cursor.at(0) is read in place on the same step.
        const Row row = cursor.row();
        for (std::size_t r = 0; r < readers.size(); ++r) {
            // The failure message gives the 1-based row and the reader's name.
            EXPECT_EQ(readers[r].second(cursor.at(0), row), expected[at][r])
                << "row " << at + 1 << ", " << readers[r].first;
        }
        ++at;
    }
    // Catches the case where fewer rows came back than expected lists.
    EXPECT_EQ(at, expected.size());
}
