#pragma once

#include "../util/dates.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// One payment method's day on one register: what its sales took and its refunds paid back.
struct CashUpMethodFigures {
    std::string code;
    std::string name;
    double sales = 0;
    std::int64_t salesCount = 0;
    double refunds = 0;
    std::int64_t refundsCount = 0;

    double net() const { return sales - refunds; }
    bool operator==(const CashUpMethodFigures&) const = default;
};

// The day's figures of one register (its device code): an X report while the day is open, the
// frozen Z figures once it is closed.
struct CashUpReport {
    std::string deviceCode;
    DateTime day;                             // midnight of the local day
    std::vector<CashUpMethodFigures> methods; // cash first, then the pharmacy's method order
    std::int64_t salesCount = 0;
    std::int64_t refundsCount = 0;
    double salesTotal = 0;
    double refundsTotal = 0;
    double netTotal = 0;

    std::optional<double> openingFloat;
    double cashSales = 0;
    double cashRefunds = 0;
    // The float (0 while none is entered) plus cash sales minus cash refunds.
    double expectedCash = 0;

    bool closed = false;
    std::optional<double> countedCash;
    std::optional<double> overShort;     // counted minus expected: negative when the drawer is short
    std::optional<std::string> closedBy; // the closing user's name
    std::optional<DateTime> closedAt;

    bool operator==(const CashUpReport&) const = default;
};

// What the cashier enters to close the day. The float may have been entered earlier that day.
struct CloseDayInput {
    DateTime day;
    double countedCash = 0;
    std::optional<double> openingFloat;
};

} // namespace tallymed
