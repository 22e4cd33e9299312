/*
 * Covers first-run setup, editing the pharmacy's details, the setup and walkthrough flags, and the
 * pharmacy's payment methods. completeSetup checks every input before writing. It then inserts the
 * pharmacy, the admin account, the initial settings, the seeded payment methods and an audit event
 * in one transaction. The receipt prefix is derived from an override or from the pharmacy name,
 * both at setup and on every settings save.
 */
#include "app_database.h"

#include "../auth/permissions.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/text.h"

namespace tallymed {

namespace {

// An empty or all-whitespace code becomes "T1", and " T2 " is stored as "T2".
std::string deviceCodeOrDefault(const std::string& code) {
    std::string trimmed = trim(code);
    return trimmed.empty() ? "T1" : trimmed;
}

// Text that blankToNull finds blank is bound as SQL NULL instead of an empty string; any other
// text is bound as the value blankToNull returns.
SqlValue nullable(const std::string& text) {
    auto v = blankToNull(std::string_view(text));
    return v ? SqlValue{*v} : SqlValue{};
}

struct SeedMethod {
    const char* code;
    const char* displayName;
    std::int64_t sortOrder;
    const char* assetPath;
    std::uint32_t brandColor;
};

// Six methods seeded per pharmacy, each enabled and needing no reference. sort_order steps by 10,
// leaving room between them. A null assetPath is stored as NULL.
constexpr SeedMethod seedMethods[] = {
    {"cash", "Cash", 10, nullptr, 0xFF1E2A6Bu},
    {"mtn_momo", "MTN MoMo", 20, "assets/payment_methods/mtn_momo.png", 0xFFFFCC00u},
    {"telecel_cash", "Telecel Cash", 30, "assets/payment_methods/telecel_cash.png", 0xFFE60000u},
    {"at_money", "AT Money", 40, "assets/payment_methods/at_money.png", 0xFFED1C24u},
    {"card", "Card", 50, nullptr, 0xFF0F766Eu},
    {"bank_transfer", "Bank Transfer", 60, nullptr, 0xFF475569u},
};

// Every text is checked, with its user-facing label, before any transaction starts, so a rejected
// field writes nothing.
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

// An override is trimmed and upper-cased, keeps only A–Z and 0–9, and is cut to 8 characters: "
// ab-12 " gives "AB12". An override with nothing left, such as "--", falls through to the name.
// There, the upper-cased first code point of each word forms the prefix, for example "Good Health
// Pharmacy" gives "GHP". The initials are cut to 8 code points, and a name with no words gives
// "TMD".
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

// The password length is counted in code points, not bytes. The admin id is made from a time one
// microsecond after the pharmacy's, from the same clock reading. The hash is computed before the
// transaction opens. Returns the admin's id.
std::string AppDatabase::completeSetup(const AdminSetupInput& admin, const std::string& deviceCode,
                                       const PharmacySetupInput& pharmacy) {
    database();
    if (codePointCount(admin.password) < minimumPasswordLength) {
        throw StateError(passwordTooShort);
    }
    requireStorableText(admin.name, "Full name");
    requireStorableText(admin.username, "Username");
    requireStorableText(deviceCode, "Device code");
    checkPharmacyTexts(pharmacy.name, pharmacy.address, pharmacy.phone, pharmacy.tin, pharmacy.vatNumber,
                       pharmacy.licenseNumber, pharmacy.receiptPrefix);
    const TimePoint t = m_clock.get().now();
    const std::string ts = formatTimestamp(t);
    const std::string pharmacyId = makeId(t);
    const std::string adminId = makeId(t + std::chrono::microseconds{1});
    const std::string prefix = receiptPrefixForName(pharmacy.name, pharmacy.receiptPrefix);
    const PasswordHash hash = hashPassword(admin.password);
    const std::string permissions = permissionsToJson(UserRolePreset::permissionsFor("admin"));
    // Everything written by setup goes into one transaction, so a failure at any step leaves no
    // pharmacy, account or settings behind.
    transaction([&] {
        execute("INSERT INTO pharmacies (id, name, address, phone, tin, vat_number, license_number, receipt_prefix, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {pharmacyId, trim(pharmacy.name), nullable(pharmacy.address), nullable(pharmacy.phone),
                 nullable(pharmacy.tin), nullable(pharmacy.vatNumber), nullable(pharmacy.licenseNumber), prefix, ts,
                 ts});
        execute("INSERT INTO users (id, pharmacy_id, name, username, password_hash, password_salt, "
                "password_hash_version, role, permissions_json, is_active, last_login_at, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, 2, 'admin', ?, 1, ?, ?, ?)",
                {adminId, pharmacyId, trim(admin.name), trim(admin.username), hash.passwordHash, hash.passwordSalt,
                 permissions, ts, ts, ts});
        // These literal keys are the same texts as SettingKey's constants. The currency is always
        // set to "GHS" here.
        setSetting("setup_completed", "true");
        setSetting("walkthrough_completed", "false");
        setSetting("device_code", deviceCodeOrDefault(deviceCode));
        setSetting("currency", "GHS");
        seedPaymentMethods(pharmacyId);
        insertAuditEvent(adminId, "Initial local admin created", "setup.completed", t, pharmacyId);
    });
    return adminId;
}

// The prefix is recomputed on each save. Without an override, renaming the pharmacy changes the
// prefix that new receipts use.
void AppDatabase::updatePharmacySettings(const PharmacySettingsInput& input, const std::string& pharmacyId) {
    database();
    checkPharmacyTexts(input.name, input.address, input.phone, input.tin, input.vatNumber, input.licenseNumber,
                       input.receiptPrefix);
    requireStorableText(input.deviceCode, "Device code");
    const std::string ts = nowTimestamp();
    transaction([&] {
        execute("UPDATE pharmacies SET name = ?, address = ?, phone = ?, tin = ?, vat_number = ?, "
                "license_number = ?, receipt_prefix = ?, updated_at = ? WHERE id = ?",
                {trim(input.name), nullable(input.address), nullable(input.phone), nullable(input.tin),
                 nullable(input.vatNumber), nullable(input.licenseNumber),
                 receiptPrefixForName(input.name, input.receiptPrefix), ts, pharmacyId});
        // The device code is written even when no pharmacy row matches pharmacyId.
        setSetting("device_code", deviceCodeOrDefault(input.deviceCode));
    });
}

void AppDatabase::saveLocalDeviceCode(const std::string& deviceCode) {
    transaction([&] { setSetting("device_code", deviceCodeOrDefault(deviceCode)); });
}

// With more than one pharmacy row, the query does not fix which one is returned.
std::optional<Pharmacy> AppDatabase::loadPharmacy() {
    const auto rows = query("SELECT * FROM pharmacies LIMIT 1");
    if (rows.empty()) {
        return std::nullopt;
    }
    return Pharmacy::fromMap(rows.front());
}

// A missing setting or any text other than exactly "true" reads as not complete.
bool AppDatabase::isSetupComplete() { return getSetting("setup_completed") == std::optional<std::string>("true"); }

bool AppDatabase::isWalkthroughComplete() {
    return getSetting("walkthrough_completed") == std::optional<std::string>("true");
}

void AppDatabase::setWalkthroughCompleted(bool completed) {
    transaction([&] { setSetting("walkthrough_completed", completed ? "true" : "false"); });
}

// ---- Payment methods ----

void AppDatabase::seedPaymentMethods(const std::string& pharmacyId) {
    // Opens no transaction of its own: completeSetup, ensurePaymentMethods and the version-3
    // upgrade call it inside theirs. DO NOTHING keeps an existing method's edited enabled flag and
    // sort order, so a repeat call only adds codes that are missing.
    const std::string ts = nowTimestamp();
    for (const auto& m : seedMethods) {
        execute("INSERT INTO payment_methods (code, pharmacy_id, display_name, enabled, sort_order, "
                "requires_reference, asset_path, brand_color, created_at, updated_at) "
                "VALUES (?, ?, ?, 1, ?, 0, ?, ?, ?, ?) ON CONFLICT (pharmacy_id, code) DO NOTHING",
                {std::string(m.code), pharmacyId, std::string(m.displayName), m.sortOrder,
                 m.assetPath ? SqlValue{std::string(m.assetPath)} : SqlValue{},
                 static_cast<std::int64_t>(m.brandColor), ts, ts});
    }
}

void AppDatabase::ensurePaymentMethods(const std::string& pharmacyId) {
    transaction([&] { seedPaymentMethods(pharmacyId); });
}

std::vector<PaymentMethodOption> AppDatabase::listPaymentMethods(const std::string& pharmacyId) {
    // Listing seeds any missing methods first, so this read can write. Rows are sorted by
    // sort_order, with ties broken by display name ignoring case.
    ensurePaymentMethods(pharmacyId);
    std::vector<PaymentMethodOption> methods;
    for (const auto& row : query("SELECT * FROM payment_methods WHERE pharmacy_id = ? "
                                 "ORDER BY sort_order ASC, display_name COLLATE NOCASE",
                                 {pharmacyId})) {
        methods.push_back(PaymentMethodOption::fromMap(row));
    }
    return methods;
}

// A code that matches no row is skipped without error. The audit event is written even for an
// empty list, with the same time as the updates.
void AppDatabase::updatePaymentMethods(const std::string& actorId, const std::string& pharmacyId,
                                       const std::vector<PaymentMethodUpdate>& updates) {
    database();
    const TimePoint t = m_clock.get().now();
    const std::string ts = formatTimestamp(t);
    transaction([&] {
        for (const auto& u : updates) {
            execute("UPDATE payment_methods SET enabled = ?, requires_reference = ?, sort_order = ?, updated_at = ? "
                    "WHERE pharmacy_id = ? AND code = ?",
                    {std::int64_t{u.enabled ? 1 : 0}, std::int64_t{u.requiresReference ? 1 : 0}, u.sortOrder, ts,
                     pharmacyId, u.code});
        }
        insertAuditEvent(actorId, "Updated payment method settings", "payment_methods.update", t, pharmacyId);
    });
}

} // namespace tallymed
