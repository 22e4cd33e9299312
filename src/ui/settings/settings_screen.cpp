/*
 * Builds the Settings section's body as a navigation column beside a content column that holds
 * every panel, hidden, and then shows one panel at a time. The selected entry is kept in m_entry.
 * Both selectEntry() and the state's changed signal end in showPanel(), which asks panelFor()
 * which panel the signed-in user's permissions allow and swaps it with m_current. refresh()
 * reloads every SettingsPage before that swap, so the panel that appears already holds current
 * data. save() sends the footer button and Ctrl+S to the save of whatever is on screen, and an
 * event filter on the body flips the layout direction by width.
 */
#include "ui/settings/settings_screen.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "ui/kit/app_toast.h"
#include "ui/settings/backup_file_dialog.h"
#include "ui/settings/backup_restore_panel.h"
#include "ui/settings/cloud_sync_panel.h"
#include "ui/settings/no_access_panel.h"
#include "ui/settings/payment_methods_panel.h"
#include "ui/settings/settings_footer.h"
#include "ui/settings/settings_form.h"
#include "ui/settings/settings_navigation.h"
#include "ui/settings/users_roles_panel.h"
#include "ui/shell/shell_navigator.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPointer>
#include <QShortcut>

namespace tallymed {

SettingsScreen::SettingsScreen(AppState& state, ShellNavigator& navigator, QWidget* parent,
                               BackupFileDialog* backupDialogs)
    : SectionScaffold(QStringLiteral("Settings"), QStringLiteral("Edit pharmacy profile and local receipt defaults."),
                      nullptr, parent),
      m_state(state), m_navigator(navigator) {
    setObjectName(QStringLiteral("settingsScreen"));
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("settingsBody"));
    // The starting direction is only provisional: applyWidth() sets the real direction and the
    // navigation width, first from the call at the end of this constructor and then on each body
    // resize.
    m_bodyLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(24);

    m_navigation = new SettingsNavigation;
    m_bodyLayout->addWidget(m_navigation, 0);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("settingsContent"));
    m_content->setMaximumWidth(maxContentWidth);
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(20);
    m_profile = new SettingsForm(state);
    m_users = new UsersRolesPanel(state);
    m_payments = new PaymentMethodsPanel(state);
    m_cloud = new CloudSyncPanel(state);
    // If the caller passes no dialog object, the backup panel gets BackupFileDialog::system().
    m_backup = new BackupRestorePanel(state, backupDialogs ? *backupDialogs : BackupFileDialog::system());
    m_noAccess = new NoAccessPanel;
    // The no-access panel is left out of m_pages, so refresh() never loads it; it is only shown or
    // hidden.
    m_pages = {m_profile, m_users, m_payments, m_cloud, m_backup};
    // Every panel starts hidden, so showPanel() is the only place where one becomes visible.
    for (QWidget* panel : {static_cast<QWidget*>(m_profile), static_cast<QWidget*>(m_users),
                           static_cast<QWidget*>(m_payments), static_cast<QWidget*>(m_cloud),
                           static_cast<QWidget*>(m_backup), static_cast<QWidget*>(m_noAccess)}) {
        panel->hide();
        contentLayout->addWidget(panel);
    }
    m_footer = new SettingsFooter;
    m_footer->setActions([this] { reopenWalkthrough(); }, [this] { save(); });
    contentLayout->addWidget(m_footer);
    contentLayout->addStretch(1);
    m_bodyLayout->addWidget(m_content, 1);
    addBlock(m_body);
    // The filter passes the body's resize events to eventFilter(), which turns them into
    // applyWidth() calls.
    m_body->installEventFilter(this);

    m_saveShortcut = new QShortcut(QKeySequence::Save, this);
    // The shortcut fires only while focus is inside this screen or one of its children.
    m_saveShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_saveShortcut, &QShortcut::activated, this, [this] { save(); });
    connect(m_navigation, &SettingsNavigation::entrySelected, this, &SettingsScreen::selectEntry);
    connect(&m_state, &AppState::changed, this, &SettingsScreen::refresh);
    // m_wide starts false and 960 >= 960 counts as wide, so this call always lays the screen out
    // wide and fixes the navigation at 240; without it the navigation would have no fixed width
    // until the body's first resize.
    applyWidth(wideLayoutMinWidth);
    showPanel();
}

void SettingsScreen::selectEntry(SettingsEntry entry) {
    m_entry = entry;
    m_navigation->setSelected(entry);
    showPanel();
}

