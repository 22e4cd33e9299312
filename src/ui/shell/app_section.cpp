/*
 * Maps each section to its navigation label, icon name, required permission keys and function key,
 * and works out which sections the signed-in user may open. visibleSections walks allSections in
 * order and keeps each section for which isSectionVisible holds. The dashboard always passes, and
 * every other section needs at least one of its sectionPermissions keys through
 * AppState::hasAnyPermission. Each switch falls back to an empty string or the empty permission
 * list for a value outside the enumeration.
 */
#include "ui/shell/app_section.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"

namespace tallymed {

const std::vector<AppSection>& allSections() {
    // This order is the navigation order, and visibleSections keeps it when it filters.
    static const std::vector<AppSection> sections = {AppSection::dashboard, AppSection::pos,       AppSection::products,
                                                     AppSection::inventory, AppSection::suppliers, AppSection::reports,
                                                     AppSection::settings};
    return sections;
}

QString sectionLabel(AppSection section) {
    switch (section) {
    case AppSection::dashboard:
        return QStringLiteral("Dashboard");
    case AppSection::pos:
        return QStringLiteral("Sales / POS");
    case AppSection::products:
        return QStringLiteral("Products");
    case AppSection::inventory:
        return QStringLiteral("Inventory");
    case AppSection::suppliers:
        return QStringLiteral("Suppliers");
    case AppSection::reports:
        return QStringLiteral("Reports");
    case AppSection::settings:
        return QStringLiteral("Settings");
    }
    // Reached only for a value outside the enumeration, such as a cast integer, which gets an
    // empty label.
    return QString();
}

QString sectionIconName(AppSection section) {
    switch (section) {
    case AppSection::dashboard:
        return QStringLiteral("dashboard");
    case AppSection::pos:
        return QStringLiteral("point_of_sale");
    case AppSection::products:
        return QStringLiteral("inventory_2");
    case AppSection::inventory:
        return QStringLiteral("warehouse");
    case AppSection::suppliers:
        return QStringLiteral("people");
    case AppSection::reports:
        return QStringLiteral("bar_chart");
    case AppSection::settings:
        return QStringLiteral("settings");
    }
    return QString();
}

const std::vector<std::string>& sectionPermissions(AppSection section) {
    using namespace AppPermission;
    // The lists are function-local statics, so the returned references stay valid for the life of
    // the program; none serves both as the dashboard's list and as the fallback.
    static const std::vector<std::string> none;
    static const std::vector<std::string> pos = {posSell};
    static const std::vector<std::string> products = {productsView};
    static const std::vector<std::string> inventory = {inventoryView};
    static const std::vector<std::string> suppliers = {suppliersView};
    // Either key opens Reports, so a user who holds only posViewSales still sees the section.
    static const std::vector<std::string> reports = {reportsView, posViewSales};
    // Any one of these seven keys is enough to show Settings, for example a user who may only
    // create backups.
    static const std::vector<std::string> settings = {settingsView,           settingsEditProfile, settingsManageUsers,
                                                      settingsManagePayments, backupCreate,        backupTestRestore,
                                                      backupRestore};
    switch (section) {
    case AppSection::dashboard:
        return none;
    case AppSection::pos:
        return pos;
    case AppSection::products:
        return products;
    case AppSection::inventory:
        return inventory;
    case AppSection::suppliers:
        return suppliers;
    case AppSection::reports:
        return reports;
    case AppSection::settings:
        return settings;
    }
    return none;
}

bool isSectionVisible(AppSection section, const AppState& state) {
    // Tested before the permissions, so the dashboard's empty list never reaches hasAnyPermission
    // and its visibility does not depend on how an empty list is treated.
    if (section == AppSection::dashboard) {
        return true;
    }
    return state.hasAnyPermission(sectionPermissions(section));
}

std::vector<AppSection> visibleSections(const AppState& state) {
    // Because the dashboard always passes, the result holds at least the dashboard; for example, a
    // user holding only posSell gets {dashboard, pos}.
    std::vector<AppSection> visible;
    for (const AppSection section : allSections()) {
        if (isSectionVisible(section, state)) {
            visible.push_back(section);
        }
    }
    return visible;
}

// Only F1 to F4 are mapped, and any other key, F5 included, gives nullopt.
std::optional<AppSection> sectionForFunctionKey(int key) {
    switch (key) {
    case Qt::Key_F1:
        return AppSection::dashboard;
    case Qt::Key_F2:
        return AppSection::pos;
    case Qt::Key_F3:
        return AppSection::products;
    case Qt::Key_F4:
        return AppSection::inventory;
    default:
        return std::nullopt;
    }
}

} // namespace tallymed
