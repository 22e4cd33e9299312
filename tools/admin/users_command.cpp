// tallymed-admin users FILE [--json]: every local account of a database file, for support staff
// answering "who can do what here". Read-only; password hashes and salts are never read.
#include "command.h"

#include "core/auth/permissions.h"
#include "core/db/database_file.h"
#include "core/util/durable_file.h"
#include "core/util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>

namespace tallymed::admin {
namespace {

struct Account {
    std::string id;
    std::string name;
    std::string username;
    std::string role;
    bool isActive = true;
    std::vector<std::string> permissions;
    std::optional<std::string> lastLoginAt;
};

// The user's keys as the file stores them, in their stored order. A row without a stored set (an
// older file not yet upgraded) has its role's preset, as Tallymed gives it on opening.
std::vector<std::string> storedPermissions(const std::optional<std::string>& json, const std::string& role,
                                           const std::string& username) {
    const bool blank = !json || json->find_first_not_of(" \t\r\n") == std::string::npos;
    if (!blank) {
        const auto parsed = nlohmann::json::parse(*json, nullptr, false);
        if (parsed.is_discarded()) {
            throw std::runtime_error("The permissions of user " + username + " are not readable (not valid JSON).");
        }
        if (parsed.is_array()) {
            std::vector<std::string> keys;
            std::set<std::string> seen;
            for (const auto& element : parsed) {
                if (element.is_string() && seen.insert(element.get<std::string>()).second) {
                    keys.push_back(element.get<std::string>());
                }
            }
            return keys;
        }
    }
    const PermissionSet preset = UserRolePreset::permissionsFor(role);
    return {preset.begin(), preset.end()};
}

std::vector<Account> readAccounts(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file)) {
        throw std::runtime_error("No database file at " + pathToUtf8(file) + ".");
    }
    // Read-only with a busy timeout; a file that is busy, crashed mid-write, not a database,
    // not Tallymed's or from a newer Tallymed is named as such and left as it is.
    const auto connection = openDatabaseForReading(file);
    SQLite::Database& db = *connection;
    std::vector<Account> accounts;
    try {
        requireKnownTallymedFile(file, readDatabaseFileFacts(db), false);
        std::set<std::string> columns;
        SQLite::Statement info(db, "PRAGMA table_info(users)");
        while (info.executeStep()) {
            columns.insert(info.getColumn(1).getString());
        }
        if (columns.empty()) {
            throw std::runtime_error(pathToUtf8(file) + " is not a Tallymed database.");
        }
        // Files from before the permission and sign-in columns still list; the missing column
        // reads as NULL. The column names come from this fixed text, never from the file.
        const auto column = [&](const char* name) {
            return columns.count(name) ? std::string(name) : std::string("NULL AS ") + name;
        };
        SQLite::Statement st(db, "SELECT id, name, username, role, " + column("permissions_json") + ", " +
                                     column("is_active") + ", " + column("last_login_at") +
                                     " FROM users ORDER BY name COLLATE NOCASE, username COLLATE NOCASE, id");
        while (st.executeStep()) {
            Account a;
            a.id = st.getColumn(0).getString();
            a.name = st.getColumn(1).getString();
            a.username = st.getColumn(2).getString();
            a.role = st.getColumn(3).getString();
            const std::optional<std::string> json =
                st.getColumn(4).isNull() ? std::nullopt : std::optional(st.getColumn(4).getString());
            a.isActive = st.getColumn(5).isNull() || st.getColumn(5).getInt64() != 0;
            if (!st.getColumn(6).isNull() && !st.getColumn(6).getString().empty()) {
                a.lastLoginAt = st.getColumn(6).getString();
            }
            a.permissions = storedPermissions(json, a.role, a.username);
            accounts.push_back(std::move(a));
        }
    } catch (const SQLite::Exception& e) {
        throw StateError(databaseFailureText(file, e.getExtendedErrorCode(), e.getErrorStr()));
    }
    return accounts;
}

void printJson(const std::vector<Account>& accounts, std::ostream& out) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Account& a : accounts) {
        nlohmann::ordered_json entry;
        entry["id"] = a.id;
        entry["name"] = a.name;
        entry["username"] = a.username;
        entry["role"] = a.role;
        entry["isActive"] = a.isActive;
        entry["permissions"] = a.permissions;
        entry["lastLoginAt"] = a.lastLoginAt ? nlohmann::ordered_json(*a.lastLoginAt) : nlohmann::ordered_json();
        list.push_back(std::move(entry));
    }
    out << list.dump(2) << "\n";
}

void printText(const std::vector<Account>& accounts, std::ostream& out) {
    out << accounts.size() << (accounts.size() == 1 ? " account" : " accounts") << "\n";
    for (const Account& a : accounts) {
        out << "\n" << a.name << " (" << a.username << ")\n";
        out << "  Id: " << a.id << "\n";
        out << "  Role: " << UserRolePreset::label(a.role) << " (" << a.role << ")\n";
        out << "  Active: " << (a.isActive ? "yes" : "no") << "\n";
        out << "  Last sign-in: " << (a.lastLoginAt ? *a.lastLoginAt : std::string("never")) << "\n";
        out << "  Permissions (" << a.permissions.size() << "):";
        if (a.permissions.empty()) {
            out << " none";
        }
        out << "\n";
        for (const std::string& key : a.permissions) {
            out << "    " << key << " - " << AppPermission::label(key) << "\n";
        }
    }
}

int users(const std::vector<std::string>& arguments, std::istream&, std::ostream& out) {
    std::vector<std::string> args = arguments;
    const bool json = takeFlag(args, "--json");
    if (args.size() != 1) {
        throw UsageError{"users takes exactly one FILE"};
    }
    const std::vector<Account> accounts = readAccounts(args[0]);
    if (json) {
        printJson(accounts, out);
    } else {
        printText(accounts, out);
    }
    return 0;
}

const Registration registration{Command{"users", "users FILE [--json]",
                                        "Lists every account of a database file: name, username, role, active "
                                        "flag, permissions and last sign-in (never passwords); changes nothing.",
                                        users}};

} // namespace
} // namespace tallymed::admin