// The result depends only on the entry, not on the panel shown: Users with the no-access panel
// still has no footer, while Pharmacy Profile with the no-access panel keeps it.
bool SettingsScreen::footerShown() const {
    return m_entry != SettingsEntry::usersRoles && m_entry != SettingsEntry::paymentMethods &&
           m_entry != SettingsEntry::backupRestore;
}

// Four entries fall through the switch to the profile form, so text typed under one of them is
// still there under another. Cloud sync is the one entry with no permission check here.
QWidget* SettingsScreen::panelFor(SettingsEntry entry) const {
    QWidget* const noAccess = m_noAccess;
    switch (entry) {
    case SettingsEntry::usersRoles:
        return m_state.hasPermission(AppPermission::settingsManageUsers) ? m_users : noAccess;
    case SettingsEntry::paymentMethods:
        return m_state.hasPermission(AppPermission::settingsManagePayments) ? m_payments : noAccess;
    case SettingsEntry::backupRestore:
        return m_state.hasAnyPermission({AppPermission::backupCreate, AppPermission::backupTestRestore,
                                         AppPermission::backupRestore})
                   ? static_cast<QWidget*>(m_backup)
                   : noAccess;
    case SettingsEntry::cloudSync:
        return static_cast<QWidget*>(m_cloud);
    case SettingsEntry::pharmacyProfile:
    case SettingsEntry::taxConfiguration:
    case SettingsEntry::printerReceipts:
    case SettingsEntry::about:
        break;
    }
    return m_state.hasPermission(AppPermission::settingsEditProfile) ? m_profile : noAccess;
}

void SettingsScreen::showPanel() {
    QWidget* next = panelFor(m_entry);
    // The panel is swapped only when it changes, so reselecting the same entry does not hide and
    // reshow it. The footer's visibility and busy state are updated on every call.
    if (next != m_current) {
        if (m_current) {
            m_current->hide();
        }
        m_current = next;
        // panelFor() always returns one of the member panels, so m_current is null only before the
        // first call.
        m_current->show();
    }
    m_footer->setVisible(footerShown());
    m_footer->setBusy(m_state.busy());
}

// Pages load before showPanel(), so a panel that becomes visible already shows the reloaded data.
void SettingsScreen::refresh() {
    for (SettingsPage* page : m_pages) {
        page->load();
    }
    // The signed-in user's permissions may have changed with the reload.
    showPanel();
}

bool SettingsScreen::save() {
    // Ctrl+S does what the save button on screen does: the footer's profile save where the footer
    // shows, the page's own save on Payment Methods, and nothing on pages that have none (their
    // changes are saved by their drawers or are not settings at all).
    if (footerShown()) {
        return m_profile->save();
    }
    // The check compares against m_current, not the entry, so Payment Methods showing the
    // no-access panel saves nothing and returns false.
    if (m_current == m_payments) {
        return m_payments->save();
    }
    return false;
}

void SettingsScreen::reopenWalkthrough() {
    // The QPointer becomes null if the screen is destroyed during m_state.reopenWalkthrough(), so
    // nothing touches this widget afterwards.
    QPointer<SettingsScreen> self(this);
    try {
        m_state.reopenWalkthrough();
    } catch (const std::exception& e) {
        if (self) {
            showErrorSnack(this, e);
        }
        return;
    }
    // A screen that is no longer visible shows no toast and does not move the shell to the
    // dashboard.
    if (!self || !isVisible()) {
        return;
    }
    showSuccessSnack(this, QStringLiteral("Walkthrough reopened."));
    m_navigator.selectSection(AppSection::dashboard);
}

bool SettingsScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body && event->type() == QEvent::Resize) {
        applyWidth(m_body->width());
    }
    return SectionScaffold::eventFilter(watched, event);
}

void SettingsScreen::applyWidth(int width) {
    // Example: at width 959 the layout is narrow and at 960 it is wide. A width on the same side
    // as the current layout returns early, so resizing within one layout changes nothing.
    const bool wide = width >= wideLayoutMinWidth;
    if (wide == m_wide) {
        return;
    }
    m_wide = wide;
    m_bodyLayout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (wide) {
        m_navigation->setFixedWidth(navigationWidth);
    } else {
        // setFixedWidth set both bounds, so both must be reset for the navigation to stretch
        // across the full width above the content.
        m_navigation->setMinimumWidth(0);
        m_navigation->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

} // namespace tallymed
