#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QScrollArea;

namespace tallymed {

class AppButton;
class AppState;
class StatusPill;
class SurfacePanel;

class AdminStep;
class CloudJoinStep;
class PharmacyStep;
class ReceiptStep;
class SetupRail;
class WelcomeStep;

// The first-run setup wizard: welcome, pharmacy profile, first administrator and receipt
// defaults, ending in one AppState::completeSetup. It keeps the text of every field while it is
// on screen (going back and forth loses nothing) and validates a step only when its primary
// button is pressed. It watches the controller: while it is busy every button is disabled, and
// its last error shows as a danger pill above the buttons. On success the controller has signed
// the new administrator in and the top-level routing replaces the wizard.
//
// Cloud mode ("Connect Cloud" on the welcome step) takes the whole workspace from a cloud pharmacy
// instead: the account's e-mail and password and this register's device code go to
// AppState::joinCloudWorkspace. An account of several pharmacies is asked which one ("Choose
// Pharmacy"), a workstation holding another pharmacy asks before replacing it ("Switch
// Workspace?"), and the join is sent again with the answer; any other failure is an error toast
// beside the danger pill.
//
// Keyboard: Enter in a single-line field presses the primary button; Enter on a focused button
// presses that button; the address field takes Enter as a new line and Tab to move on.
class SetupWizard : public QWidget {
    Q_OBJECT

public:
    enum Step { welcomeStep = 0, pharmacyStep = 1, adminStep = 2, receiptStep = 3 };

    // Narrower than this, the side rail is left out.
    static constexpr int railBreakpoint = 840;
    static constexpr int railWidth = 280;
    static constexpr int maxPanelWidth = 980;

    explicit SetupWizard(AppState& state, QWidget* parent = nullptr);
    ~SetupWizard() override;

    int currentStep() const { return m_step; }
    bool cloudMode() const { return m_cloudMode; }
    // Set once the user has typed in the receipt-prefix field; from then on the pharmacy name no
    // longer suggests a prefix.
    bool prefixEdited() const { return m_prefixEdited; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pressPrimary();
    void goBack();
    void enterCloudMode();
    void showStep(int step);
    void finishSetup();
    // Joins the cloud workspace with what the cloud step holds; the two cloud questions call it
    // again with their answer.
    void joinCloud(bool replaceLocalWorkspace, const std::optional<std::string>& selectedPharmacyId);
    void suggestPrefix();
    void updateRailVisibility();
    // Redraws everything that depends on the controller or on the wizard's own step.
    void refresh();

    AppState& m_state;
    int m_step = welcomeStep;
    bool m_cloudMode = false;
    bool m_prefixEdited = false;

    QScrollArea* m_scroll;
    SurfacePanel* m_panel;
    SetupRail* m_rail;
    StatusPill* m_errorPill;
    WelcomeStep* m_welcome;
    PharmacyStep* m_pharmacy;
    AdminStep* m_admin;
    ReceiptStep* m_receipt;
    CloudJoinStep* m_cloud;
    AppButton* m_backButton;
    AppButton* m_connectCloudButton;
    AppButton* m_primaryButton;
};

} // namespace tallymed
