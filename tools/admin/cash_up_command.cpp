// tallymed-admin cash-up FILE --day YYYY-MM-DD [--device T1] [--json]: one register's figures for
// a day as the "Close Day" window shows them (the frozen closing once the day is closed).
#include "command.h"

#include "core/db/app_database.h"
#include "core/util/dates.h"
#include "core/util/errors.h"
#include "core/util/money.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <ostream>

namespace tallymed::admin {

namespace {

// A strict calendar date: parseTimestamp alone would also take a date-time.
DateTime parseDay(const std::string& text) {
    // Only a text of exactly ten characters reaches parseTimestamp, and anything else fails as
    // nullopt. The round trip through formatIsoDate then turns away any ten-character text that
    // parses but does not print back as the same YYYY-MM-DD.
    const auto parsed = text.size() == 10 ? parseTimestamp(text) : std::nullopt;
    if (!parsed || formatIsoDate(*parsed) != text) {
        throw UsageError{"--day needs a date as YYYY-MM-DD, not \"" + text + "\""};
    }
    // dateOnly drops any time part, so loadCashUp receives the day itself and not a moment within
    // it.
    return parsed->dateOnly();
}

// A missing amount becomes JSON null instead of being left out, so every key is present in every
// report whether or not the drawer was counted.
nlohmann::ordered_json optionalAmount(const std::optional<double>& amount) {
    return amount ? nlohmann::ordered_json(*amount) : nlohmann::ordered_json(nullptr);
}

// ordered_json keeps keys in insertion order, so the JSON lists the fields in the order they are
// written below.
nlohmann::ordered_json toJson(const CashUpReport& r) {
    auto methods = nlohmann::ordered_json::array();
    for (const auto& m : r.methods) {
        // Only the per-method net is rounded here, to cents by scaling by 100: 3.14159 gives
        // round(314.159) = 314, then 3.14. The totals below are emitted exactly as loaded.
        methods.push_back({{"code", m.code},
                           {"name", m.name},
                           {"sales", m.sales},
                           {"sales_count", m.salesCount},
                           {"refunds", m.refunds},
                           {"refunds_count", m.refundsCount},
                           {"net", std::round(m.net() * 100) / 100}});
    }
    return {{"device", r.deviceCode},
            {"day", formatIsoDate(r.day)},
            {"closed", r.closed},
            {"sales_count", r.salesCount},
            {"refunds_count", r.refundsCount},
            {"sales_total", r.salesTotal},
            {"refunds_total", r.refundsTotal},
            {"net_total", r.netTotal},
            {"methods", methods},
            {"opening_float", optionalAmount(r.openingFloat)},
            {"cash_sales", r.cashSales},
            {"cash_refunds", r.cashRefunds},
            {"expected_cash", r.expectedCash},
            {"counted_cash", optionalAmount(r.countedCash)},
            {"over_short", optionalAmount(r.overShort)},
            {"closed_by", r.closedBy ? nlohmann::ordered_json(*r.closedBy) : nlohmann::ordered_json(nullptr)},
            {"closed_at",
             r.closedAt ? nlohmann::ordered_json(formatTimestamp(*r.closedAt)) : nlohmann::ordered_json(nullptr)}};
}

// The header names a Z report once the day is closed and an X report while it is still open,
// following r.closed.
void printText(const CashUpReport& r, std::ostream& out) {
    out << (r.closed ? "Z report" : "X report") << " for register " << r.deviceCode << ", " << formatIsoDate(r.day)
        << (r.closed ? " (closed)" : " (open)") << "\n";
    out << "Sales: " << r.salesCount << ", refunds: " << r.refundsCount << "\n";
    for (const auto& m : r.methods) {
        out << "  " << m.name << ": sales " << formatMoney(m.sales) << ", refunds " << formatMoney(m.refunds)
            << ", net " << formatMoney(m.net()) << "\n";
    }
    out << "Net sales: " << formatMoney(r.netTotal) << "\n";
    out << "Opening float: " << (r.openingFloat ? formatMoney(*r.openingFloat) : std::string("not entered")) << "\n";
    out << "Expected cash: " << formatMoney(r.expectedCash) << "\n";
    // The counted line appears only when both the count and the over/short figure are known. A
    // negative figure prints as "short" with its absolute value, so -2.5 shows as short 2.50 in
    // formatMoney's style, and zero prints as "over".
    if (r.countedCash && r.overShort) {
        out << "Counted cash: " << formatMoney(*r.countedCash) << " (" << (*r.overShort < 0 ? "short " : "over ")
            << formatMoney(std::fabs(*r.overShort)) << ")\n";
    }
    // For a closed day a missing closer prints as "(unknown)", and the time is appended only when
    // it was recorded.
    if (r.closed) {
        out << "Closed by " << r.closedBy.value_or("(unknown)");
        if (r.closedAt) {
            out << " at " << formatShortDateTime(*r.closedAt);
        }
        out << "\n";
    }
}

// After the options are taken, what remains of args must be exactly one FILE; any extra or unknown
// argument is a usage error.
int runCashUp(std::vector<std::string> args, std::istream&, std::ostream& out) {
    std::string dayText;
    if (!takeOption(args, "--day", dayText)) {
        throw UsageError{"--day YYYY-MM-DD is required"};
    }
    const DateTime day = parseDay(dayText);
    // The register defaults to T1 when --device is absent. A value that is empty or only spaces
    // and tabs is refused, because find_first_not_of returns npos for it.
    std::string device = "T1";
    if (takeOption(args, "--device", device) && device.find_first_not_of(" \t") == std::string::npos) {
        throw UsageError{"--device needs a register code"};
    }
    const bool json = takeFlag(args, "--json");
    if (args.size() != 1) {
        throw UsageError{"expected exactly one FILE"};
    }
    // Read-only: figures are looked at, never written.
    const auto db = AppDatabase::forFile(std::filesystem::absolute(args[0]), AppDatabase::OpenMode::read);
    // The pharmacy must be loaded first: its id, together with the register code and the day,
    // selects the figures loadCashUp returns.
    db->initialize();
    const auto pharmacy = db->loadPharmacy();
    if (!pharmacy) {
        throw StateError("No pharmacy is set up in this database.");
    }
    const CashUpReport report = db->loadCashUp(pharmacy->id, device, day);
    // --json prints the whole report as indented JSON, and the text form prints the same figures
    // as the window lays them out.
    if (json) {
        out << toJson(report).dump(2) << "\n";
    } else {
        printText(report, out);
    }
    return 0;
}

const Registration registration{
    Command{"cash-up", "cash-up FILE --day YYYY-MM-DD [--device T1] [--json]",
            "Shows one register's sales, refunds and cash drawer for a day, as Close Day does.",
            [](const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
                return runCashUp(args, in, out);
            }}};

} // namespace

} // namespace tallymed::admin
