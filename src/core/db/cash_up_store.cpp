/*
 * Builds a register's daily cash-up and freezes it when the day is closed. liveFigures reads the
 * day's completed sales, kept to this register by their receipt number, and the register's
 * refunds, groups them by payment method in the pharmacy's own method order, and adds the latest
 * opening float to get the cash expected in the drawer. loadCashUp returns the stored figures once
 * a closing exists and the live ones before that. recordOpeningFloat and closeDay write inside a
 * transaction that first checks, through requireOpenDay, that the day is neither closed nor in the
 * future.
 */
#include "cash_up_store.h"

#include "../models/row_reader.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/money.h"
#include "../util/text.h"
#include "cash_up_sql.h"
#include "setup_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tallymed {

namespace {

using Json = nlohmann::ordered_json;

// Start and end are formatted timestamps, compared as strings in SQL: the start is inclusive and
// the end exclusive, matching the ">= ? AND < ?" of the window queries.
struct DayWindow {
    std::string start;
    std::string end;
};

// The window runs from local midnight of the day for 86400 seconds.
DayWindow dayWindow(const DateTime& localDay) {
    const TimePoint midnight = fromLocal(localDay.dateOnly());
    return DayWindow{formatTimestamp(midnight), formatTimestamp(midnight + std::chrono::seconds{86400})};
}

// Rounds to two decimals: 3.456 becomes round(345.6) = 346, then 3.46.
double toPesewas(double amount) {
    return std::round(amount * 100.0) / 100.0;
}

// Older rows may lack a method code; their display name stands in for it.
std::string methodKey(const Row& row) {
    // A code is trimmed before use. Without one, the name " Cash " gives the key "cash", so old
    // rows land with the seeded method of that code.
    const auto code = read::optionalText(row, "payment_method_code");
    if (code && !isBlank(*code)) {
        return trim(*code);
    }
    return toLower(trim(read::requiredText(row, "payment_method")));
}

// Zero is accepted; NaN, infinities and negative amounts are refused.
void requireAmount(double amount, const char* what) {
    if (!std::isfinite(amount) || amount < 0) {
        throw StateError(std::string(what) + " must be 0 or more.");
    }
}

// The keys written here are the ones readFrozenFigures requires, so a change to one must be made
// to the other.
Json toJson(const CashUpReport& r) {
    Json methods = Json::array();
    for (const auto& m : r.methods) {
        methods.push_back(Json{{"code", m.code},
                               {"name", m.name},
                               {"sales", m.sales},
                               {"sales_count", m.salesCount},
                               {"refunds", m.refunds},
                               {"refunds_count", m.refundsCount}});
    }
    return Json{{"methods", methods},          {"sales_count", r.salesCount},     {"refunds_count", r.refundsCount},
                {"sales_total", r.salesTotal}, {"refunds_total", r.refundsTotal}, {"net_total", r.netTotal},
                {"cash_sales", r.cashSales},   {"cash_refunds", r.cashRefunds}};
}

// The frozen figures of a closing. A closing written by another workstation is outside input:
// every field is type-checked, and a broken one is refused rather than shown as zero.
void readFrozenFigures(const std::string& text, CashUpReport& r) {
    // A missing key or a value of the wrong type throws a json exception, which is turned into a
    // StateError rather than leaving part of the report filled.
    try {
        const Json j = Json::parse(text);
        r.methods.clear();
        for (const auto& m : j.at("methods")) {
            r.methods.push_back(
                CashUpMethodFigures{m.at("code").get<std::string>(), m.at("name").get<std::string>(),
                                    m.at("sales").get<double>(), m.at("sales_count").get<std::int64_t>(),
                                    m.at("refunds").get<double>(), m.at("refunds_count").get<std::int64_t>()});
        }
        r.salesCount = j.at("sales_count").get<std::int64_t>();
        r.refundsCount = j.at("refunds_count").get<std::int64_t>();
        r.salesTotal = j.at("sales_total").get<double>();
        r.refundsTotal = j.at("refunds_total").get<double>();
        r.netTotal = j.at("net_total").get<double>();
        r.cashSales = j.at("cash_sales").get<double>();
        r.cashRefunds = j.at("cash_refunds").get<double>();
    } catch (const nlohmann::json::exception&) {
        throw StateError("The stored closing of this day cannot be read.");
    }
}

} // namespace

