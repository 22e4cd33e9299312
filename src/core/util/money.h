#pragma once

#include <string>

namespace tallymed {

// "GHS" and the amount with exactly two decimals; the currency word is fixed.
std::string formatMoney(double amount);
// The amount with exactly two decimals, no currency ("1234.50").
std::string formatAmount(double amount);

} // namespace tallymed
