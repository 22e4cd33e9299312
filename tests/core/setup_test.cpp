/*
 * Tests the first-run setup and the pharmacy, device-code and payment-method settings that follow
 * it. completeSetup must write the pharmacy, the administrator, the settings, the payment methods
 * and an audit event together, trimming text and deriving a receipt prefix, and it must leave
 * nothing behind when a step fails part-way. Later tests start from SetUpStore, a store that has
 * already been through setup. They check settings updates, the seeded payment methods, the
 * restoring of lost rows, and a batch update that stamps every row and writes a single audit
 * event.
 */
#include "fixtures/test_store.h"

#include "core/util/ids.h"

#include <gtest/gtest.h>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Reads one integer from the first row's first column; args bind to the ? placeholders in order.
std::int64_t countOf(AppDatabase& db, const std::string& sql, const std::vector<SqlValue>& args = {}) {
    return std::get<std::int64_t>(db.query(sql, args).front().values().front());
}

// Keeps the list's order, so comparing the result with an expected vector checks the sort order as
// well.
std::vector<std::string> methodNames(const std::vector<PaymentMethodOption>& methods) {
    std::vector<std::string> out;
    for (const auto& m : methods) {
        out.push_back(m.displayName);
    }
    return out;
}

} // namespace

TEST(WorkspaceSetup, WritesPharmacyAdminSettingsMethodsAndAuditTogether) {
    TestStore store;
    auto& db = store.open();
    EXPECT_FALSE(db.isSetupComplete());
    EXPECT_EQ(db.loadPharmacy(), std::nullopt);

    // The inputs are padded and partly blank on purpose: the test expects trimmed text, a blank
    // address stored as none, and a blank device code falling back to T1.
    db.completeSetup(AdminSetupInput{" Ama Mensah ", " admin ", "secret1"}, "   ",
                     PharmacySetupInput{" Harbor Lane Pharmacy ", "  ", "0302", "", "", " PC/123 ", "hl-01 "});
    EXPECT_TRUE(db.isSetupComplete());
    EXPECT_FALSE(db.isWalkthroughComplete());

    const auto pharmacy = db.loadPharmacy();
    ASSERT_TRUE(pharmacy);
    EXPECT_EQ(pharmacy->name, "Harbor Lane Pharmacy");
    EXPECT_EQ(pharmacy->address, std::nullopt);
    EXPECT_EQ(pharmacy->licenseNumber, std::optional<std::string>("PC/123"));
    // From the ' hl-01 ' input the prefix comes out trimmed, upper-cased and without the dash:
    // HL01.
    EXPECT_EQ(pharmacy->receiptPrefix, std::optional<std::string>("HL01"));

    const auto admin = db.loadCurrentUser();
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->username, "admin");
    EXPECT_EQ(admin->role, "admin");
    // The administrator gets the full permission set, and the test fixes its size at 30.
    EXPECT_EQ(admin->permissions.size(), 30u);
    // Ids: the pharmacy at t, the administrator one microsecond later.
    EXPECT_EQ(pharmacy->id, makeId(store.clock.now()));
    EXPECT_EQ(admin->id, makeId(store.clock.now() + std::chrono::microseconds{1}));
    // authenticateUser takes the password first, then the username.
    EXPECT_TRUE(db.authenticateUser("secret1", "admin"));

    std::map<std::string, std::string> settings;
    for (const auto& row : db.query("SELECT key, value FROM app_settings")) {
        settings[std::get<std::string>(*row.find("key"))] = std::get<std::string>(*row.find("value"));
    }
    EXPECT_EQ(settings, (std::map<std::string, std::string>{{"currency", "GHS"},
                                                             {"device_code", "T1"},
                                                             {"setup_completed", "true"},
                                                             {"walkthrough_completed", "false"}}));
    // The administrator counts as signed in at setup: last_login_at equals the pharmacy's
    // created_at.
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM users WHERE last_login_at = (SELECT created_at FROM pharmacies)"), 1);
    // Setup seeds six payment methods for this pharmacy.
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM payment_methods WHERE pharmacy_id = ?", {pharmacy->id}), 6);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM audit_events WHERE event_type = 'setup.completed' AND actor_id = ? "
                          "AND details = 'Initial local admin created'",
                      {admin->id}),
              1);
}

