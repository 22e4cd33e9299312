#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallymed {

// One typed cell of a sheet. Dates, date-times and times come from numbers whose number format
// is a date or time format; `formula` is set for a formula cell, whose value is its cached
// result (empty when the producer stored none).
struct XlsxCell {
    enum class Kind { empty, text, integer, number, boolean, date, dateTime, time, error };

    std::uint32_t column = 0; // 1 for column A
    Kind kind = Kind::empty;
    std::string text; // text, or the error code ("#N/A") of an error cell
    std::int64_t integer = 0;
    double number = 0;
    bool boolean = false;
    int year = 0, month = 0, day = 0; // date and date-time
    int secondOfDay = 0;              // date-time and time
    std::optional<std::string> formula;
};

} // namespace tallymed
