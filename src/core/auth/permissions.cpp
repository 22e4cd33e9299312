/*
 * Holds every permission key with its label in display order and the six role presets, and turns a
 * user row's stored permissions to and from JSON. The presets are built from the key table by
 * position, so moving or inserting a key in the table changes what each role gets. The tables and
 * the key and role lists are function-local statics, built on first use and then only read.
 * Lookups scan with exact comparison; an unknown key or role falls back to its own text or an
 * empty set.
 */
#include "permissions.h"

#include "../util/errors.h"
#include "../util/text.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tallymed {

namespace {

// This order is what AppPermission::all() reports and what keysAt counts positions in, so a key
// inserted before the end shifts every preset range after it.
const std::vector<std::pair<std::string, std::string>>& permissionTable() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"pos.sell", "Complete POS sales"},
        {"pos.discount", "Apply sale discounts"},
        {"pos.reprintReceipt", "Print or reprint receipts"},
        {"pos.viewSales", "Reference sales and receipts"},
        {"payments.acceptCash", "Accept cash"},
        {"payments.acceptMtnMomo", "Accept MTN MoMo"},
        {"payments.acceptTelecelCash", "Accept Telecel Cash"},
        {"payments.acceptAtMoney", "Accept AT Money"},
        {"payments.acceptCard", "Accept card"},
        {"payments.acceptBankTransfer", "Accept bank transfer"},
        {"products.view", "View products"},
        {"products.manage", "Add and edit products"},
        {"products.import", "Import products"},
        {"inventory.view", "View inventory"},
        {"inventory.receive", "Receive stock"},
        {"inventory.viewCost", "View cost prices"},
        {"inventory.adjust", "Adjust stock"},
        {"suppliers.view", "View suppliers"},
        {"suppliers.manage", "Manage suppliers"},
        {"reports.view", "View reports"},
        {"reports.export", "Export reports"},
        {"settings.view", "View settings"},
        {"settings.editProfile", "Edit pharmacy profile"},
        {"settings.manageUsers", "Manage users and permissions"},
        {"settings.managePayments", "Manage payment methods"},
        {"backup.create", "Create backups"},
        {"backup.testRestore", "Test restore backups"},
        {"backup.restore", "Restore backups"},
        {"pos.refund", "Refund sales"},
        {"pos.closeDay", "Close the day"},
    };
    return table;
}

// Compares by content against the three keys, since string_view equality compares characters, not
// pointers.
bool addedInSchema5(std::string_view key) {
    for (const char* added : AppPermission::permissionsAddedInSchema5) {
        if (key == added) {
            return true;
        }
    }
    return false;
}

// Keys by their 1-based position in the display order of the version-3 keys (the later keys are
// skipped, so the ranges of the first presets stand), plus the later keys named in `added`.
PermissionSet keysAt(std::initializer_list<std::pair<int, int>> ranges, std::initializer_list<const char*> added = {}) {
    // Without the three later keys, 27 remain: position 17 is suppliers.view rather than
    // inventory.adjust, and 27 is backup.restore. Every range must stay within 1..27.
    std::vector<std::string> original;
    for (const auto& [key, label] : permissionTable()) {
        if (!addedInSchema5(key)) {
            original.push_back(key);
        }
    }
    PermissionSet set;
    for (auto [from, to] : ranges) {
        for (int i = from; i <= to; ++i) {
            set.insert(original[static_cast<size_t>(i - 1)]);
        }
    }
    for (const char* key : added) {
        set.insert(key);
    }
    return set;
}

struct Preset {
    std::string key;
    std::string label;
    PermissionSet permissions;
};

