/*
 * Creates and edits the single pharmacy record and the workstation settings stored beside it.
 * completeSetup checks every input before it opens a transaction. It then writes the pharmacy row,
 * its admin user, the first-run settings, the seeded payment methods and an audit event inside
 * that one transaction. The other writers also wrap their few writes in a transaction. Two free
 * helpers normalise values before they are stored: one builds the receipt prefix and one fills in
 * a blank device code.
 */
#include "setup_store.h"
#include "../models/receipt_prefix.h"

#include "../auth/permissions.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/text.h"
#include "payment_methods_store.h"
#include "setup_sql.h"
#include "users_store.h"

namespace tallymed {

namespace {

// Text that blankToNull treats as blank is stored as SQL NULL rather than as an empty string, so
// optional fields read back as absent.
SqlValue nullable(const std::string& text) {
    auto v = blankToNull(std::string_view(text));
    return v ? SqlValue{*v} : SqlValue{};
}

// The first field that fails throws, and callers run this before any transaction begins.
void checkPharmacyTexts(const std::string& name, const std::string& address, const std::string& phone,
                        const std::string& tin, const std::string& vatNumber, const std::string& licenseNumber,
                        const std::optional<std::string>& receiptPrefix) {
    requireStorableText(name, "Pharmacy name");
    requireStorableText(address, "Address");
    requireStorableText(phone, "Phone");
    requireStorableText(tin, "TIN");
    requireStorableText(vatNumber, "VAT number");
    requireStorableText(licenseNumber, "Pharmacy Council license");
    requireStorableText(receiptPrefix, "Receipt prefix");
}

} // namespace

std::string deviceCodeOrDefault(const std::string& code) {
    std::string trimmed = trim(code);
    return trimmed.empty() ? "T1" : trimmed;
}

// The override wins only if something survives the filter. For example, " a-b 9 " becomes "A-B 9"
// and keeps "AB9". An override of "--" keeps nothing and falls through to the name. The filter
// keeps only ASCII letters and digits, and substr cuts the result at 8 bytes.
std::string receiptPrefixForName(const std::string& name, const std::optional<std::string>& override) {
    if (override) {
        const std::string upper = toUpper(trim(*override));
        std::string kept;
        for (char c : upper) {
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                kept += c;
            }
        }
        if (!kept.empty()) {
            return kept.substr(0, 8);
        }
    }
    // Takes the first code point of each whitespace-separated word, so "Good Health Pharmacy"
    // gives "GHP". The final cut to 8 counts code points, unlike the byte-based substr above.
    std::string initials;
    for (const auto& part : splitWhitespace(name)) {
        const std::string trimmed = trim(part);
        if (!trimmed.empty()) {
            initials += toUpper(firstCodePoints(trimmed, 1));
        }
    }
    if (initials.empty()) {
        return "TMD";
    }
    return firstCodePoints(initials, 8);
}

std::string SetupStore::completeSetup(const AdminSetupInput& admin, const std::string& deviceCode,
                                      const PharmacySetupInput& pharmacy) {
    database();
    // The length is counted in code points. This check and the text checks run before hashing and
    // before the transaction, so a rejected input writes nothing.
    if (codePointCount(admin.password) < UsersStore::minimumPasswordLength) {
        throw StateError(UsersStore::passwordTooShort);
    }
    requireStorableText(admin.name, "Full name");
    requireStorableText(admin.username, "Username");
    requireStorableText(deviceCode, "Device code");
    checkPharmacyTexts(pharmacy.name, pharmacy.address, pharmacy.phone, pharmacy.tin, pharmacy.vatNumber,
                       pharmacy.licenseNumber, pharmacy.receiptPrefix);
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    // Both ids come from the same clock reading. The admin's is built from a time one microsecond
    // later, so the two calls to makeId get different times.
    const std::string pharmacyId = makeId(t);
    const std::string adminId = makeId(t + std::chrono::microseconds{1});
    const std::string prefix = receiptPrefixForName(pharmacy.name, pharmacy.receiptPrefix);
    const PasswordHash hash = UsersStore::hashPassword(admin.password);
    const std::string permissions = permissionsToJson(UserRolePreset::permissionsFor("admin"));
    // The six writes share one transaction. If payment-method seeding or the audit insert throws,
    // setup_completed is written in the same transaction as the pharmacy and admin rows and does
    // not stand apart from them.
    transaction([&] {
        execute(setup_sql::insertPharmacy,
                {pharmacyId, trim(pharmacy.name), nullable(pharmacy.address), nullable(pharmacy.phone),
                 nullable(pharmacy.tin), nullable(pharmacy.vatNumber), nullable(pharmacy.licenseNumber), prefix, ts,
                 ts});
        execute(setup_sql::insertAdmin, {adminId, pharmacyId, trim(admin.name), trim(admin.username), hash.passwordHash,
                                         hash.passwordSalt, permissions, ts, ts, ts});
        setSetting("setup_completed", "true");
        setSetting("walkthrough_completed", "false");
        // A blank device code is stored as "T1". The currency is fixed to GHS at setup.
        setSetting("device_code", deviceCodeOrDefault(deviceCode));
        setSetting("currency", "GHS");
        m_paymentMethods.seedPaymentMethods(pharmacyId);
        insertAuditEvent(adminId, "Initial local admin created", "setup.completed", t, pharmacyId);
    });
    return adminId;
}

void SetupStore::updatePharmacySettings(const PharmacySettingsInput& input, const std::string& pharmacyId) {
    database();
    checkPharmacyTexts(input.name, input.address, input.phone, input.tin, input.vatNumber, input.licenseNumber,
                       input.receiptPrefix);
    requireStorableText(input.deviceCode, "Device code");
    const std::string ts = nowTimestamp();
    transaction([&] {
        // The prefix is recomputed from the new name and override on every save. A blank or
        // symbols-only override therefore falls back to the initials of the new name.
        execute(setup_sql::updatePharmacy,
                {trim(input.name), nullable(input.address), nullable(input.phone), nullable(input.tin),
                 nullable(input.vatNumber), nullable(input.licenseNumber),
                 receiptPrefixForName(input.name, input.receiptPrefix), ts, pharmacyId});
        setSetting("device_code", deviceCodeOrDefault(input.deviceCode));
    });
}

void SetupStore::saveLocalDeviceCode(const std::string& deviceCode) {
    transaction([&] { setSetting("device_code", deviceCodeOrDefault(deviceCode)); });
}

// An empty table, as before setup, gives nullopt.
std::optional<Pharmacy> SetupStore::loadPharmacy() {
    const auto rows = query(setup_sql::loadPharmacy);
    if (rows.empty()) {
        return std::nullopt;
    }
    return Pharmacy::fromMap(rows.front());
}

// Only the exact string "true" counts. A missing setting or any other value reads as not complete.
bool SetupStore::isSetupComplete() {
    return getSetting("setup_completed") == std::optional<std::string>("true");
}

bool SetupStore::isWalkthroughComplete() {
    return getSetting("walkthrough_completed") == std::optional<std::string>("true");
}

void SetupStore::setWalkthroughCompleted(bool completed) {
    transaction([&] { setSetting("walkthrough_completed", completed ? "true" : "false"); });
}

// Only the first dirtying is recorded, because an existing stamp is kept. writeCloudSnapshot later
// uses this earliest unpushed change as the settings stamp.
void SetupStore::markCloudDirty() {
    transaction([&] {
        if (!getSetting("cloud_dirty_since")) {
            setSetting("cloud_dirty_since", nowTimestamp());
        }
    });
}

} // namespace tallymed
