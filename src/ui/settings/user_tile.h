#pragma once

#include "core/models/entities.h"

#include <QAbstractButton>

class QLabel;

namespace tallymed {

class StatusPill;

// The first character of a trimmed name in capitals, as the users list's avatars show it; "?"
// for a blank name.
QString userTileLetter(const QString& name);

// One account in the users list: a round avatar with the name's first letter, the name, under it
// "{username} · {role label}", a "You" pill on the signed-in user's own tile and an "Active" or
// "Inactive" pill. Clicking it emits clicked() (the panel opens the drawer).
class UserTile : public QAbstractButton {
    Q_OBJECT

public:
    UserTile(const AppUser& user, bool isSignedInUser, QWidget* parent = nullptr);

    const AppUser& user() const { return m_user; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* detailLabel() const { return m_detail; }
    // The "You" pill, or nullptr on other users' tiles.
    StatusPill* youPill() const { return m_you; }
    StatusPill* statusPill() const { return m_status; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppUser m_user;
    QLabel* m_name;
    QLabel* m_detail;
    StatusPill* m_you = nullptr;
    StatusPill* m_status;
    bool m_hovered = false;
};

} // namespace tallymed