// The register sits between the first dash and the dash that opens an eight-character block ending
// at the last dash. For "AB-T1-12345678-9": first = 2, last = 14, beforeDate = 5, 14 - 5 = 9,
// giving "T1". Any other shape returns an empty string.
std::string CashUpStore::registerOfReceipt(std::string_view receiptNumber) {
    const auto first = receiptNumber.find('-');
    const auto last = receiptNumber.rfind('-');
    if (first == std::string_view::npos || last == std::string_view::npos || last < 10) {
        return {};
    }
    const auto beforeDate = receiptNumber.rfind('-', last - 1);
    if (beforeDate == std::string_view::npos || beforeDate <= first || last - beforeDate != 9) {
        return {};
    }
    return std::string(receiptNumber.substr(first + 1, beforeDate - first - 1));
}

// Methods are seeded from payment_methods so they appear in its sort order; methods found only on
// sales or refunds are appended after them.
CashUpReport CashUpStore::liveFigures(const std::string& pharmacyId, const std::string& device, const DateTime& day) {
    const DayWindow window = dayWindow(day);
    CashUpReport report;
    report.deviceCode = device;
    report.day = day.dateOnly();

    for (const Row& row : query(cash_up_sql::methodOrder, {pharmacyId})) {
        report.methods.push_back(
            CashUpMethodFigures{read::requiredText(row, "code"), read::requiredText(row, "display_name")});
    }
    // The returned reference is used up before the next call, which may push_back and move the
    // elements.
    const auto figuresFor = [&](const Row& row) -> CashUpMethodFigures& {
        const std::string key = methodKey(row);
        const auto it = std::find_if(report.methods.begin(), report.methods.end(),
                                     [&](const CashUpMethodFigures& m) { return m.code == key; });
        if (it != report.methods.end()) {
            return *it;
        }
        report.methods.push_back(CashUpMethodFigures{key, read::requiredText(row, "payment_method")});
        return report.methods.back();
    };

    // The sales query is not filtered by register, so each row is kept only when its receipt names
    // this device.
    for (const Row& row : query(cash_up_sql::salesInWindow, {pharmacyId, window.start, window.end})) {
        if (registerOfReceipt(read::requiredText(row, "receipt_number")) != device) {
            continue;
        }
        CashUpMethodFigures& m = figuresFor(row);
        m.sales += read::real(row, "total");
        ++m.salesCount;
    }
    // Refunds carry a device code, so the query itself keeps them to this register.
    for (const Row& row : query(cash_up_sql::refundsInWindow, {pharmacyId, device, window.start, window.end})) {
        CashUpMethodFigures& m = figuresFor(row);
        m.refunds += read::real(row, "total");
        ++m.refundsCount;
    }

    // Cash always shows (the drawer is counted whatever was sold); other methods only when used.
    std::vector<CashUpMethodFigures> shown;
    // Each method is rounded before the totals are summed, and cash is moved to the front whatever
    // its sort order.
    for (auto& m : report.methods) {
        m.sales = toPesewas(m.sales);
        m.refunds = toPesewas(m.refunds);
        if (m.code == "cash") {
            shown.insert(shown.begin(), m);
        } else if (m.salesCount > 0 || m.refundsCount > 0) {
            shown.push_back(m);
        }
    }
    // When no payment method has the code "cash", an empty cash entry is added, so front() below
    // is always cash.
    if (shown.empty() || shown.front().code != "cash") {
        shown.insert(shown.begin(), CashUpMethodFigures{"cash", "Cash"});
    }
    report.methods = std::move(shown);
    for (const auto& m : report.methods) {
        report.salesCount += m.salesCount;
        report.refundsCount += m.refundsCount;
        report.salesTotal += m.sales;
        report.refundsTotal += m.refunds;
    }
    // The sum of rounded amounts can still drift in binary, so the totals are rounded again.
    report.salesTotal = toPesewas(report.salesTotal);
    report.refundsTotal = toPesewas(report.refundsTotal);
    report.netTotal = toPesewas(report.salesTotal - report.refundsTotal);
    report.cashSales = report.methods.front().sales;
    report.cashRefunds = report.methods.front().refunds;

    // With no float entered, openingFloat stays empty and expected cash is figured from zero.
    // Float 200, cash sales 350.5 and cash refunds 20 give 530.5.
    const auto floatRows = query(cash_up_sql::latestFloat, {pharmacyId, device, formatIsoDate(day)});
    if (!floatRows.empty()) {
        report.openingFloat = read::real(floatRows.front(), "amount");
    }
    report.expectedCash = toPesewas(report.openingFloat.value_or(0.0) + report.cashSales - report.cashRefunds);
    return report;
}

