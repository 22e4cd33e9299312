#include "row_reader.h"

#include "../util/errors.h"

#include <cmath>

namespace tallymed::read {

namespace {

[[noreturn]] void fail(std::string_view column, std::string_view what) {
    throw FormatError("Column " + std::string(column) + " " + std::string(what) + ".");
}

const SqlValue& present(const Row& row, std::string_view column) {
    const SqlValue* v = row.find(column);
    if (v == nullptr || std::holds_alternative<std::monostate>(*v)) {
        fail(column, "is missing");
    }
    return *v;
}

std::int64_t toInteger(const SqlValue& v, std::string_view column) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) {
            fail(column, "is not a finite number");
        }
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    fail(column, "is not a number");
}

double toReal(const SqlValue& v, std::string_view column) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return static_cast<double>(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return *d;
    }
    fail(column, "is not a number");
}

} // namespace

std::string requiredText(const Row& row, std::string_view column) {
    const SqlValue& v = present(row, column);
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    fail(column, "is not text");
}

std::optional<std::string> optionalText(const Row& row, std::string_view column) {
    if (row.isNull(column)) {
        return std::nullopt;
    }
    return requiredText(row, column);
}

std::int64_t integer(const Row& row, std::string_view column, std::optional<std::int64_t> defaultValue) {
    if (defaultValue && row.isNull(column)) {
        return *defaultValue;
    }
    return toInteger(present(row, column), column);
}

std::optional<std::int64_t> optionalInteger(const Row& row, std::string_view column) {
    if (row.isNull(column)) {
        return std::nullopt;
    }
    return toInteger(present(row, column), column);
}

double real(const Row& row, std::string_view column, std::optional<double> defaultValue) {
    if (defaultValue && row.isNull(column)) {
        return *defaultValue;
    }
    return toReal(present(row, column), column);
}

std::optional<double> optionalReal(const Row& row, std::string_view column) {
    if (row.isNull(column)) {
        return std::nullopt;
    }
    return toReal(present(row, column), column);
}

bool flag(const Row& row, std::string_view column, std::optional<bool> defaultValue) {
    if (defaultValue && row.isNull(column)) {
        return *defaultValue;
    }
    return toInteger(present(row, column), column) == 1;
}

DateTime timestamp(const Row& row, std::string_view column) {
    const std::string text = requiredText(row, column);
    const auto parsed = parseTimestamp(text);
    if (!parsed) {
        fail(column, "is not a timestamp");
    }
    return *parsed;
}

std::optional<DateTime> optionalTimestamp(const Row& row, std::string_view column) {
    const auto text = optionalText(row, column);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    const auto parsed = parseTimestamp(*text);
    if (!parsed) {
        fail(column, "is not a timestamp");
    }
    return *parsed;
}

} // namespace tallymed::read
