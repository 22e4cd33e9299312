#pragma once

#include <QWidget>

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
