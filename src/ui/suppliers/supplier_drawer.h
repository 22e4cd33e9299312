#pragma once

#include "ui/kit/app_drawer_frame.h"

class QLineEdit;
class QPlainTextEdit;

namespace tallymed {

class AppButton;
class AppDrawer;
class AppLabeledField;
class AppState;
class StatusPill;

// The drawer that adds a supplier: name (required), phone, e-mail and address. Save hands a
// SupplierInput of the raw texts to AppState::addSupplier; on success the drawer closes with the
// toast "Supplier saved.", on failure it shows the error toast and keeps what was typed. While the
// controller is busy both buttons are disabled and Save reads "Saving...".
class SupplierDrawer : public AppDrawerFrame {
    Q_OBJECT

public:
    static constexpr int drawerWidth = 520;

    explicit SupplierDrawer(AppState& state, QWidget* parent = nullptr);

    // Runs the check and, when it passes, the save.
    void save();

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* phoneField() const { return m_phone; }
    QLineEdit* emailField() const { return m_email; }
    QPlainTextEdit* addressField() const { return m_address; }
    AppLabeledField* nameBox() const { return m_nameBox; }
    AppButton* saveButton() const { return m_save; }
    AppButton* cancelButton() const { return m_cancel; }
    StatusPill* errorPill() const { return m_errorPill; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    bool validate();
    void closeDrawer();

    AppState& m_state;
    QLineEdit* m_name;
    QLineEdit* m_phone;
    QLineEdit* m_email;
    QPlainTextEdit* m_address;
    AppLabeledField* m_nameBox;
    StatusPill* m_errorPill;
    AppButton* m_cancel;
    AppButton* m_save;
    bool m_focused = false;
};

// Opens the supplier drawer (520 wide) on the window of `context`; connect to the returned
// drawer's closed() to resume when it closes (its result is true after a save).
AppDrawer* showSupplierForm(AppState& state, QWidget* context);

} // namespace tallymed
