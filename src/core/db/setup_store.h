#pragma once

#include "../models/entities.h"
#include "store_unit.h"

#include <optional>
#include <string>

namespace tallymed {

class PaymentMethodsStore;

// The workspace: the pharmacy record, first-run setup and the workstation's own settings
// (device code, walkthrough, cloud dirtiness). SQL in setup_sql.h.
class SetupStore : public StoreUnit {
public:
    SetupStore(StoreConnection& connection, PaymentMethodsStore& paymentMethods)
        : StoreUnit(connection), m_paymentMethods(paymentMethods) {}

    // Returns the administrator's id; see AppDatabase::completeSetup.
    std::string completeSetup(const AdminSetupInput& admin, const std::string& deviceCode,
                              const PharmacySetupInput& pharmacy);
    void updatePharmacySettings(const PharmacySettingsInput& input, const std::string& pharmacyId);
    void saveLocalDeviceCode(const std::string& deviceCode);
    std::optional<Pharmacy> loadPharmacy();
    bool isSetupComplete();
    bool isWalkthroughComplete();
    void setWalkthroughCompleted(bool completed);
    void markCloudDirty();

private:
    PaymentMethodsStore& m_paymentMethods;
};

// The receipt prefix for a pharmacy name: the override's letters and digits upper-cased, or
// else the initials of the name's words; "TMD" when nothing remains; at most 8 characters.
std::string receiptPrefixForName(const std::string& name, const std::optional<std::string>& override = std::nullopt);

// The workstation's device code: the text trimmed, "T1" when blank.
std::string deviceCodeOrDefault(const std::string& code);

} // namespace tallymed
