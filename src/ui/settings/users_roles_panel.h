#pragma once

#include "core/models/entities.h"
#include "ui/settings/settings_page.h"

#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tallymed {

class AppButton;
class AppState;
class UserTile;

// The pharmacy's local accounts, one tile each in the controller's list order, and "Add User".
// A tile opens the user drawer for its account. Accounts are saved by the drawer, so the page
// has nothing of its own to save; it redraws from the reloaded list after every change.
class UsersRolesPanel : public SettingsPage {
    Q_OBJECT

public:
    explicit UsersRolesPanel(AppState& state, QWidget* parent = nullptr);

    void load() override;
    bool save() override { return false; }
    bool isDirty() const override { return false; }

    AppButton* addUserButton() const { return m_addUser; }
    std::vector<UserTile*> tiles() const { return m_tiles; }

private:
    void openDrawer(std::optional<AppUser> user);

    AppState& m_state;
    AppButton* m_addUser;
    QVBoxLayout* m_list;
    std::vector<UserTile*> m_tiles;
    std::vector<AppUser> m_shownUsers;
    std::optional<std::string> m_shownSignedInId;
    bool m_loaded = false;
};

} // namespace tallymed
