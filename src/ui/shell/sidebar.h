#pragma once

#include "ui/shell/app_section.h"

#include <QFrame>

#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tallymed {

class AppState;
class SectionList;
class SidebarItem;
class StatusPill;
class UserAvatar;

// The full navigation sidebar, 240 wide: the brand mark, the pharmacy's name (up to two lines)
// and a "Register Ready" pill; one item per visible section; and a footer with the user's
// avatar, name and role, a "System ready" pill and a sign-out button. It draws what the shell
// gives it and reports choices; it never changes the controller itself.
class Sidebar : public QFrame {
    Q_OBJECT

public:
    static constexpr int fullWidth = 240;

    explicit Sidebar(QWidget* parent = nullptr);

    // Shows these sections (rebuilding the items only when the list changed) with one selected.
    void setSections(const std::vector<AppSection>& sections, AppSection selected);
    // Takes the pharmacy's name and the signed-in user from the controller.
    void refresh(const AppState& state);

    std::vector<AppSection> sections() const;
    SidebarItem* itemFor(AppSection section) const;
    QLabel* pharmacyNameLabel() const { return m_pharmacyName; }
    QLabel* userNameLabel() const { return m_userName; }
    QLabel* roleLabel() const { return m_role; }
    UserAvatar* avatar() const { return m_avatar; }
    QToolButton* signOutButton() const { return m_signOut; }

signals:
    void sectionChosen(AppSection section);
    void signOutRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void elidePharmacyName();
    void elideUserName();

    QString m_pharmacyNameText;
    QString m_userNameText;
    QLabel* m_pharmacyName;
    SectionList* m_items;
    UserAvatar* m_avatar;
    QLabel* m_userName;
    QLabel* m_role;
    StatusPill* m_systemPill;
    QToolButton* m_signOut;
};

// A text cut after `maxLines` wrapped lines of `width`, the last one ending in an ellipsis.
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);

// A borderless icon button of the shell (sign-out, notifications, menu) with a tooltip.
QToolButton* makeShellIconButton(const QString& iconName, const QString& tooltip, QWidget* parent);

} // namespace tallymed
