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

bool coversAmount(double amount, double due) { return std::llround(amount * 100.0) >= std::llround(due * 100.0); }

} // namespace tallymed
