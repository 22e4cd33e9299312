#pragma once

#include "ui/kit/section_scaffold.h"
#include "ui/settings/settings_entry.h"

#include <vector>

class QBoxLayout;
class QShortcut;

namespace tallymed {

class AppState;
class BackupFileDialog;
class BackupRestorePanel;
class CloudSyncPanel;
class NoAccessPanel;
class PaymentMethodsPanel;
class SettingsFooter;
class SettingsForm;
class SettingsNavigation;
class SettingsPage;
class ShellNavigator;
class UsersRolesPanel;

// The "Settings" section: its own navigation of eight entries and one panel at a time. The
// profile form serves four entries (so what is typed survives switching between them); users,
// payment methods, cloud sync and backup & restore have their own panels; an entry the signed-in
// user may not use shows the no-access panel. The footer ("Reopen Walkthrough", "Save Settings") sits under every entry
// but users, payment methods and backup, and Ctrl+S saves the profile whatever entry is shown.
// From 960 wide the navigation is a 240 column at the left of the content (at most 820 wide);
// narrower, it sits above the content.
//
// Every panel is a SettingsPage: the screen calls load() on each after every controller change,
// so a panel added later needs only a page and a place in panelFor().
class SettingsScreen : public SectionScaffold {
    Q_OBJECT

public:
    static constexpr int wideLayoutMinWidth = 960;
    static constexpr int navigationWidth = 240;
    static constexpr int maxContentWidth = 820;

    // `backupDialogs` answers the backup page's file dialogs (the system's unless a test passes its own).
    SettingsScreen(AppState& state, ShellNavigator& navigator, QWidget* parent = nullptr,
                   BackupFileDialog* backupDialogs = nullptr);

    void selectEntry(SettingsEntry entry);
    SettingsEntry selectedEntry() const { return m_entry; }
    // The save of the page on screen (the footer's button and Ctrl+S): the profile form where the
    // footer shows, the payment methods on their page, nothing elsewhere; true when it was stored.
    bool save();
    // The footer's "Reopen Walkthrough": on success the shell moves to the dashboard.
    void reopenWalkthrough();

    // The panel shown for the selected entry.
    QWidget* currentPanel() const { return m_current; }
    bool isWideLayout() const { return m_wide; }
    bool footerShown() const;

    SettingsNavigation* navigation() const { return m_navigation; }
    SettingsForm* profileForm() const { return m_profile; }
    UsersRolesPanel* usersRolesPanel() const { return m_users; }
    PaymentMethodsPanel* paymentMethodsPanel() const { return m_payments; }
    CloudSyncPanel* cloudPanel() const { return m_cloud; }
    BackupRestorePanel* backupPanel() const { return m_backup; }
    NoAccessPanel* noAccessPanel() const { return m_noAccess; }
    SettingsFooter* footer() const { return m_footer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void showPanel();
    QWidget* panelFor(SettingsEntry entry) const;
    void applyWidth(int width);

    AppState& m_state;
    ShellNavigator& m_navigator;
    SettingsEntry m_entry = SettingsEntry::pharmacyProfile;
    // False until the first applyWidth() lays the screen out wide.
    bool m_wide = false;

    QWidget* m_body;
    QBoxLayout* m_bodyLayout;
    SettingsNavigation* m_navigation;
    QWidget* m_content;
    SettingsForm* m_profile;
    UsersRolesPanel* m_users;
    PaymentMethodsPanel* m_payments;
    CloudSyncPanel* m_cloud;
    BackupRestorePanel* m_backup;
    NoAccessPanel* m_noAccess;
    std::vector<SettingsPage*> m_pages;
    QWidget* m_current = nullptr;
    SettingsFooter* m_footer;
    QShortcut* m_saveShortcut;
};

} // namespace tallymed
