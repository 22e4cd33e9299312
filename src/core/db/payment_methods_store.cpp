/*
 * Keeps each pharmacy's list of payment methods. A fixed table of six built-in methods is inserted
 * with insert-if-absent SQL, so seeding can run again without touching existing settings, and
 * listing seeds first so the built-ins are present before the read. Updates rewrite each given
 * method's flags and order in one transaction together with an audit event, so the changes and
 * their audit row land together or not at all.
 */
#include "payment_methods_store.h"

#include "../util/dates.h"
#include "payment_methods_sql.h"

namespace tallymed {

namespace {

struct SeedMethod {
    const char* code;
    const char* displayName;
    std::int64_t sortOrder;
    const char* assetPath;
    std::uint32_t brandColor;
};

// Sort orders step by ten; a null asset path is bound as SQL NULL, and the ARGB colour is widened
// to a 64-bit integer for binding.
constexpr SeedMethod seedMethods[] = {
    {"cash", "Cash", 10, nullptr, 0xFF1E2A6Bu},
    {"mtn_momo", "MTN MoMo", 20, "assets/payment_methods/mtn_momo.png", 0xFFFFCC00u},
    {"telecel_cash", "Telecel Cash", 30, "assets/payment_methods/telecel_cash.png", 0xFFE60000u},
    {"at_money", "AT Money", 40, "assets/payment_methods/at_money.png", 0xFFED1C24u},
    {"card", "Card", 50, nullptr, 0xFF0F766Eu},
    {"bank_transfer", "Bank Transfer", 60, nullptr, 0xFF475569u},
};

} // namespace

void PaymentMethodsStore::seedPaymentMethods(const std::string& pharmacyId) {
    // One timestamp for every seeded row, used as both created_at and updated_at.
    const std::string ts = nowTimestamp();
    for (const auto& m : seedMethods) {
        execute(payment_methods_sql::seedMethod,
                {std::string(m.code), pharmacyId, std::string(m.displayName), m.sortOrder,
                 m.assetPath ? SqlValue{std::string(m.assetPath)} : SqlValue{}, static_cast<std::int64_t>(m.brandColor),
                 ts, ts});
    }
}

void PaymentMethodsStore::ensurePaymentMethods(const std::string& pharmacyId) {
    transaction([&] { seedPaymentMethods(pharmacyId); });
}

std::vector<PaymentMethodOption> PaymentMethodsStore::listPaymentMethods(const std::string& pharmacyId) {
    ensurePaymentMethods(pharmacyId);
    std::vector<PaymentMethodOption> methods;
    for (const auto& row : query(payment_methods_sql::listMethods, {pharmacyId})) {
        methods.push_back(PaymentMethodOption::fromMap(row));
    }
    return methods;
}

void PaymentMethodsStore::updatePaymentMethods(const std::string& actorId, const std::string& pharmacyId,
                                               const std::vector<PaymentMethodUpdate>& updates) {
    database();
    // The same instant stamps every updated row (through ts) and the audit event.
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    transaction([&] {
        for (const auto& u : updates) {
            execute(payment_methods_sql::updateMethod,
                    {std::int64_t{u.enabled ? 1 : 0}, std::int64_t{u.requiresReference ? 1 : 0}, u.sortOrder, ts,
                     pharmacyId, u.code});
        }
        insertAuditEvent(actorId, "Updated payment method settings", "payment_methods.update", t, pharmacyId);
    });
}

} // namespace tallymed
