#pragma once

#include "../models/entities.h"
#include "store_unit.h"

#include <string>
#include <vector>

namespace tallymed {

// The payment methods the register offers, seeded with the six built-in ones. SQL in
// payment_methods_sql.h.
class PaymentMethodsStore : public StoreUnit {
public:
    using StoreUnit::StoreUnit;

    // The pharmacy's methods by sort order, then name; a built-in method missing from the file
    // (an older file) is added first.
    std::vector<PaymentMethodOption> listPaymentMethods(const std::string& pharmacyId);
    void updatePaymentMethods(const std::string& actorId, const std::string& pharmacyId,
                              const std::vector<PaymentMethodUpdate>& updates);
    // Adds the built-in methods the pharmacy lacks, inside the caller's transaction.
    void seedPaymentMethods(const std::string& pharmacyId);
    void ensurePaymentMethods(const std::string& pharmacyId);
};

} // namespace tallymed
