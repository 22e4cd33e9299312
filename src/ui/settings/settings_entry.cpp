/*
 * Maps each settings entry to its navigation label and to its icon name, using one switch per
 * function.
 */
#include "ui/settings/settings_entry.h"

namespace tallymed {

QString settingsEntryLabel(SettingsEntry entry) {
    // The switch has no default, so a compiler that warns on unhandled enumerators flags a new
    // entry missing here; the empty string below is reached only by a value outside the
    // enumeration.
    switch (entry) {
    case SettingsEntry::pharmacyProfile:
        return QStringLiteral("Pharmacy Profile");
    case SettingsEntry::taxConfiguration:
        return QStringLiteral("Tax Configuration");
    case SettingsEntry::printerReceipts:
        return QStringLiteral("Printer & Receipts");
    case SettingsEntry::usersRoles:
        return QStringLiteral("Users & Roles");
    case SettingsEntry::paymentMethods:
        return QStringLiteral("Payment Methods");
    case SettingsEntry::cloudSync:
        return QStringLiteral("Cloud Sync");
    case SettingsEntry::backupRestore:
        return QStringLiteral("Backup & Restore");
    case SettingsEntry::about:
        return QStringLiteral("About");
    }
    return QString();
}

// The cases follow the same order as the labels; an empty name comes back only for a value outside
// the enumeration.
QString settingsEntryIconName(SettingsEntry entry) {
    switch (entry) {
    case SettingsEntry::pharmacyProfile:
        return QStringLiteral("storefront");
    case SettingsEntry::taxConfiguration:
        return QStringLiteral("receipt_long");
    case SettingsEntry::printerReceipts:
        return QStringLiteral("print");
    case SettingsEntry::usersRoles:
        return QStringLiteral("group");
    case SettingsEntry::paymentMethods:
        return QStringLiteral("payments");
    case SettingsEntry::cloudSync:
        return QStringLiteral("cloud_sync");
    case SettingsEntry::backupRestore:
        return QStringLiteral("backup");
    case SettingsEntry::about:
        return QStringLiteral("info");
    }
    return QString();
}

} // namespace tallymed
