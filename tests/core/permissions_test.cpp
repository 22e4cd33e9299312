/*
 * Checks the permission catalogue and role presets, the JSON form of a permission set, and how the
 * record types read database rows. Rows are built in memory with Row::of, so no database is
 * opened. Each fromMap turns a row into its record, applying defaults for NULL columns and
 * throwing FormatError for values it cannot read.
 */
#include "core/auth/permissions.h"
#include "core/models/entities.h"
#include "core/util/errors.h"

#include <gtest/gtest.h>

using namespace tallymed;

namespace {

// Fills every users column with fixed values apart from role, permissions_json and is_active,
// which the cases vary; is_active is NULL unless given.
Row userRow(SqlValue role, SqlValue permissionsJson, SqlValue isActive = {}) {
    return Row::of({{"id", std::string("u1")},
                    {"pharmacy_id", std::string("ph1")},
                    {"name", std::string("Ama")},
                    {"username", std::string("ama")},
                    {"role", role},
                    {"permissions_json", permissionsJson},
                    {"is_active", isActive},
                    {"password_hash", SqlValue{}},
                    {"created_at", std::string("2025-01-01T08:00:00.000")},
                    {"updated_at", std::string("2025-01-01T08:00:00.000")},
                    {"last_login_at", SqlValue{}}});
}

} // namespace

TEST(Permissions, PresetsHoldTheirExactSets) {
    EXPECT_EQ(AppPermission::all().size(), 30u);
    // Role lookup is exact: "Admin" and the unknown "owner" both give an empty set, while admin
    // holds all 30 keys.
    const std::pair<const char*, size_t> sizes[] = {{"admin", 30},  {"manager", 28},        {"pharmacist", 23},
                                                    {"cashier", 11}, {"inventory_clerk", 9}, {"viewer", 5},
                                                    {"Admin", 0},   {"owner", 0}};
    for (const auto& [role, size] : sizes) {
        EXPECT_EQ(UserRolePreset::permissionsFor(role).size(), size) << role;
    }
    const auto manager = UserRolePreset::permissionsFor("manager");
    EXPECT_FALSE(manager.count("settings.manageUsers"));
    EXPECT_FALSE(manager.count("backup.restore"));
    EXPECT_TRUE(manager.count("settings.managePayments"));
    const auto cashier = UserRolePreset::permissionsFor("cashier");
    EXPECT_FALSE(cashier.count("pos.discount"));
    EXPECT_TRUE(cashier.count("products.view"));
    EXPECT_TRUE(cashier.count("payments.acceptBankTransfer"));
    // Adjusting stock goes with the roles that handle it, never with the counter or read-only roles.
    for (const std::string role : {"admin", "manager", "pharmacist", "inventory_clerk"}) {
        EXPECT_TRUE(UserRolePreset::permissionsFor(role).count("inventory.adjust")) << role;
    }
    for (const std::string role : {"cashier", "viewer"}) {
        EXPECT_FALSE(UserRolePreset::permissionsFor(role).count("inventory.adjust")) << role;
    }
    EXPECT_EQ(AppPermission::label("inventory.adjust"), "Adjust stock");
    EXPECT_EQ(UserRolePreset::label("inventory_clerk"), "Inventory Clerk");
    EXPECT_EQ(UserRolePreset::label("custom"), "custom");
    EXPECT_EQ(AppPermission::label("pos.discount"), "Apply sale discounts");
    EXPECT_EQ(AppPermission::label("unknown.key"), "unknown.key");
}

TEST(Permissions, StoredFormIsSortedCompactJson) {
    // Keys come out sorted and without spaces whatever the order given, an empty set is "[]", and
    // the full admin set survives a round trip through the JSON.
    EXPECT_EQ(permissionsToJson({"products.view", "inventory.view"}), R"(["inventory.view","products.view"])");
    EXPECT_EQ(permissionsToJson({}), "[]");
    const auto all = UserRolePreset::permissionsFor("admin");
    EXPECT_EQ(permissionsFromJson(permissionsToJson(all), "viewer"), all);
}

