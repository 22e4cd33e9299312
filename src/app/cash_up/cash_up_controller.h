#pragma once

#include "app/common/controller_context.h"

#include "core/models/cash_up_records.h"

#include <optional>

namespace tallymed {

// The day's cash-up of this register (the session's device code): the X figures, the opening
// float and the closing.
class CashUpController {
public:
    explicit CashUpController(ControllerContext context) : m_ctx(context) {}

    // ---- Operations (guards documented on AppState) ----
    CashUpReport loadCashUp(std::optional<DateTime> day);
    void recordOpeningFloat(double amount);
    CashUpReport closeDay(double countedCash, std::optional<double> openingFloat);

private:
    DateTime today() const;

    ControllerContext m_ctx;
};

} // namespace tallymed
