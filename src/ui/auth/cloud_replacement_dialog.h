#pragma once

#include <QDialog>

#include <functional>

class QLabel;

namespace tallymed {

class AppButton;
class CloudWorkspaceReplacementRequired;
class StatusPill;

// "Switch Workspace?": asks before a cloud pharmacy replaces the one this workstation holds. A
// warning pill "Local data will be replaced", the sentence naming both pharmacies, and the buttons
// "Cancel" (the safe answer, focused when the dialog opens) and "Replace" (danger). Only "Replace"
// answers yes; Escape and closing the window answer no. The arrow keys move between the buttons
// and Enter presses the focused one.
class CloudReplacementDialog : public QDialog {
    Q_OBJECT

public:
    explicit CloudReplacementDialog(const CloudWorkspaceReplacementRequired& request, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return m_message; }
    StatusPill* warningPill() const { return m_pill; }
    AppButton* cancelButton() const { return m_cancel; }
    AppButton* replaceButton() const { return m_replace; }

private:
    QLabel* m_message;
    StatusPill* m_pill;
    AppButton* m_cancel;
    AppButton* m_replace;
};

// Opens "Switch Workspace?" over `context`'s window without blocking and returns it; `done` runs
// once, when it is answered: true to replace, false otherwise. The dialog deletes itself afterwards;
// when `context` goes first, the dialog goes with it and `done` never runs.
CloudReplacementDialog* confirmCloudWorkspaceReplacement(QWidget* context,
                                                         const CloudWorkspaceReplacementRequired& request,
                                                         std::function<void(bool)> done);

} // namespace tallymed
