/*
 * Pins the text forms and calendar arithmetic that the store and the screens depend on: ids,
 * stored timestamps and their parsing, display dates and money, day counts, whether a payment
 * covers an amount, text trimming and case, and receipt prefixes. Each test checks fixed inputs,
 * often from a table of cases, against exact expected strings or numbers, and no database is
 * opened. Loops print the failing input next to each expectation, so a broken case names itself.
 */
#include "core/db/app_database.h"
#include "core/util/dates.h"
#include "core/util/ids.h"
#include "core/util/money.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

using namespace tallymed;

// Ids are the microsecond count written in base 36, digits 0–9 then a–z: 35 is "z" and 36 rolls
// over to "10", and one more microsecond changes only the last digit.
TEST(Ids, Base36MicrosecondsWithoutLeadingZeros) {
    EXPECT_EQ(makeId(std::int64_t{1'700'000'000'000'000}), "gqll7vatq8");
    EXPECT_EQ(makeId(std::int64_t{0}), "0");
    EXPECT_EQ(makeId(std::int64_t{35}), "z");
    EXPECT_EQ(makeId(std::int64_t{36}), "10");
    EXPECT_EQ(makeId(TimePoint{std::chrono::microseconds{1'700'000'000'000'001}}), "gqll7vatq9");
}

// The fraction has three digits when the microseconds are whole milliseconds (120000 gives .120)
// and six digits otherwise (120005 gives .120005); years are padded to four digits.
TEST(Timestamps, MillisecondsAlwaysMicrosecondsOnlyWhenSet) {
    EXPECT_EQ(formatTimestamp(DateTime{2025, 3, 5, 9, 7, 0, 0}), "2025-03-05T09:07:00.000");
    EXPECT_EQ(formatTimestamp(DateTime{2025, 3, 5, 9, 7, 1, 120000}), "2025-03-05T09:07:01.120");
    EXPECT_EQ(formatTimestamp(DateTime{2025, 3, 5, 9, 7, 1, 120005}), "2025-03-05T09:07:01.120005");
    EXPECT_EQ(formatTimestamp(DateTime{999, 1, 2, 3, 4, 5, 1}), "0999-01-02T03:04:05.000001");
    // Text order is time order, so the store can compare timestamps as text.
    EXPECT_LT(formatTimestamp(DateTime{2025, 3, 5, 9, 7, 1, 999000}), formatTimestamp(DateTime{2025, 3, 5, 9, 7, 2}));
}

TEST(Timestamps, ParseRoundTripsAndRejectsGarbage) {
    const DateTime t{2025, 3, 5, 9, 7, 1, 120005};
    EXPECT_EQ(parseTimestamp(formatTimestamp(t)), t);
    EXPECT_EQ(parseTimestamp("2025-03-05"), (DateTime{2025, 3, 5}));
    EXPECT_EQ(parseTimestamp("2025-03-05 09:07"), (DateTime{2025, 3, 5, 9, 7}));
    // Tests run in Africa/Accra (UTC+0): a zone is converted to local time.
    EXPECT_EQ(parseTimestamp("2025-03-05T10:07:00+01:00"), (DateTime{2025, 3, 5, 9, 7}));
    EXPECT_EQ(parseTimestamp("2025-03-05T09:07:00Z"), (DateTime{2025, 3, 5, 9, 7}));
    // Refused inputs include month 13, 29 February in a year that is not a leap year, hour 25, a
    // trailing dot or sign, and an unknown separator; 2024-02-29 stays valid because 2024 is a
    // leap year.
    for (const char* bad : {"", "yesterday", "2025-13-01", "2025-02-29", "2025-03-05T25:00", "2025-03-05T09:07:00.",
                            "2025-03-05X09", "2025-03-05T09:07:00+"}) {
        EXPECT_EQ(parseTimestamp(bad), std::nullopt) << bad;
    }
    EXPECT_TRUE(parseTimestamp("2024-02-29"));
}

TEST(DisplayFormats, DatesAndMoney) {
    const DateTime d{2025, 3, 5, 9, 7};
    EXPECT_EQ(formatShortDate(d), "05/03/2025");
    EXPECT_EQ(formatShortDateTime(d), "05/03/2025 09:07");
    EXPECT_EQ(formatIsoDate(d), "2025-03-05");
    EXPECT_EQ(formatCompactDate(d), "20250305");
    // ISO and compact dates pad the year to four digits, while the short date prints it without
    // padding, so year 33 shows as 33.
    EXPECT_EQ(formatIsoDate(DateTime{33, 1, 1}), "0033-01-01");
    EXPECT_EQ(formatShortDate(DateTime{33, 1, 1}), "01/01/33");

    // Money is rounded to two decimals after a GHS prefix: 0.005 shows as 0.01, and -0.001 rounds
    // to 0.00 with no minus sign.
    const std::pair<double, const char*> money[] = {
        {5, "GHS 5.00"},       {-3, "GHS -3.00"},  {1250.5, "GHS 1250.50"}, {0.005, "GHS 0.01"},
        {1234567.891, "GHS 1234567.89"}, {-0.001, "GHS 0.00"}, {0, "GHS 0.00"},
    };
    for (const auto& [amount, expected] : money) {
        EXPECT_EQ(formatMoney(amount), expected) << amount;
    }
}

TEST(DateArithmetic, DaysAcrossMonthsAndLeapYears) {
    EXPECT_EQ(addDays(DateTime{2024, 2, 28}, 1), (DateTime{2024, 2, 29}));
    EXPECT_EQ(addDays(DateTime{2025, 2, 28}, 1), (DateTime{2025, 3, 1}));
    EXPECT_EQ(addDays(DateTime{2025, 1, 1}, -1), (DateTime{2024, 12, 31}));
    // Only calendar dates count: from 5 March at 23:59 to 3 June is 26 + 30 + 31 + 3 = 90 days.
    EXPECT_EQ(daysBetween(DateTime{2025, 3, 5, 23, 59}, DateTime{2025, 6, 3}), 90);
    EXPECT_EQ(toLocal(fromLocal(DateTime{2025, 3, 5, 9, 7, 1, 5})), (DateTime{2025, 3, 5, 9, 7, 1, 5}));
}

TEST(DateArithmetic, DaysLeftCountCalendarDaysFromToday) {
    struct Case {
        DateTime date;
        int days;
    } cases[] = {
        {{2025, 3, 5}, 0},           // the date itself
        {{2025, 3, 6}, 1},           // tomorrow, however few hours remain
        {{2025, 3, 7}, 2},           //
        {{2025, 3, 4}, -1},          // yesterday
        {{2025, 4, 4}, 30},          // the last day of "within 30 days"
        {{2025, 6, 3}, 90},          // the last day of the 90-day window
        {{2025, 3, 5, 18, 0, 0}, 0}, // only the date counts
    };
    // Early and late in the day give the same answer.
    for (const DateTime& at :
         {DateTime{2025, 3, 5, 0, 0, 1}, DateTime{2025, 3, 5, 9, 7, 0}, DateTime{2025, 3, 5, 23, 59}}) {
        // Each date is checked from three times of day, so an answer that depended on the hour
        // would fail for at least one of them.
        for (const Case& c : cases) {
            // For example, 4 April is 26 days left in March plus 4, so 30 days after 5 March, the
            // edge of the 30-day window.
            EXPECT_EQ(daysLeftUntil(c.date, fromLocal(at)), c.days)
                << formatTimestamp(c.date) << " at " << formatTimestamp(at);
        }
    }
}

TEST(Money, AmountsCoverToThePesewa) {
    const double threeTimesTen = 0.10 + 0.10 + 0.10; // 0.30000000000000004
    // From the cases, an amount covers what is due unless it is short by half a pesewa or more:
    // 10.00 covers 10.004 but not 10.006, and 0.30 covers the float sum of three 0.10s.
    struct Case {
        double amount, due;
        bool covers;
    } cases[] = {
        {0.30, threeTimesTen, true},
        {0.29, threeTimesTen, false},
        {10.00, 10.004, true},
        {10.00, 10.006, false},
        {0.0, 0.0, true},
        {1250.5, 1250.49, true},
        // Far beyond any sale: no overflow, the larger amount still wins either way round.
        {12.5, 1e17, false},
        {1e17, 12.5, true},
        {1e17, 1e17, true},
        {1e17, 2e17, false},
        {-1e17, 0.0, false},
        {0.0, -1e17, true},
        {1.7e308, 1e308, true},
        {1e308, 1.7e308, false},
        {99999999999.99, 1e11, false},
        {1e11, 99999999999.99, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(coversAmount(c.amount, c.due), c.covers) << c.amount << " for " << c.due;
    }
}

TEST(Text, TrimCaseAndBlanks) {
    EXPECT_EQ(trim("  word \t\n"), "word");
    // Trimming also strips Unicode spaces such as the no-break space and the em space, and the
    // case functions map accented letters as well.
    EXPECT_EQ(trim("\u00A0Paracétamol\u2003"), "Paracétamol");
    EXPECT_EQ(toLower("PARACÉTAMOL"), "paracétamol");
    EXPECT_EQ(toUpper("hl-01 é"), "HL-01 É");
    EXPECT_EQ(blankToNull(std::string_view("   ")), std::nullopt);
    EXPECT_EQ(blankToNull(std::string_view("  word  ")), std::optional<std::string>("word"));
    EXPECT_EQ(blankToNull(std::optional<std::string>{}), std::nullopt);
    // Counts code points, not bytes: each é takes two bytes in UTF-8 but counts once, so "é é"
    // gives 3.
    EXPECT_EQ(codePointCount("é é"), 3u);
}

TEST(ReceiptPrefix, FromOverrideOrInitials) {
    struct Case {
        const char* name;
        std::optional<std::string> override;
        const char* expected;
    };
    // A prefix has at most eight characters. An override keeps only its letters and digits,
    // uppercased, and one that is blank or only symbols falls back to the initials. Initials take
    // the first character of each word, punctuation included, so "(Central) Chemist" gives "(C".
    // With neither an override nor a name, the prefix is TMD.
    const Case cases[] = {
        {"Harbor Lane Pharmacy", std::nullopt, "HLP"},
        {"Harbor Lane Pharmacy", "hl-01 ", "HL01"},
        {"   a   b  c  ", std::nullopt, "ABC"},
        {"one two three four five six seven eight nine ten eleven", std::nullopt, "OTTFFSSE"},
        {"Harbor Lane Pharmacy", "Main Street Central", "MAINSTRE"},
        {"Harbor Lane Pharmacy", "--", "HLP"},
        {"Harbor Lane Pharmacy", "", "HLP"},
        {"", std::nullopt, "TMD"},
        {"   ", "  ", "TMD"},
        {"St. Mary's", std::nullopt, "SM"},
        {"(Central) Chemist", std::nullopt, "(C"},
        {"élan pharmacy", std::nullopt, "ÉP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(receiptPrefixForName(c.name, c.override), c.expected) << c.name << " / " << c.override.value_or("-");
    }
}