CashUpReport CashUpStore::loadCashUp(const std::string& pharmacyId, const std::string& deviceCode,
                                     const DateTime& day) {
    database();
    const std::string device = deviceCodeOrDefault(deviceCode);
    const auto closing = query(cash_up_sql::closingOfDay, {pharmacyId, device, formatIsoDate(day)});
    if (closing.empty()) {
        return liveFigures(pharmacyId, device, day);
    }
    // A closed day shows what was counted and signed for, whatever was written afterwards.
    const Row& row = closing.front();
    CashUpReport report;
    report.deviceCode = device;
    report.day = day.dateOnly();
    readFrozenFigures(read::requiredText(row, "figures_json"), report);
    report.openingFloat = read::real(row, "opening_float");
    report.expectedCash = read::real(row, "expected_cash");
    report.countedCash = read::real(row, "counted_cash");
    report.overShort = read::real(row, "over_short");
    report.closed = true;
    report.closedBy = read::optionalText(row, "closed_by_name");
    report.closedAt = read::timestamp(row, "closed_at");
    return report;
}

// A closing already written for this register's day, or a day after today's local date, is
// refused.
void CashUpStore::requireOpenDay(const std::string& pharmacyId, const std::string& device, const DateTime& day) {
    if (!query(cash_up_sql::closingOfDay, {pharmacyId, device, formatIsoDate(day)}).empty()) {
        throw StateError("This day is already closed on this register.");
    }
    if (day.dateOnly() > toLocal(now()).dateOnly()) {
        throw StateError("A day that has not begun cannot be closed.");
    }
}

void CashUpStore::recordOpeningFloat(const AppUser& user, const std::string& deviceCode, const DateTime& day,
                                     double amount, const std::string& pharmacyId) {
    requireAmount(amount, "Opening float");
    const std::string device = deviceCodeOrDefault(deviceCode);
    database();
    const TimePoint t = now();
    // The open-day check and the insert share one transaction, so no closing can be written
    // between them.
    transaction([&] {
        requireOpenDay(pharmacyId, device, day);
        execute(cash_up_sql::insertFloat,
                {makeId(t), pharmacyId, device, formatIsoDate(day), toPesewas(amount), user.id, formatTimestamp(t)});
        insertAuditEvent(user.id,
                         "Opening float " + formatMoney(amount) + " for " + formatIsoDate(day) + " on " + device,
                         "sales.openingFloat", t, pharmacyId);
    });
}

// Counted cash and any float are validated before anything is read or written.
CashUpReport CashUpStore::closeDay(const AppUser& user, const std::string& deviceCode, const CloseDayInput& input,
                                   const std::string& pharmacyId) {
    requireAmount(input.countedCash, "Counted cash");
    if (input.openingFloat) {
        requireAmount(*input.openingFloat, "Opening float");
    }
    const std::string device = deviceCodeOrDefault(deviceCode);
    database();
    const TimePoint t = now();
    transaction([&] {
        requireOpenDay(pharmacyId, device, input.day);
        // A float given with the closing is inserted first, so the liveFigures call in the same
        // transaction reads it as the latest.
        if (input.openingFloat) {
            execute(cash_up_sql::insertFloat, {makeId(t), pharmacyId, device, formatIsoDate(input.day),
                                               toPesewas(*input.openingFloat), user.id, formatTimestamp(t)});
        }
        const CashUpReport figures = liveFigures(pharmacyId, device, input.day);
        if (!figures.openingFloat) {
            throw StateError("Enter the opening float before closing the day.");
        }
        // Counted 525 against expected 530.5 gives an over/short of -5.5.
        const double counted = toPesewas(input.countedCash);
        const double overShort = toPesewas(counted - figures.expectedCash);
        // The closing's id is built from a time one microsecond after the float's, so the two ids
        // made in this call come from different times.
        execute(cash_up_sql::insertClosing,
                {makeId(t + std::chrono::microseconds{1}), pharmacyId, device, formatIsoDate(input.day),
                 *figures.openingFloat, figures.expectedCash, counted, overShort, figures.netTotal,
                 toJson(figures).dump(), user.id, formatTimestamp(t)});
        insertAuditEvent(user.id,
                         "Closed " + formatIsoDate(input.day) + " on " + device + ": expected " +
                             formatMoney(figures.expectedCash) + ", counted " + formatMoney(counted),
                         "sales.closeDay", t, pharmacyId);
    });
    // The day is read back through loadCashUp, so the caller gets the stored closing, with the
    // closer's name from the users join.
    return loadCashUp(pharmacyId, device, input.day);
}

} // namespace tallymed