// Worked positions: manager's 1–22 and 24–26 leave out only settings.manageUsers (23) and
// backup.restore (27). Cashier's {1,1},{3,11} skips pos.discount (2). Inventory clerk's 11–18 runs
// from products.view to suppliers.manage. Admin's 1–27 plus the three later keys is all 30. Viewer
// names its five keys directly and gets none of the later ones.
const std::vector<Preset>& presets() {
    static const std::vector<Preset> table = {
        {"admin", "Admin",
         keysAt({{1, 27}}, {AppPermission::inventoryAdjust, AppPermission::posRefund, AppPermission::posCloseDay})},
        {"manager", "Manager",
         keysAt({{1, 22}, {24, 26}},
                {AppPermission::inventoryAdjust, AppPermission::posRefund, AppPermission::posCloseDay})},
        {"pharmacist", "Pharmacist",
         keysAt({{1, 20}}, {AppPermission::inventoryAdjust, AppPermission::posRefund, AppPermission::posCloseDay})},
        {"cashier", "Cashier", keysAt({{1, 1}, {3, 11}}, {AppPermission::posCloseDay})},
        {"inventory_clerk", "Inventory Clerk", keysAt({{11, 18}}, {AppPermission::inventoryAdjust})},
        {"viewer", "Viewer", {"pos.viewSales", "products.view", "inventory.view", "suppliers.view", "reports.view"}},
    };
    return table;
}

} // namespace

// Built once from the table, so the three version-5 keys appear where the table puts them:
// inventory.adjust after inventory.viewCost, pos.refund and pos.closeDay last.
const std::vector<std::string>& AppPermission::all() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& [key, label] : permissionTable()) {
            k.push_back(key);
        }
        return k;
    }();
    return keys;
}

std::string AppPermission::label(std::string_view key) {
    for (const auto& [k, label] : permissionTable()) {
        if (k == key) {
            return label;
        }
    }
    return std::string(key);
}

const std::vector<std::string>& UserRolePreset::all() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& p : presets()) {
            k.push_back(p.key);
        }
        return k;
    }();
    return keys;
}

std::string UserRolePreset::label(std::string_view role) {
    for (const auto& p : presets()) {
        if (p.key == role) {
            return p.label;
        }
    }
    return std::string(role);
}

PermissionSet UserRolePreset::permissionsFor(std::string_view role) {
    for (const auto& p : presets()) {
        if (p.key == role) {
            return p.permissions;
        }
    }
    return {};
}

// dump() without an indent gives compact text, and the set's ascending order makes equal sets give
// identical text.
std::string permissionsToJson(const PermissionSet& set) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& key : set) {
        array.push_back(key);
    }
    return array.dump();
}

// Absent or blank text, and valid JSON that is not an array, fall back to the role's preset. An
// empty array gives an empty set, not the preset. Non-string elements are dropped, and unknown
// string keys are kept.
PermissionSet permissionsFromJson(const std::optional<std::string>& json, std::string_view role) {
    if (json && !isBlank(*json)) {
        nlohmann::json decoded;
        try {
            decoded = nlohmann::json::parse(*json);
        } catch (const nlohmann::json::exception&) {
            throw FormatError("permissions_json is not valid JSON");
        }
        if (decoded.is_array()) {
            PermissionSet set;
            for (const auto& element : decoded) {
                if (element.is_string()) {
                    set.insert(element.get<std::string>());
                }
            }
            return set;
        }
    }
    // For a role outside the preset table this is an empty set, so such a row with no stored
    // permissions gets no keys.
    return UserRolePreset::permissionsFor(role);
}

// Names are matched after trimming and lowercasing, so " Owner " maps to admin. Any name not
// listed, the empty one included, maps to cashier.
std::string normalizeRole(std::string_view text) {
    const std::string r = toLower(trim(text));
    if (r == "owner" || r == "admin") return "admin";
    if (r == "manager") return "manager";
    if (r == "pharmacist") return "pharmacist";
    if (r == "inventory" || r == "inventory_clerk" || r == "inventory clerk") return "inventory_clerk";
    if (r == "viewer") return "viewer";
    return "cashier";
}

} // namespace tallymed
