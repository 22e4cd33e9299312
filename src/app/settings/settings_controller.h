#pragma once

#include "app/common/controller_context.h"

#include "core/models/entities.h"

#include <string>
#include <vector>

namespace tallymed {

// Users and settings: workspace setup, the pharmacy profile, the getting-started walkthrough,
// staff accounts and payment methods, and the two lists behind them (users, payment methods).
class SettingsController {
public:
    explicit SettingsController(ControllerContext context) : m_ctx(context) {}

    // ---- Operations (guards documented on AppState) ----
    void completeSetup(const AdminSetupInput& admin, const std::string& deviceCode, const PharmacySetupInput& pharmacy);
    void updateSettings(const PharmacySettingsInput& input);
    void finishWalkthrough();
    void reopenWalkthrough();
    void createUser(const UserInput& input);
    void updateUser(const std::string& userId, const UserInput& input);
    void updatePaymentMethods(const std::vector<PaymentMethodUpdate>& updates);

    // ---- Lists ----
    const std::vector<AppUser>& users() const { return m_users; }
    const std::vector<PaymentMethodOption>& paymentMethods() const { return m_paymentMethods; }
    std::vector<PaymentMethodOption> availablePaymentMethods() const;

    // Users, then payment methods.
    void load(const std::string& pharmacyId);
    void clear();

private:
    ControllerContext m_ctx;
    std::vector<AppUser> m_users;
    std::vector<PaymentMethodOption> m_paymentMethods;
};

} // namespace tallymed