TEST(WorkspaceSetup, AFailureInsideLeavesNothing) {
    TestStore store;
    auto& db = store.open();
    // Another pharmacy's user already holds the id the new administrator will get, so the
    // setup fails after its pharmacy row was written.
    const TimePoint t = store.clock.now();
    // The other pharmacy is inserted first so that the colliding user row has a pharmacy to belong
    // to.
    db.execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('other', 'Other', 'x', 'x')");
    db.execute("INSERT INTO users (id, pharmacy_id, name, username, created_at, updated_at) VALUES (?, 'other', 'O', "
               "'o', 'x', 'x')",
               {makeId(t + std::chrono::microseconds{1})});
    // The minimal pharmacy input is enough to reach the administrator insert, where the id
    // collision makes the call throw.
    EXPECT_ANY_THROW(db.completeSetup(AdminSetupInput{"Ama", "admin", "secret1"}, "T2",
                                      PharmacySetupInput{"Harbor Lane Pharmacy"}));
    // Only the pre-inserted rows remain, so the new pharmacy row written before the failure was
    // undone.
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM pharmacies"), 1);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM users"), 1);
    for (const char* table : {"app_settings", "payment_methods", "audit_events"}) {
        EXPECT_EQ(countOf(db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    EXPECT_FALSE(db.isSetupComplete());
}

TEST(WorkspaceSetup, PharmacySettingsAndDeviceCode) {
    SetUpStore store;
    auto& db = *store.db;
    // With no receipt code given, the prefix comes out as MSC, the initials of the trimmed name.
    db.updatePharmacySettings(PharmacySettingsInput{"  Main Street Chemist ", "1 Main St", "", " TIN-9 ", "", "", "",
                                                    " T7 "},
                              store.pharmacy.id);
    auto pharmacy = db.loadPharmacy();
    EXPECT_EQ(pharmacy->name, "Main Street Chemist");
    EXPECT_EQ(pharmacy->receiptPrefix, std::optional<std::string>("MSC"));
    EXPECT_EQ(pharmacy->tin, std::optional<std::string>("TIN-9"));
    EXPECT_EQ(pharmacy->phone, std::nullopt);
    EXPECT_EQ(db.getSetting("device_code"), std::optional<std::string>("T7"));

    // The unknown pharmacy id leaves the pharmacy row untouched, yet the device code, which is
    // blank in this input, is still saved and falls back to T1.
    db.updatePharmacySettings(PharmacySettingsInput{"Ignored"}, "no-such-pharmacy");
    EXPECT_EQ(db.loadPharmacy()->name, "Main Street Chemist");
    EXPECT_EQ(db.getSetting("device_code"), std::optional<std::string>("T1"));

    db.saveLocalDeviceCode(" T3 ");
    EXPECT_EQ(db.getSetting("device_code"), std::optional<std::string>("T3"));
    // A blank code is not stored as empty; it falls back to the default T1.
    db.saveLocalDeviceCode("  ");
    EXPECT_EQ(db.getSetting("device_code"), std::optional<std::string>("T1"));
}

TEST(PaymentMethods, SeededInOrderAndRestoredWhenLost) {
    SetUpStore store;
    auto& db = *store.db;
    const auto& ph = store.pharmacy.id;
    const auto methods = db.listPaymentMethods(ph);
    EXPECT_EQ(methodNames(methods),
              (std::vector<std::string>{"Cash", "MTN MoMo", "Telecel Cash", "AT Money", "Card", "Bank Transfer"}));
    for (const auto& m : methods) {
        EXPECT_TRUE(m.enabled);
        EXPECT_FALSE(m.requiresReference);
    }
    // The second method carries a brand colour and an image asset, while the first method has no
    // asset.
    EXPECT_EQ(methods[1].brandColor, 0xFFFFCC00u);
    EXPECT_EQ(methods[1].assetPath, std::optional<std::string>("assets/payment_methods/mtn_momo.png"));
    EXPECT_EQ(methods[0].assetPath, std::nullopt);

    // One row is lost and another is changed: listing re-creates the lost method as enabled with
    // its seeded sort order of 50, and leaves the changed row as it is.
    db.execute("DELETE FROM payment_methods WHERE code = 'card'");
    db.execute("UPDATE payment_methods SET enabled = 0 WHERE code = 'cash'");
    const auto restored = db.listPaymentMethods(ph);
    ASSERT_EQ(restored.size(), 6u);
    EXPECT_EQ(restored[4].code, "card");
    EXPECT_TRUE(restored[4].enabled);
    EXPECT_EQ(restored[4].sortOrder, 50);
    EXPECT_FALSE(restored[0].enabled) << "an existing row is never reset";
}

TEST(PaymentMethods, UpdateWritesEveryRowAndOneEvent) {
    SetUpStore store;
    auto& db = *store.db;
    const auto& ph = store.pharmacy.id;
    std::vector<PaymentMethodUpdate> updates;
    for (const auto& m : db.listPaymentMethods(ph)) {
        // Starts from every method's current values, so only the edits below differ from what is
        // stored.
        updates.push_back({m.code, m.enabled, m.requiresReference, m.sortOrder});
    }
    updates[1].requiresReference = true;         // MTN MoMo
    updates[3].sortOrder = 20;                   // AT Money ties with MTN MoMo
    updates[5].enabled = false;                  // Bank Transfer
    updates.push_back({"voucher", true, true, 1}); // matches no row
    // The clock moves on so the new updated_at differs from setup's; the count of 6 then shows
    // that every row was rewritten, unchanged ones and the tie included.
    store.clock.advance(std::chrono::seconds(5));
    db.updatePaymentMethods(store.admin.id, ph, updates);

    const auto after = db.listPaymentMethods(ph);
    EXPECT_EQ(methodNames(after),
              (std::vector<std::string>{"Cash", "AT Money", "MTN MoMo", "Telecel Cash", "Card", "Bank Transfer"}));
    EXPECT_TRUE(after[2].requiresReference);
    EXPECT_FALSE(after[5].enabled);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM payment_methods WHERE updated_at = ?",
                      {formatTimestamp(store.clock.now())}),
              6);
    // The whole batch update writes one audit event, not one per row.
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM audit_events WHERE event_type = 'payment_methods.update' AND "
                          "details = 'Updated payment method settings' AND actor_id = ?",
                      {store.admin.id}),
              1);
}
