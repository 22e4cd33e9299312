#pragma once

#include "core/models/entities.h"
#include "ui/kit/app_drawer_frame.h"

#include <map>
#include <optional>
#include <string>

class QComboBox;
class QLineEdit;

namespace tallymed {

class AppButton;
class AppDrawer;
class AppLabeledField;
class AppState;
class SelectableChip;
namespace catalogform {
class SwitchRow;
}

// The drawer that adds a local account or edits one: name, username, password, role preset,
// active flag and the exact permission set. Choosing a role replaces the set with the role's
// preset; each of the 27 chips then adds or removes one key, and the set saved is exactly what
// the chips show. For a new account the password is required; for an existing one a blank
// password keeps the current one. A non-blank password (measured trimmed) needs 6 characters and
// is passed on exactly as typed. Save calls AppState::createUser or updateUser; on success the
// drawer closes with "User saved.", on failure it stays open and shows the error toast.
class UserDrawer : public AppDrawerFrame {
    Q_OBJECT

public:
    static constexpr int drawerWidth = 720;
    static constexpr int minPasswordLength = 6;

    // `user` is the account to edit, or none for a new one.
    UserDrawer(AppState& state, std::optional<AppUser> user, QWidget* parent = nullptr);

    void save();
    // Picks a role the way the role choice does: the set becomes the role's preset.
    void chooseRole(const std::string& role);

    const PermissionSet& permissions() const { return m_permissions; }
    SelectableChip* chip(const std::string& key) const { return m_chips.at(key); }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* usernameField() const { return m_username; }
    QLineEdit* passwordField() const { return m_password; }
    QComboBox* roleField() const { return m_role; }
    catalogform::SwitchRow* activeRow() const { return m_active; }
    AppLabeledField* nameBox() const { return m_nameBox; }
    AppLabeledField* usernameBox() const { return m_usernameBox; }
    AppLabeledField* passwordBox() const { return m_passwordBox; }
    AppButton* saveButton() const { return m_save; }
    AppButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    bool validate();
    void syncChips();
    void closeDrawer();
    QString passwordHelper() const;

    AppState& m_state;
    std::optional<AppUser> m_user;
    PermissionSet m_permissions;
    QLineEdit* m_name;
    QLineEdit* m_username;
    QLineEdit* m_password;
    QComboBox* m_role;
    catalogform::SwitchRow* m_active;
    AppLabeledField* m_nameBox;
    AppLabeledField* m_usernameBox;
    AppLabeledField* m_passwordBox;
    std::map<std::string, SelectableChip*> m_chips;
    AppButton* m_cancel;
    AppButton* m_save;
    bool m_focused = false;
};

// Opens the user drawer (720 wide) for `user`, or for a new account, on the window of `context`.
AppDrawer* showUserForm(AppState& state, std::optional<AppUser> user, QWidget* context);

} // namespace tallymed
