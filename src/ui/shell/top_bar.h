#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace tallymed {

class AppSearchField;
class ConnectivityPill;
class UserAvatar;

// The bar above the section screen, 56 high: the selected section's label (190 wide), a search
// field (at most 520 wide, centred), the connectivity pill, a notifications button without an
// action, the user's avatar and a sign-out button.
class TopBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 56;
    static constexpr int titleWidth = 190;
    static constexpr int searchMaxWidth = 520;

    explicit TopBar(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return m_titleText; }
    void setUserName(const QString& name);

    QLabel* titleLabel() const { return m_title; }
    AppSearchField* searchField() const { return m_search; }
    ConnectivityPill* connectivityPill() const { return m_connectivity; }
    QToolButton* notificationsButton() const { return m_notifications; }
    UserAvatar* avatar() const { return m_avatar; }
    QToolButton* signOutButton() const { return m_signOut; }

signals:
    void searchTextChanged(const QString& text);
    void searchSubmitted(const QString& text);
    void signOutRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideTitle();

    QString m_titleText;
    QLabel* m_title;
    AppSearchField* m_search;
    ConnectivityPill* m_connectivity;
    QToolButton* m_notifications;
    UserAvatar* m_avatar;
    QToolButton* m_signOut;
};

} // namespace tallymed
