#pragma once

#include "../db/row.h"
#include "../util/dates.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The row-reading rules every record follows; each throws FormatError on a value that breaks them.
// The rules are written once, over a value seen in place (SqlView): the Row forms look the column
// up by name and apply them, and the store's cursors apply them to the current row directly, so a
// list of 100 000 batches follows exactly the rules a single record does.
namespace tallymed::read {

// ---- On one value (`column` names it in the error) ----

// Text or bytes; the view lives as long as the value it was read from.
std::string_view text(const SqlView& value, std::string_view column);
std::optional<std::string> optionalText(const SqlView& value, std::string_view column);
std::int64_t integer(const SqlView& value, std::string_view column, std::optional<std::int64_t> defaultValue = {});
std::optional<std::int64_t> optionalInteger(const SqlView& value, std::string_view column);
double real(const SqlView& value, std::string_view column, std::optional<double> defaultValue = {});
std::optional<double> optionalReal(const SqlView& value, std::string_view column);
bool flag(const SqlView& value, std::string_view column, std::optional<bool> defaultValue = {});
DateTime timestamp(const SqlView& value, std::string_view column);
std::optional<DateTime> optionalTimestamp(const SqlView& value, std::string_view column);

// ---- On a row, by column name (a missing column reads as NULL) ----

std::string requiredText(const Row& row, std::string_view column);
std::optional<std::string> optionalText(const Row& row, std::string_view column);
// The number truncated toward zero; a missing value gives the default or, without one, fails.
std::int64_t integer(const Row& row, std::string_view column, std::optional<std::int64_t> defaultValue = {});
std::optional<std::int64_t> optionalInteger(const Row& row, std::string_view column);
double real(const Row& row, std::string_view column, std::optional<double> defaultValue = {});
std::optional<double> optionalReal(const Row& row, std::string_view column);
// True exactly when the number, as an integer, is 1.
bool flag(const Row& row, std::string_view column, std::optional<bool> defaultValue = {});
DateTime timestamp(const Row& row, std::string_view column);
// Missing or empty text gives none; text that does not parse fails.
std::optional<DateTime> optionalTimestamp(const Row& row, std::string_view column);

} // namespace tallymed::read
