#include "money.h"

#include <cmath>
#include <cstdio>

namespace tallymed {

std::string formatAmount(double amount) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", amount);
    std::string s(buf);
    // A tiny negative amount rounds to zero; it must not read as "-0.00".
    if (s == "-0.00") {
        s = "0.00";
    }
    return s;
}

std::string formatMoney(double amount) { return "GHS " + formatAmount(amount); }

bool coversAmount(double amount, double due) {
    // Beyond a hundred billion cedis a double no longer holds every pesewa, so there is nothing to
    // round away; rounding such amounts to integers would also overflow (1e17 pesewas passed as
    // covered by anything before).
    constexpr double wholePesewaLimit = 1e11;
    if (std::fabs(amount) >= wholePesewaLimit || std::fabs(due) >= wholePesewaLimit) {
        return amount >= due;
    }
    return std::round(amount * 100.0) >= std::round(due * 100.0);
}

} // namespace tallymed