TEST(Permissions, ReadingAUserRowsSet) {
    struct Case {
        SqlValue role;
        SqlValue json;
        size_t expectedSize;
    };
    // NULL or blank JSON falls back to the role's preset, 28 for manager; a role matching no
    // preset gives 0; an explicit "[]" stays empty even for admin. In the array, 3 and null are
    // skipped and the repeated "pos.sell" counts once, leaving it and "x.y"; a JSON object falls
    // back to the viewer preset of 5.
    const Case cases[] = {
        {std::string("manager"), SqlValue{}, 28},
        {std::string("manager"), std::string("   "), 28},
        {std::string("Manager"), SqlValue{}, 0},
        {std::string("admin"), std::string("[]"), 0},
        {std::string("viewer"), std::string(R"(["pos.sell", 3, null, "pos.sell", "x.y"])"), 2},
        {std::string("viewer"), std::string(R"({"not": "an array"})"), 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppUser::fromMap(userRow(c.role, c.json)).permissions.size(), c.expectedSize);
    }
    // Text that is not valid JSON throws instead of falling back to the preset.
    EXPECT_THROW(AppUser::fromMap(userRow(std::string("admin"), std::string("[not json"))), FormatError);
}

TEST(Permissions, NormalizeOutsideRoleNames) {
    // Unlike permissionsFor, normalizeRole trims and ignores case, maps "Owner" to admin and
    // "Inventory" to inventory_clerk, and sends anything unknown, even an empty string, to
    // cashier.
    const std::pair<const char*, const char*> cases[] = {
        {"  Owner ", "admin"},           {"ADMIN", "admin"},         {"Manager", "manager"},
        {"pharmacist", "pharmacist"},    {"Inventory", "inventory_clerk"}, {"INVENTORY CLERK", "inventory_clerk"},
        {"inventory_clerk", "inventory_clerk"}, {"viewer", "viewer"}, {"cashier", "cashier"},
        {"janitor", "cashier"},          {"", "cashier"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalizeRole(in), out) << in;
    }
}

TEST(Permissions, UserMembershipTests) {
    const AppUser user = AppUser::fromMap(userRow(std::string("cashier"), SqlValue{}));
    EXPECT_TRUE(user.hasPermission("pos.sell"));
    EXPECT_FALSE(user.hasPermission("pos.discount"));
    EXPECT_TRUE(user.hasAnyPermission({"pos.discount", "pos.sell"}));
    // An empty list contains no granted key, so hasAnyPermission gives false.
    EXPECT_FALSE(user.hasAnyPermission({}));
    EXPECT_FALSE(user.hasAnyPermission({"reports.view"}));
}

TEST(Records, RowReadingRules) {
    // A NULL is_active reads as active, while an explicit 0 turns it off.
    EXPECT_TRUE(AppUser::fromMap(userRow(std::string("admin"), SqlValue{}, SqlValue{})).isActive);
    EXPECT_FALSE(AppUser::fromMap(userRow(std::string("admin"), SqlValue{}, std::int64_t{0})).isActive);

    // Builds a products row whose prescription flag, reorder level and created_at vary; on_hand,
    // earliest_expiry and selling_price stay NULL.
    auto product = [](SqlValue prescription, SqlValue reorder, SqlValue created) {
        return Row::of({{"id", std::string("p1")},
                        {"pharmacy_id", std::string("ph1")},
                        {"name", std::string("Amoxicillin 500mg")},
                        {"generic_name", SqlValue{}},
                        {"sku", SqlValue{}},
                        {"barcode", SqlValue{}},
                        {"category", SqlValue{}},
                        {"unit_of_measure", std::string("unit")},
                        {"reorder_level", reorder},
                        {"default_selling_price", std::int64_t{4}},
                        {"requires_prescription", prescription},
                        {"vat_applicable", std::int64_t{0}},
                        {"is_active", std::int64_t{1}},
                        {"created_at", created},
                        {"updated_at", std::string("2025-01-01T08:00:00.000")},
                        {"deleted_at", SqlValue{}},
                        {"on_hand", SqlValue{}},
                        {"earliest_expiry", SqlValue{}},
                        {"selling_price", SqlValue{}}});
    };
    // Prescription 2 is not true and reorder 7.9 truncates to 7; on the next lines -7.9 gives -7,
    // a real 1.0 counts as true and a date-only created_at is accepted.
    const auto ok = product(std::int64_t{2}, 7.9, std::string("2025-01-01T08:00:00.000"));
    EXPECT_FALSE(Product::fromMap(ok).requiresPrescription) << "only 1 is true";
    EXPECT_EQ(Product::fromMap(ok).reorderLevel, 7) << "truncated toward zero";
    EXPECT_EQ(Product::fromMap(product(1.0, -7.9, std::string("2025-01-01"))).reorderLevel, -7);
    EXPECT_TRUE(Product::fromMap(product(1.0, std::int64_t{0}, std::string("2025-01-01"))).requiresPrescription);

    // Read from the same row: NULL on_hand gives 0, NULL selling_price gives 4.0, the
    // default_selling_price of 4, and NULL expiry stays empty.
    const auto stock = ProductStock::fromMap(ok);
    EXPECT_EQ(stock.onHand, 0);
    EXPECT_EQ(stock.sellingPrice, 4.0);
    EXPECT_EQ(stock.earliestExpiry, std::nullopt);

    // A NULL reorder level, an unparsable created_at and a text reorder level each throw
    // FormatError.
    EXPECT_THROW(Product::fromMap(product(std::int64_t{0}, SqlValue{}, std::string("2025-01-01"))), FormatError);
    EXPECT_THROW(Product::fromMap(product(std::int64_t{0}, std::int64_t{0}, std::string("not a date"))), FormatError);
    EXPECT_THROW(Product::fromMap(product(std::int64_t{0}, std::string("ten"), std::string("2025-01-01"))),
                 FormatError);
}

