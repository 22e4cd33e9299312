#include "money.h"

#include <charconv>
#include <cmath>

namespace tallymed {

std::string formatAmount(double amount) {
    // to_chars, not printf: printf follows the process locale, which a Qt program takes from the
    // system, and would write "1234,50" on a receipt or into a CSV whose fields are comma-separated.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, amount, std::chars_format::fixed, 2);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::string("0.00");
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
