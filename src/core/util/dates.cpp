/*
 * Converts between instants and local broken-down date-times, does calendar arithmetic on dates,
 * and reads and writes ISO-8601 and short date texts. daysFromCivil and civilFromDays map a civil
 * date to a count of days from 1970-01-01 and back; addDays, daysBetween and the zone step of
 * parseTimestamp are built on them. toLocal and fromLocal go through the C library's local time
 * zone rules instead. parseTimestamp checks each field with digits and daysInMonth, and turns text
 * that carries a zone into an instant and back to local time.
 */
#include "dates.h"

#include <cstdio>
#include <ctime>

namespace tallymed {

namespace {

// Howard Hinnant's civil-date algorithms: exact for the proleptic Gregorian calendar.
long long daysFromCivil(int y, int m, int d) {
    // Counts years from March, so a leap day falls at the end of the shifted year; traced for
    // 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    // Floor division into 400-year eras, so negative years land in the era below rather than
    // rounding toward zero.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the shifted year: (153*mp+2)/5 is the total length of the months before month mp
    // counted from March, for example 0 for March and 31 for April.
    const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, int& y, int& m, int& d) {
    // Moves the origin from 1970-01-01 to 0000-03-01, the start of an era, so the steps below undo
    // daysFromCivil.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Year of the era, 0 to 399, after removing the leap days counted up to doe; day 0 traces back
    // to yoe 369, doy 306, mp 10, which gives 1970-01-01.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February of the following year,
    // which the next line adds.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2 ? 1 : 0));
}

// m must be 1 to 12 because it indexes the table; parseTimestamp checks the month before it calls
// this function.
int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) {
        return 29;
    }
    return days[m - 1];
}

// Reads exactly count ASCII digits starting at pos; it fails on short text or on any other
// character and leaves out unchanged.
bool digits(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) {
        return false;
    }
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

} // namespace

DateTime toLocal(TimePoint t) {
    using namespace std::chrono;
    // Flooring rather than truncating keeps the sub-second remainder non-negative for instants
    // before the epoch.
    const auto secs = floor<seconds>(t);
    const auto micros = static_cast<int>((t - secs).count());
    const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros};
}

TimePoint fromLocal(const DateTime& local) {
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    // -1 lets mktime decide whether daylight saving applies to that local time.
    tm.tm_isdst = -1;
    const std::time_t tt = std::mktime(&tm);
    // The tm holds whole seconds only, so the microseconds are added back after the conversion.
    return TimePoint{std::chrono::seconds{tt}} + std::chrono::microseconds{local.microsecond};
}

DateTime addDays(const DateTime& d, int days) {
    DateTime r = d;
    // r starts as a copy of d, so only the date fields change; 2024-02-28 plus 2 days gives
    // 2024-03-01, since 2024 has a 29 February.
    civilFromDays(daysFromCivil(d.year, d.month, d.day) + days, r.year, r.month, r.day);
    return r;
}

int daysBetween(const DateTime& a, const DateTime& b) {
    // Only the date fields are used, so 23:59 on the 10th to 00:01 on the 11th counts as 1.
    return static_cast<int>(daysFromCivil(b.year, b.month, b.day) - daysFromCivil(a.year, a.month, a.day));
}

int daysLeftUntil(const DateTime& date, TimePoint now) {
    // Calendar days, as the sellable rule counts them (a batch sells through its expiry date):
    // whole 24-hour days to the date's midnight gave 0 for tomorrow as well as for today, so a
    // batch with a day to go read like one on its last day.
    return daysBetween(toLocal(now), date);
}

std::string formatTimestamp(const DateTime& d) {
    char buf[48];
    // The first fraction is milliseconds; 123456 µs writes ".123" and then "456", while 5000 µs
    // writes only ".005".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second, d.microsecond / 1000);
    std::string out(buf);
    if (d.microsecond % 1000 != 0) {
        std::snprintf(buf, sizeof buf, "%03d", d.microsecond % 1000);
        out += buf;
    }
    return out;
}

std::optional<DateTime> parseTimestamp(std::string_view s) {
    // Fields that are missing from the text keep their defaults, so a date on its own parses as
    // midnight.
    DateTime d;
    // Date part: YYYY-MM-DD (an optional sign or more year digits are not used by this system).
    if (s.size() < 10 || !digits(s, 0, 4, d.year) || s[4] != '-' || !digits(s, 5, 2, d.month) || s[7] != '-' ||
        !digits(s, 8, 2, d.day)) {
        return std::nullopt;
    }
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > daysInMonth(d.year, d.month)) {
        return std::nullopt;
    }
    size_t pos = 10;
    if (pos == s.size()) {
        return d;
    }
    if (s[pos] != 'T' && s[pos] != ' ') {
        return std::nullopt;
    }
    ++pos;
    if (!digits(s, pos, 2, d.hour)) {
        return std::nullopt;
    }
    pos += 2;
    // Minutes and seconds are optional, so "2024-05-01T14" reads as 14:00:00.
    if (pos < s.size() && s[pos] == ':') {
        if (!digits(s, pos + 1, 2, d.minute)) {
            return std::nullopt;
        }
        pos += 3;
        if (pos < s.size() && s[pos] == ':') {
            if (!digits(s, pos + 1, 2, d.second)) {
                return std::nullopt;
            }
            pos += 3;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                // Only the first six fraction digits count and any further digits are skipped:
                // ".5" gives 500000 µs, ".1234567" gives 123456.
                int scale = 100000;
                size_t n = 0;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    if (n < 6) {
                        d.microsecond += (s[pos] - '0') * scale;
                        scale /= 10;
                    }
                    ++pos;
                    ++n;
                }
                if (n == 0) {
                    return std::nullopt;
                }
            }
        }
    }
    // The range is checked after all the optional parts, so a leap second of 60 is refused.
    if (d.hour > 23 || d.minute > 59 || d.second > 59) {
        return std::nullopt;
    }
    if (pos == s.size()) {
        return d;
    }
    // A zone: convert the instant to local time.
    int offsetMinutes = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        int hh = 0;
        int mm = 0;
        if (!digits(s, pos + 1, 2, hh)) {
            return std::nullopt;
        }
        pos += 3;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
        }
        if (pos < s.size()) {
            if (!digits(s, pos, 2, mm)) {
                return std::nullopt;
            }
            pos += 2;
        }
        offsetMinutes = sign * (hh * 60 + mm);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) {
        return std::nullopt;
    }
    const long long days = daysFromCivil(d.year, d.month, d.day);
    // The fields are read as UTC and the offset is then taken off: 10:00+02:00 becomes 08:00 UTC
    // before toLocal turns it into local time.
    const long long secs = days * 86400 + d.hour * 3600 + d.minute * 60 + d.second - offsetMinutes * 60LL;
    return toLocal(TimePoint{std::chrono::seconds{secs}} + std::chrono::microseconds{d.microsecond});
}

std::string formatIsoDate(const DateTime& d) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string formatCompactDate(const DateTime& d) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
    return buf;
}

std::string formatShortDate(const DateTime& d) {
    char buf[24];
    // The year has no minimum width here, unlike the ISO forms, which pad it to four digits.
    std::snprintf(buf, sizeof buf, "%02d/%02d/%d", d.day, d.month, d.year);
    return buf;
}

std::string formatShortDateTime(const DateTime& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%d %02d:%02d", d.day, d.month, d.year, d.hour, d.minute);
    return buf;
}

} // namespace tallymed
