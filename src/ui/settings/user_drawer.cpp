/*
 * Builds the drawer that adds or edits an account, with m_permissions as the single holder of the
 * permission set. The role combo replaces the set through chooseRole(), each chip's toggled
 * handler adds or removes one key, and syncChips() writes the set back onto the chips with their
 * signals blocked. refresh() follows the state's busy flag and swaps the save and cancel actions.
 * save() validates the fields, builds a UserInput from them and m_permissions, calls the state's
 * create or update, and closes the drawer only when that call does not throw.
 */
#include "ui/settings/user_drawer.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_combo_box.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/theme.h"
#include "ui/products/catalog_form_p.h"
#include "ui/settings/selectable_chip.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tallymed {

using namespace catalogform;

UserDrawer::UserDrawer(AppState& state, std::optional<AppUser> user, QWidget* parent)
    : AppDrawerFrame(user ? QStringLiteral("Edit User") : QStringLiteral("Add User"),
                     QStringLiteral("Assign a preset role, then adjust exact permissions."), parent),
      m_state(state), m_user(std::move(user)) {
    setObjectName(QStringLiteral("userDrawer"));
    // A new account starts as a cashier with that preset's permissions; an existing one keeps its
    // stored role and stored permissions, even where those differ from its role's preset.
    const std::string startRole = m_user ? m_user->role : std::string("cashier");
    m_permissions = m_user ? m_user->permissions : UserRolePreset::permissionsFor(startRole);

    m_name = lineEdit(QStringLiteral("Full name"), QStringLiteral("nameField"));
    m_nameBox = new AppLabeledField(QStringLiteral("Name *"), m_name);
    // The drawer focuses its content when it opens and when focus strays; the name field takes it.
    setFocusProxy(m_name);
    addField(m_nameBox);

    m_username = lineEdit(QStringLiteral("Username"), QStringLiteral("usernameField"));
    m_usernameBox = new AppLabeledField(QStringLiteral("Username *"), m_username);
    addField(m_usernameBox);

    m_password = lineEdit(QStringLiteral("Password"), QStringLiteral("passwordField"));
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordBox = new AppLabeledField(m_user ? QStringLiteral("New password") : QStringLiteral("Password *"),
                                        m_password, passwordHelper());
    addField(m_passwordBox);

    m_role = new AppComboBox;
    m_role->setObjectName(QStringLiteral("roleComboBox"));
    for (const std::string& role : UserRolePreset::all()) {
        m_role->addItem(QString::fromStdString(UserRolePreset::label(role)), QString::fromStdString(role));
    }
    // A role outside the presets (written by an older program or by hand) stays choosable, so
    // opening and saving the account does not change its role behind the manager's back.
    if (m_role->findData(QString::fromStdString(startRole)) < 0) {
        m_role->addItem(QString::fromStdString(startRole), QString::fromStdString(startRole));
    }
    // This lookup always succeeds, because a role missing from the presets was added just above.
    m_role->setCurrentIndex(m_role->findData(QString::fromStdString(startRole)));
    addField(new AppLabeledField(QStringLiteral("Role preset"), m_role));

    m_active = new SwitchRow(QStringLiteral("Active account"), m_user ? m_user->isActive : true);
    m_active->setObjectName(QStringLiteral("activeSwitchRow"));
    addField(m_active);

    auto* heading = new QLabel(QStringLiteral("Permissions"));
    heading->setObjectName(QStringLiteral("permissionsHeading"));
    AppTheme::styleText(heading, TextStyle::sectionTitle);
    addField(heading);
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("permissionChips"));
    auto* flow = new FlowLayout(8, 8, chips);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const std::string& key : AppPermission::all()) {
        auto* chip = new SelectableChip(QString::fromStdString(AppPermission::label(key)));
        chip->setObjectName(QStringLiteral("permissionChip"));
        chip->setProperty("permissionKey", QString::fromStdString(key));
        // The key is captured by value, so each handler edits only its own key in the shared set.
        connect(chip, &QPushButton::toggled, this, [this, key](bool on) {
            if (on) {
                m_permissions.insert(key);
            } else {
                m_permissions.erase(key);
            }
        });
        flow->addWidget(chip);
        m_chips.emplace(key, chip);
    }
    addField(chips);
    // The chips are created unchecked; this call checks the ones in the starting set before the
    // user can see or save them.
    syncChips();

    if (m_user) {
        m_name->setText(QString::fromStdString(m_user->name));
        m_username->setText(QString::fromStdString(m_user->username));
    }

    m_cancel = new AppButton(QStringLiteral("Cancel"), {}, AppButtonVariant::ghost);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new AppButton(QStringLiteral("Save User"), {}, AppButtonVariant::primary, AppButtonSize::md,
                           QStringLiteral("save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    addFooterWidget(m_cancel);
    addFooterWidget(m_save);

    // activated fires only when the user picks an item, not on setCurrentIndex, so chooseRole()
    // setting the index does not call itself again. Picking the same role again still resets the
    // set to that role's preset.
    connect(m_role, &QComboBox::activated, this,
            [this](int index) { chooseRole(m_role->itemData(index).toString().toStdString()); });
    connect(&m_state, &AppState::changed, this, &UserDrawer::refresh);
    // This first call gives the buttons their actions; after that, refresh() runs on every state
    // change.
    refresh();
}

QString UserDrawer::passwordHelper() const {
    return m_user ? QStringLiteral("Leave blank to keep the current password.")
                  : QStringLiteral("Use at least 6 characters.");
}

void UserDrawer::showEvent(QShowEvent* event) {
    AppDrawerFrame::showEvent(event);
    // Focus goes to the name field only on the first show; later shows leave it alone.
    if (!m_focused) {
        m_focused = true;
        m_name->setFocus(Qt::OtherFocusReason);
    }
}

void UserDrawer::chooseRole(const std::string& role) {
    // For a role that is not in the combo, the selection stays as it is, but the set still becomes
    // permissionsFor() of that role.
    const int index = m_role->findData(QString::fromStdString(role));
    if (index >= 0) {
        m_role->setCurrentIndex(index);
    }
    // Roles only fill the set: a later choice overwrites keys toggled by hand before it.
    m_permissions = UserRolePreset::permissionsFor(role);
    syncChips();
}

void UserDrawer::syncChips() {
    for (const auto& [key, chip] : m_chips) {
        // Blocking the chip's signals stops setChecked() from running the toggled handler, which
        // would otherwise edit m_permissions while it is being read.
        const QSignalBlocker block(chip);
        chip->setChecked(m_permissions.count(key) > 0);
    }
}

void UserDrawer::refresh() {
    const bool busy = m_state.busy();
    m_save->setText(busy ? QStringLiteral("Saving...") : QStringLiteral("Save User"));
    // While the state is busy, both buttons get an empty Action instead of save and close.
    m_save->setAction(busy ? AppButton::Action() : AppButton::Action([this] { save(); }));
    m_cancel->setAction(busy ? AppButton::Action() : AppButton::Action([this] { closeDrawer(); }));
}

bool UserDrawer::validate() {
    const bool nameFilled = !m_name->text().trimmed().isEmpty();
    const bool usernameFilled = !m_username->text().trimmed().isEmpty();
    setFieldError(m_nameBox, nameFilled ? QString() : requiredMessage);
    setFieldError(m_usernameBox, usernameFilled ? QString() : requiredMessage);

    // The length is measured after trimming. Example: "  abcde  " counts as 5 and fails the
    // 6-character rule, while a password that passes is saved untrimmed.
    const qsizetype length = m_password->text().trimmed().size();
    QString passwordMessage;
    // A blank password is an error only for a new account; when editing, it means keep the current
    // password.
    if (length == 0 && !m_user) {
        passwordMessage = requiredMessage;
    } else if (length > 0 && length < minPasswordLength) {
        passwordMessage = QStringLiteral("Use at least 6 characters");
    }
    setFieldError(m_passwordBox, passwordMessage, passwordHelper());
    return nameFilled && usernameFilled && passwordMessage.isEmpty();
}

void UserDrawer::closeDrawer() {
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        drawer->close();
    }
}

