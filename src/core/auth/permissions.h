#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tallymed {

// A user's own permission keys; std::set keeps them in ascending code-unit order, which is
// also their stored order.
using PermissionSet = std::set<std::string>;

namespace AppPermission {
// Every permission key in display order.
const std::vector<std::string>& all();
// The key's label; a key outside the list is returned unchanged.
std::string label(std::string_view key);

inline constexpr const char* posSell = "pos.sell";
inline constexpr const char* posDiscount = "pos.discount";
inline constexpr const char* posReprintReceipt = "pos.reprintReceipt";
inline constexpr const char* posViewSales = "pos.viewSales";
inline constexpr const char* paymentsAcceptCash = "payments.acceptCash";
inline constexpr const char* paymentsAcceptMtnMomo = "payments.acceptMtnMomo";
inline constexpr const char* paymentsAcceptTelecelCash = "payments.acceptTelecelCash";
inline constexpr const char* paymentsAcceptAtMoney = "payments.acceptAtMoney";
inline constexpr const char* paymentsAcceptCard = "payments.acceptCard";
inline constexpr const char* paymentsAcceptBankTransfer = "payments.acceptBankTransfer";
inline constexpr const char* productsView = "products.view";
inline constexpr const char* productsManage = "products.manage";
inline constexpr const char* productsImport = "products.import";
inline constexpr const char* inventoryView = "inventory.view";
inline constexpr const char* inventoryReceive = "inventory.receive";
inline constexpr const char* inventoryViewCost = "inventory.viewCost";
inline constexpr const char* inventoryAdjust = "inventory.adjust";
inline constexpr const char* suppliersView = "suppliers.view";
inline constexpr const char* suppliersManage = "suppliers.manage";
inline constexpr const char* reportsView = "reports.view";
inline constexpr const char* reportsExport = "reports.export";
inline constexpr const char* settingsView = "settings.view";
inline constexpr const char* settingsEditProfile = "settings.editProfile";
inline constexpr const char* settingsManageUsers = "settings.manageUsers";
inline constexpr const char* settingsManagePayments = "settings.managePayments";
inline constexpr const char* backupCreate = "backup.create";
inline constexpr const char* backupTestRestore = "backup.testRestore";
inline constexpr const char* backupRestore = "backup.restore";
inline constexpr const char* posRefund = "pos.refund";
inline constexpr const char* posCloseDay = "pos.closeDay";

// The keys that came with version 5 of the file (refunds, the day's close, stock adjustments).
// Upgrading a file gives them to every account whose stored set is exactly its role's preset
// without them; a set someone chose by hand stays as it was.
inline constexpr std::array<const char*, 3> permissionsAddedInSchema5 = {posRefund, posCloseDay, inventoryAdjust};
} // namespace AppPermission

namespace UserRolePreset {
// The role keys in display order.
const std::vector<std::string>& all();
std::string label(std::string_view role);
// A new set with the preset's keys; empty for a role outside the table (exact comparison).
PermissionSet permissionsFor(std::string_view role);
} // namespace UserRolePreset

// Compact JSON array of the keys in ascending order: ["a","b"], or [].
std::string permissionsToJson(const PermissionSet& set);
// The set of a user row: a JSON array's string elements, else the role's preset. Throws
// FormatError for text that is not valid JSON.
PermissionSet permissionsFromJson(const std::optional<std::string>& json, std::string_view role);
// Maps an outside role name (cloud membership) to a preset key.
std::string normalizeRole(std::string_view text);

} // namespace tallymed
