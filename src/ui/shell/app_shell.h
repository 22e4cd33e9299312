#pragma once

#include "ui/shell/app_section.h"
#include "ui/shell/shell_navigator.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMessageBox;
class QToolButton;

namespace tallymed {

class AppState;
class AppDrawer;
class CartController;
class NavigationRail;
class Sidebar;
class TopBar;

// The frame shown while a user is signed in: the navigation between the sections the user may
// open, the top bar and the selected section's screen. It watches the controller: the visible
// sections are recomputed on every `changed()`, and a selected section that is no longer visible
// falls back to the dashboard. F1 to F4 select dashboard, POS, products and inventory anywhere in
// the window; a key whose section is hidden does nothing.
//
// The frame follows the width: from 980 the full sidebar, from 720 the navigation rail, below 720
// a title bar whose menu button opens the full sidebar as a drawer from the left.
class AppShell : public QWidget, public ShellNavigator {
    Q_OBJECT

public:
    enum class Frame { sidebar, rail, drawer };
    static constexpr int fullSidebarMinWidth = 980;
    static constexpr int railMinWidth = 720;
    static Frame frameForWidth(int width);

    explicit AppShell(AppState& state, QWidget* parent = nullptr);
    ~AppShell() override;

    // ShellNavigator: selects a visible section (a hidden one is ignored) and closes the
    // navigation drawer; selecting the shown section keeps its screen.
    void selectSection(AppSection section) override;
    AppSection selectedSection() const override { return m_selected; }

    std::vector<AppSection> visibleSections() const { return m_visible; }
    Frame frame() const { return m_frame; }
    // The text of the top-bar search field; no screen acts on it yet.
    QString searchText() const { return m_searchText; }
    QWidget* sectionScreen() const { return m_sectionScreen; }
    // The register's cart: it lives as long as the signed-in session, whatever section is shown.
    CartController& registerCart() const { return *m_cart; }

    Sidebar* sidebar() const { return m_sidebar; }
    NavigationRail* rail() const { return m_rail; }
    TopBar* topBar() const { return m_topBar; }
    QWidget* titleBar() const { return m_titleBar; }
    QToolButton* menuButton() const { return m_menuButton; }
    // The open navigation drawer of the narrow frame, or nullptr.
    AppDrawer* navigationDrawer() const;
    // Opens the navigation drawer (the menu button's action).
    void openNavigationDrawer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void applyFrame();
    void showSectionScreen();
    void updateNavigation();
    // Signs out, after asking when the register holds a sale in progress (its cart has items).
    void signOut();
    void submitSearch(const QString& text);
    void finishSignOut();

    AppState& m_state;
    CartController* m_cart;
    AppSection m_selected = AppSection::dashboard;
    std::optional<std::string> m_shownReloadFailure;
    std::vector<AppSection> m_visible;
    Frame m_frame = Frame::sidebar;
    QString m_searchText;

    Sidebar* m_sidebar;
    NavigationRail* m_rail;
    QWidget* m_verticalRule;
    QWidget* m_titleBar;
    QToolButton* m_menuButton;
    QLabel* m_titleBarLabel;
    TopBar* m_topBar;
    QWidget* m_horizontalRule;
    QWidget* m_sectionHost;
    QWidget* m_sectionScreen = nullptr;
    QPointer<AppDrawer> m_drawer;
    QPointer<QMessageBox> m_signOutQuestion;
    QPointer<Sidebar> m_drawerSidebar;
};

} // namespace tallymed
