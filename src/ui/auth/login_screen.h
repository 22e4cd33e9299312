#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace tallymed {

class AppButton;
class AppLabeledField;
class AppState;
class StatusPill;
class SurfacePanel;

// The sign-in screen shown while the workstation is set up and nobody is signed in. One centred
// panel (at most 420 wide): the brand mark, the pharmacy's name, the identifier and password
// fields (both required), the controller's last error as a danger pill and the "Sign In" button.
// Enter submits from anywhere in the window unless the controller is busy. A failed sign-in also
// shows an error toast and keeps both texts. An e-mail no local account accepts signs in at the
// cloud: an account of several pharmacies is asked which one ("Choose Pharmacy"), one of another
// pharmacy than this workstation's asks before replacing the local data ("Switch Workspace?"),
// and the sign-in is sent again with the answer.
//
// It watches the controller for the pharmacy's name, the busy flag and the error message; the
// texts typed stay across notifications.
class LoginScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxPanelWidth = 420;

    explicit LoginScreen(AppState& state, QWidget* parent = nullptr);

    // Validates and, when both fields hold text, calls AppState::signIn. Does nothing while the
    // controller is busy.
    void submit();

    QLineEdit* identifierField() const { return m_identifier; }
    QLineEdit* passwordField() const { return m_password; }
    AppLabeledField* identifierBlock() const { return m_identifierBlock; }
    AppLabeledField* passwordBlock() const { return m_passwordBlock; }
    AppButton* signInButton() const { return m_signIn; }
    StatusPill* errorPill() const { return m_errorPill; }
    QLabel* pharmacyNameLabel() const { return m_pharmacyName; }
    SurfacePanel* panel() const { return m_panel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The cloud sign-in resubmits with a chosen pharmacy or a confirmed replacement.
    void signIn(bool replaceLocalWorkspace, const std::optional<std::string>& selectedPharmacyId);
    bool validate();
    void setFieldError(AppLabeledField* block, QLineEdit* field, bool missing);
    void refresh();

    AppState& m_state;
    SurfacePanel* m_panel;
    QLabel* m_pharmacyName;
    QLineEdit* m_identifier;
    QLineEdit* m_password;
    AppLabeledField* m_identifierBlock;
    AppLabeledField* m_passwordBlock;
    StatusPill* m_errorPill;
    AppButton* m_signIn;
    bool m_focusedOnce = false;
};

} // namespace tallymed
