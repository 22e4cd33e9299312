/*
 * Converts a database value, seen in place as a SqlView, into the C++ type a record field needs,
 * throwing FormatError that names the column when it cannot. Private helpers do the type
 * conversion and build the message; the public SqlView forms decide what NULL means (an error, a
 * default or nullopt) and then call them. Each Row form only looks the column up through at and
 * hands the value to the matching SqlView form, so both paths apply the same rules.
 */
#include "row_reader.h"

#include "../util/errors.h"

#include <cmath>

namespace tallymed::read {

namespace {

// Builds messages such as "Column total is missing.", with the column's name in the middle.
[[noreturn]] void fail(std::string_view column, std::string_view what) {
    throw FormatError("Column " + std::string(column) + " " + std::string(what) + ".");
}

void requirePresent(const SqlView& v, std::string_view column) {
    if (v.isNull()) {
        fail(column, "is missing");
    }
}

// A real is truncated toward zero (3.9 gives 3, -3.9 gives -3), and an infinite or NaN real fails
// rather than being converted.
std::int64_t toInteger(const SqlView& v, std::string_view column) {
    switch (v.type) {
    case SqlView::Type::integer:
        return v.integer;
    case SqlView::Type::real:
        if (!std::isfinite(v.real)) {
            fail(column, "is not a finite number");
        }
        return static_cast<std::int64_t>(std::trunc(v.real));
    case SqlView::Type::null:
        // fail never returns, so these cases do not fall through; any type other than integer,
        // real or NULL is "not a number".
        fail(column, "is missing");
    default:
        fail(column, "is not a number");
    }
}

// An integer widens to double; NULL and every non-numeric type fail as in toInteger.
double toReal(const SqlView& v, std::string_view column) {
    switch (v.type) {
    case SqlView::Type::integer:
        return static_cast<double>(v.integer);
    case SqlView::Type::real:
        return v.real;
    case SqlView::Type::null:
        fail(column, "is missing");
    default:
        fail(column, "is not a number");
    }
}

// Any text parseTimestamp rejects, including empty text, fails here.
DateTime parsed(std::string_view text, std::string_view column) {
    const auto value = parseTimestamp(text);
    if (!value) {
        fail(column, "is not a timestamp");
    }
    return *value;
}

SqlView at(const Row& row, std::string_view column) {
    return SqlView::of(row.find(column));
}

} // namespace

// ---- On one value ----

std::string_view text(const SqlView& value, std::string_view column) {
    // NULL is reported as missing before the type check, so the two faults give different
    // messages.
    requirePresent(value, column);
    if (value.type != SqlView::Type::text) {
        fail(column, "is not text");
    }
    return value.text;
}

std::optional<std::string> optionalText(const SqlView& value, std::string_view column) {
    if (value.isNull()) {
        return std::nullopt;
    }
    // Copies the text out of the view, so the result outlives the value it was read from.
    return std::string(text(value, column));
}

std::int64_t integer(const SqlView& value, std::string_view column, std::optional<std::int64_t> defaultValue) {
    // The default applies only to NULL; without one, NULL reaches toInteger and fails as missing.
    if (defaultValue && value.isNull()) {
        return *defaultValue;
    }
    return toInteger(value, column);
}

std::optional<std::int64_t> optionalInteger(const SqlView& value, std::string_view column) {
    if (value.isNull()) {
        return std::nullopt;
    }
    return toInteger(value, column);
}

double real(const SqlView& value, std::string_view column, std::optional<double> defaultValue) {
    if (defaultValue && value.isNull()) {
        return *defaultValue;
    }
    return toReal(value, column);
}

std::optional<double> optionalReal(const SqlView& value, std::string_view column) {
    if (value.isNull()) {
        return std::nullopt;
    }
    return toReal(value, column);
}

// Truncated first and then compared with 1: 1.7 gives true, 2 and 0.5 give false.
bool flag(const SqlView& value, std::string_view column, std::optional<bool> defaultValue) {
    if (defaultValue && value.isNull()) {
        return *defaultValue;
    }
    return toInteger(value, column) == 1;
}

DateTime timestamp(const SqlView& value, std::string_view column) {
    return parsed(text(value, column), column);
}

// Unlike timestamp, empty text counts as no value here; text that does not parse still throws.
std::optional<DateTime> optionalTimestamp(const SqlView& value, std::string_view column) {
    if (value.isNull()) {
        return std::nullopt;
    }
    const std::string_view t = text(value, column);
    if (t.empty()) {
        return std::nullopt;
    }
    return parsed(t, column);
}

// ---- On a row ----

std::string requiredText(const Row& row, std::string_view column) {
    // Copies the text out, since the view points into the row's value.
    return std::string(text(at(row, column), column));
}

// Each Row form below only resolves the column and passes the same column name on, so its error
// messages match the SqlView form's.
std::optional<std::string> optionalText(const Row& row, std::string_view column) {
    return optionalText(at(row, column), column);
}

std::int64_t integer(const Row& row, std::string_view column, std::optional<std::int64_t> defaultValue) {
    return integer(at(row, column), column, defaultValue);
}

std::optional<std::int64_t> optionalInteger(const Row& row, std::string_view column) {
    return optionalInteger(at(row, column), column);
}

double real(const Row& row, std::string_view column, std::optional<double> defaultValue) {
    return real(at(row, column), column, defaultValue);
}

std::optional<double> optionalReal(const Row& row, std::string_view column) {
    return optionalReal(at(row, column), column);
}

bool flag(const Row& row, std::string_view column, std::optional<bool> defaultValue) {
    return flag(at(row, column), column, defaultValue);
}

DateTime timestamp(const Row& row, std::string_view column) {
    return timestamp(at(row, column), column);
}

std::optional<DateTime> optionalTimestamp(const Row& row, std::string_view column) {
    return optionalTimestamp(at(row, column), column);
}

} // namespace tallymed::read
