#pragma once

#include "../models/cash_up_records.h"
#include "../models/entities.h"
#include "store_unit.h"

#include <string>
#include <string_view>

namespace tallymed {

// The day's cash-up of one register: the X figures while the day is open, the closing that
// freezes them. SQL in cash_up_sql.h. The contracts are on the AppDatabase members of the same
// names.
class CashUpStore : public StoreUnit {
public:
    explicit CashUpStore(StoreConnection& connection) : StoreUnit(connection) {}

    CashUpReport loadCashUp(const std::string& pharmacyId, const std::string& deviceCode, const DateTime& day);
    void recordOpeningFloat(const AppUser& user, const std::string& deviceCode, const DateTime& day, double amount,
                            const std::string& pharmacyId);
    CashUpReport closeDay(const AppUser& user, const std::string& deviceCode, const CloseDayInput& input,
                          const std::string& pharmacyId);

    // The register a receipt number was issued on ("{prefix}-{device}-{YYYYMMDD}-{sequence}");
    // empty when the number does not have that form.
    static std::string registerOfReceipt(std::string_view receiptNumber);

private:
    // The figures as the stored rows give them now, ignoring any closing.
    CashUpReport liveFigures(const std::string& pharmacyId, const std::string& device, const DateTime& day);
    void requireOpenDay(const std::string& pharmacyId, const std::string& device, const DateTime& day);
};

} // namespace tallymed
