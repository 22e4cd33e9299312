#pragma once

#include "clock.h"

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace tallymed {

// A local wall-clock date-time. Stored timestamps are local time without a zone, so records
// keep the broken-down fields rather than an instant.
struct DateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    auto operator<=>(const DateTime&) const = default;

    // The same calendar day at midnight.
    DateTime dateOnly() const { return DateTime{year, month, day}; }
};

// Local broken-down time of an instant, and back (through the C library's time zone rules).
DateTime toLocal(TimePoint t);
TimePoint fromLocal(const DateTime& local);
inline DateTime localNow(const Clock& clock) { return toLocal(clock.now()); }

// Calendar arithmetic on the date part (the time part is kept).
DateTime addDays(const DateTime& d, int days);
// Whole days from a to b counting calendar days only.
int daysBetween(const DateTime& a, const DateTime& b);
// Calendar days from `now`'s local date to `date`: 0 on the date itself, 1 the day before, -1 the
// day after. The days left of an expiry date, for every expiry figure alike.
int daysLeftUntil(const DateTime& date, TimePoint now);

// YYYY-MM-DDTHH:MM:SS.mmm, then three more microsecond digits only when they are not zero.
std::string formatTimestamp(const DateTime& d);
inline std::string formatTimestamp(TimePoint t) { return formatTimestamp(toLocal(t)); }
// ISO-8601 date or date-time; local unless the text carries a zone ("Z" or +HH:MM), which is
// converted to local time. Returns nothing for text that does not parse.
std::optional<DateTime> parseTimestamp(std::string_view text);

std::string formatIsoDate(const DateTime& d);       // YYYY-MM-DD
std::string formatCompactDate(const DateTime& d);   // YYYYMMDD
std::string formatShortDate(const DateTime& d);     // DD/MM/YYYY
std::string formatShortDateTime(const DateTime& d); // DD/MM/YYYY HH:MM

} // namespace tallymed