void UserDrawer::save() {
    // This busy check also covers calls made directly rather than through the button, whose action
    // is emptied while busy.
    if (m_state.busy() || !validate()) {
        return;
    }
    UserInput input;
    input.name = m_name->text().toStdString();
    input.username = m_username->text().toStdString();
    // A password of only whitespace is left unset, which validate() allows only when editing.
    if (!m_password->text().trimmed().isEmpty()) {
        input.password = m_password->text().toStdString();
    }
    input.role = m_role->currentData().toString().toStdString();
    input.permissions = m_permissions;
    input.isActive = m_active->isOn();
    // The success toast goes to the window, captured before saving, rather than to the drawer,
    // which is closed just before the toast is shown.
    QPointer<QWidget> window = this->window();
    try {
        if (m_user) {
            m_state.updateUser(m_user->id, input);
        } else {
            m_state.createUser(input);
        }
    } catch (const std::exception& e) {
        // On failure the drawer stays open and keeps everything that was entered.
        showErrorSnack(this, e);
        return;
    }
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        drawer->close(true);
    }
    showSuccessSnack(window, QStringLiteral("User saved."));
}

AppDrawer* showUserForm(AppState& state, std::optional<AppUser> user, QWidget* context) {
    // The drawer is created here for `user`, or for a new account when there is none, and handed
    // to showAppDrawer at a width of 720.
    return showAppDrawer(context, new UserDrawer(state, std::move(user)), UserDrawer::drawerWidth);
}

} // namespace tallymed
