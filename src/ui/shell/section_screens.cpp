/*
 * Builds the widget shown for a selected section. createSectionScreen maps each AppSection to its
 * screen, handing each the shared AppState and, where a screen links elsewhere, the
 * ShellNavigator. A section value the switch does not handle falls through to
 * createUnavailableSectionScreen, which centres an empty-state box saying the section is not
 * available.
 */
#include "ui/shell/section_screens.h"

#include "app/app_state.h"
#include "ui/dashboard/dashboard_screen.h"
#include "ui/inventory/inventory_screen.h"
#include "ui/kit/empty_state.h"
#include "ui/reports/reports_screen.h"
#include "ui/products/product_import_drawer.h"
#include "ui/products/products_screen.h"
// pos_screen.h reads its QPointer members inline; it needs the panel types complete.
#include "ui/pos/payment_panel.h"
#include "ui/pos/pos_screen.h"
#include "ui/pos/receipt_preview.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/shell_navigator.h"
#include "ui/suppliers/suppliers_screen.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace tallymed {

QWidget* createSectionScreen(AppSection section, AppState& state, ShellNavigator& navigator, QWidget* parent,
                             CartController* registerCart) {
    switch (section) {
    case AppSection::products: {
        auto* screen = new ProductsScreen(state, parent);
        // The connection's context is the screen itself, so the connection is dropped when the
        // screen is deleted on the next switch. `state` is captured by reference and must outlive
        // the screen.
        QObject::connect(screen, &ProductsScreen::importRequested, screen,
                         [screen, &state] { showProductImportDrawer(state, screen); });
        return screen;
    }
    case AppSection::inventory:
        return new InventoryScreen(state, parent);
    case AppSection::suppliers:
        return new SuppliersScreen(state, parent);
    case AppSection::dashboard:
        return new DashboardScreen(state, navigator, parent);
    case AppSection::reports:
        return new ReportsScreen(state, parent);
    case AppSection::pos:
        // With a cart held by the shell, the sale carries over between visits; without one, each
        // new register screen starts its own cart.
        return registerCart != nullptr ? new PosScreen(state, *registerCart, parent) : new PosScreen(state, parent);
    case AppSection::settings:
        return new SettingsScreen(state, navigator, parent);
    }
    // Reached only for a section value that has no case above.
    return createUnavailableSectionScreen(section, parent);
}

QWidget* createUnavailableSectionScreen(AppSection section, QWidget* parent) {
    auto* screen = new QWidget(parent);
    screen->setObjectName(QStringLiteral("unavailableSectionScreen"));
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(32, 32, 32, 32);
    // One part of stretch above and two below put the box above the vertical centre; for example,
    // 100 px of spare height splits into 33 above and 67 below.
    layout->addStretch(1);
    auto* empty =
        new EmptyState(sectionIconName(section), QStringLiteral("Not available yet"),
                       QStringLiteral("The %1 section is not available in this build yet.").arg(sectionLabel(section)),
                       nullptr, false, screen);
    empty->setMaximumWidth(520);
    // Centred by stretches so the box takes its full width and its message wraps evenly.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(empty, 100);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(2);
    return screen;
}

} // namespace tallymed
