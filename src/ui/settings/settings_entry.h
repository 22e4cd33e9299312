#pragma once

#include <QString>

#include <array>

namespace tallymed {

// The entries of the settings screen's navigation, in their order. All eight are always listed;
// what an entry shows depends on the signed-in user's permissions.
enum class SettingsEntry {
    pharmacyProfile,
    taxConfiguration,
    printerReceipts,
    usersRoles,
    paymentMethods,
    cloudSync,
    backupRestore,
    about,
};

inline constexpr std::array<SettingsEntry, 8> allSettingsEntries = {
    SettingsEntry::pharmacyProfile, SettingsEntry::taxConfiguration, SettingsEntry::printerReceipts,
    SettingsEntry::usersRoles,      SettingsEntry::paymentMethods,   SettingsEntry::cloudSync,
    SettingsEntry::backupRestore,   SettingsEntry::about,
};

QString settingsEntryLabel(SettingsEntry entry);
// A Material Icons name for the entry's row.
QString settingsEntryIconName(SettingsEntry entry);

} // namespace tallymed
