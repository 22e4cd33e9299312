/*
 * Lists the accounts as UserTiles in a card with an Add User button. load() refreshes the button's
 * action on every call but rebuilds the tiles only when the user list or the signed-in user's id
 * differs from what was last shown. Both the tiles and the button open the user drawer through
 * showUserForm().
 */
#include "ui/settings/users_roles_panel.h"

#include "app/app_state.h"
#include "ui/kit/app_button.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/theme.h"
#include "ui/settings/user_drawer.h"
#include "ui/settings/user_tile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tallymed {

UsersRolesPanel::UsersRolesPanel(AppState& state, QWidget* parent) : SettingsPage(parent), m_state(state) {
    setObjectName(QStringLiteral("usersRolesPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new SurfacePanel(20);
    outer->addWidget(card);
    outer->addStretch(1);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Users & Roles"));
    title->setObjectName(QStringLiteral("usersRolesTitle"));
    AppTheme::styleText(title, TextStyle::sectionTitle);
    header->addWidget(title, 1);
    m_addUser = new AppButton(QStringLiteral("Add User"), {}, AppButtonVariant::primary, AppButtonSize::md,
                              QStringLiteral("add"));
    m_addUser->setObjectName(QStringLiteral("addUserButton"));
    header->addWidget(m_addUser);
    card->contentLayout()->addLayout(header);
    card->contentLayout()->addSpacing(8);

    m_list = new QVBoxLayout;
    m_list->setSpacing(10);
    card->contentLayout()->addLayout(m_list);
    load();
}

void UsersRolesPanel::load() {
    // While the state is busy, the button gets an empty action instead of opening a new-account
    // drawer.
    m_addUser->setAction(m_state.busy() ? AppButton::Action()
                                        : AppButton::Action([this] { openDrawer(std::nullopt); }));
    const auto& current = m_state.currentUser();
    const std::optional<std::string> signedInId = current ? std::optional(current->id) : std::nullopt;
    // m_loaded makes the first call build the list even when the state holds no users and no one
    // is signed in, since those would match the empty defaults.
    if (m_loaded && m_state.users() == m_shownUsers && signedInId == m_shownSignedInId) {
        return;
    }
    m_loaded = true;
    m_shownUsers = m_state.users();
    m_shownSignedInId = signedInId;
    for (UserTile* tile : m_tiles) {
        tile->hide();
        // Later: this may run from a change signalled while the tile's own click is handled.
        tile->deleteLater();
    }
    m_tiles.clear();
    for (const AppUser& user : m_shownUsers) {
        auto* tile = new UserTile(user, signedInId == user.id);
        // The account is copied into the lambda, so a click opens this tile's account even after
        // m_shownUsers is replaced.
        connect(tile, &UserTile::clicked, this, [this, user] { openDrawer(user); });
        m_list->addWidget(tile);
        m_tiles.push_back(tile);
    }
}

void UsersRolesPanel::openDrawer(std::optional<AppUser> user) {
    showUserForm(m_state, std::move(user), this);
}

} // namespace tallymed
