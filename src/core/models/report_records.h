#pragma once

#include "../util/dates.h"

#include <cstdint>

namespace tallymed {

// One day of the dashboard's sales chart: the completed sales of a local calendar day.
struct DailySalesTotal {
    DateTime day; // midnight of the day
    double total = 0.0;
    std::int64_t salesCount = 0;
    bool operator==(const DailySalesTotal&) const = default;
};

} // namespace tallymed
