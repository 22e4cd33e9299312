/*
 * Checks the keys added in schema 5: which role presets hold them, and how reopening a database
 * stored at version 3 or 4 upgrades the stored sets. The upgrade test writes pre-schema-5 sets,
 * drops the tables the newer schema added, lowers user_version and closes, so that initialize must
 * migrate. Accounts whose stored set matched their old preset end with the current preset, while a
 * hand-edited set comes back as it was.
 */
#include "fixtures/test_store.h"

#include "core/auth/permissions.h"

#include <gtest/gtest.h>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Reproduces a set as it stood before schema 5 by removing every key that schema added.
PermissionSet withoutNewKeys(PermissionSet set) {
    for (const char* key : AppPermission::permissionsAddedInSchema5) {
        set.erase(key);
    }
    return set;
}

TEST(PermissionUpgrade, PresetsGainTheirNewKeys) {
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"admin", {"pos.refund", "pos.closeDay", "inventory.adjust"}},
        {"manager", {"pos.refund", "pos.closeDay", "inventory.adjust"}},
        {"pharmacist", {"pos.refund", "pos.closeDay", "inventory.adjust"}},
        {"cashier", {"pos.closeDay"}},
        {"inventory_clerk", {"inventory.adjust"}},
        {"viewer", {}},
    };
    for (const auto& [role, expected] : cases) {
        const PermissionSet preset = UserRolePreset::permissionsFor(role);
        for (const char* key : AppPermission::permissionsAddedInSchema5) {
            // Compared as string_view because comparing two const char* would compare addresses,
            // not text.
            const bool wanted = std::find_if(expected.begin(), expected.end(), [&](const char* k) {
                                    return std::string_view(k) == key;
                                }) != expected.end();
            EXPECT_EQ(preset.count(key) == 1, wanted) << role << " " << key;
        }
    }
    EXPECT_EQ(AppPermission::label("pos.refund"), "Refund sales");
    EXPECT_EQ(AppPermission::label("pos.closeDay"), "Close the day");
}

// A version-3 file, and a version-4 one (the receipt headers without the refunds): the current
// schema without the refund and cash-up tables, its accounts holding what the presets were then
// (or what someone chose by hand).
TEST(PermissionUpgrade, AnUpgradedFileGivesTheNewKeysOnlyToAccountsOnTheirPreset) {
    for (const int oldVersion : {3, 4}) {
        SCOPED_TRACE(oldVersion);
        SetUpStore s;
        AppDatabase& db = *s.db;
        const AppUser manager = s.addUser("manager1", "manager");
        const AppUser cashier = s.addUser("cashier1", "cashier");
        const AppUser custom = s.addUser("pharm1", "pharmacist");
        // The clerk's stored set is left as created, already the current preset, and must come
        // through the upgrade unchanged.
        const AppUser clerk = s.addUser("clerk1", "inventory_clerk");

        const auto setStored = [&](const AppUser& user, const PermissionSet& set) {
            db.execute("UPDATE users SET permissions_json = ? WHERE id = ?", {permissionsToJson(set), user.id});
        };
        setStored(s.admin, withoutNewKeys(UserRolePreset::permissionsFor("admin")));
        setStored(manager, withoutNewKeys(UserRolePreset::permissionsFor("manager")));
        setStored(cashier, withoutNewKeys(UserRolePreset::permissionsFor("cashier")));
        PermissionSet chosen = withoutNewKeys(UserRolePreset::permissionsFor("pharmacist"));
        // Removing one key makes this set match no preset, so the upgrade must leave it without
        // the new keys.
        chosen.erase("pos.discount");
        setStored(custom, chosen);
        for (const char* table : {"day_closings", "cash_floats", "refund_items", "refunds"}) {
            db.execute(std::string("DROP TABLE ") + table);
        }
        db.execute("PRAGMA user_version = " + std::to_string(oldVersion));
        // Closing before initialize makes the next open see the lowered version and run the
        // migration.
        db.close();

        db.initialize();
        const auto stored = [&](const AppUser& user) { return db.loadUserById(user.id)->permissions; };
        EXPECT_EQ(stored(s.admin), UserRolePreset::permissionsFor("admin"));
        EXPECT_EQ(stored(manager), UserRolePreset::permissionsFor("manager"));
        EXPECT_EQ(stored(cashier), UserRolePreset::permissionsFor("cashier"));
        EXPECT_TRUE(stored(cashier).count("pos.closeDay"));
        EXPECT_EQ(stored(custom), chosen);
        EXPECT_EQ(stored(clerk), UserRolePreset::permissionsFor("inventory_clerk"));
        // Both starting versions end at version 6, with the refunds table recreated so the COUNT
        // query returns its one row.
        EXPECT_EQ(db.query("PRAGMA user_version").front().values().front(), SqlValue{std::int64_t{6}});
        EXPECT_EQ(db.query("SELECT COUNT(*) AS n FROM refunds").size(), 1u);
    }
}

} // namespace
