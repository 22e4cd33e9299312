#pragma once

#include <string>

namespace tallymed {

// "GHS" and the amount with exactly two decimals; the currency word is fixed.
std::string formatMoney(double amount);
// The amount with exactly two decimals, no currency ("1234.50").
std::string formatAmount(double amount);

// Whether `amount` reaches `due` to the pesewa. Prices are summed in binary floating point, so
// three items at 0.10 come to 0.30000000000000004: the cashier is shown, and is handed, 0.30, and
// must not be refused over a difference no coin can pay. Both sides are taken in whole pesewas.
bool coversAmount(double amount, double due);

} // namespace tallymed
