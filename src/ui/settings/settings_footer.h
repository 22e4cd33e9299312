#pragma once

#include <QWidget>

#include <functional>

namespace tallymed {

class AppButton;

// The row under the profile form (and under the panels without their own save): "Reopen
// Walkthrough" and "Save Settings". The screen gives the buttons their actions; while the
// controller is busy both are disabled and the save button reads "Saving...".
class SettingsFooter : public QWidget {
    Q_OBJECT

public:
    explicit SettingsFooter(QWidget* parent = nullptr);

    void setBusy(bool busy);
    // The actions the buttons run while the controller is idle.
    void setActions(std::function<void()> reopenWalkthrough, std::function<void()> save);

    AppButton* reopenWalkthroughButton() const { return m_reopen; }
    AppButton* saveButton() const { return m_save; }

private:
    AppButton* m_reopen;
    AppButton* m_save;
    std::function<void()> m_reopenAction;
    std::function<void()> m_saveAction;
    bool m_busy = false;
};

} // namespace tallymed