TEST(Records, PaymentMethodDefaultsAndPermissions) {
    const auto method = PaymentMethodOption::fromMap(Row::of({{"code", std::string("voucher")},
                                                              {"display_name", std::string("Voucher")},
                                                              {"enabled", SqlValue{}},
                                                              {"brand_color", SqlValue{}}}));
    // NULL brand_color takes a fixed default and NULL enabled reads as enabled; the unknown code
    // voucher maps to the cash permission, yet isCash stays false.
    EXPECT_EQ(method.brandColor, 0xFF1E2A6Bu);
    EXPECT_TRUE(method.enabled);
    EXPECT_FALSE(method.requiresReference);
    EXPECT_EQ(method.permission(), "payments.acceptCash");
    EXPECT_FALSE(method.isCash());
    const std::pair<const char*, const char*> codes[] = {{"cash", "payments.acceptCash"},
                                                         {"mtn_momo", "payments.acceptMtnMomo"},
                                                         {"telecel_cash", "payments.acceptTelecelCash"},
                                                         {"at_money", "payments.acceptAtMoney"},
                                                         {"card", "payments.acceptCard"},
                                                         {"bank_transfer", "payments.acceptBankTransfer"}};
    // Each known code maps to its own payments permission.
    for (const auto& [code, permission] : codes) {
        PaymentMethodOption m;
        m.code = code;
        EXPECT_EQ(m.permission(), permission);
    }
}

TEST(Records, StockAlertsFromBothQueries) {
    const auto low = StockAlert::lowStock(
        Row::of({{"name", std::string("Zinc")}, {"on_hand", SqlValue{}}, {"reorder_level", std::int64_t{5}}}));
    // NULL on_hand reads as 0, and a low-stock alert has no batch or expiry.
    EXPECT_EQ(low.quantity, 0);
    EXPECT_EQ(low.reorderLevel, 5);
    EXPECT_EQ(low.batchNumber, std::nullopt);
    EXPECT_EQ(low.expiryDate, std::nullopt);
    const auto expiring = StockAlert::expiring(Row::of({{"product_name", std::string("Zinc")},
                                                        {"quantity_remaining", std::int64_t{3}},
                                                        {"batch_number", std::string("L1")},
                                                        {"expiry_date", std::string("2025-04-01")}}));
    // The expiring form carries no reorder level, so it reads 0, and the date text becomes a
    // DateTime.
    EXPECT_EQ(expiring.reorderLevel, 0);
    EXPECT_EQ(expiring.expiryDate, (DateTime{2025, 4, 1}));
}
