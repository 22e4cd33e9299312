#pragma once

#include "ui/settings/settings_page.h"

class QLabel;
class QLineEdit;

namespace tallymed {

struct DateTime;
class AppButton;
class AppState;
class BackupFileDialog;
class StatusPill;

// The "Backup & Restore" panel of the settings screen: a passphrase field and three buttons that
// create an encrypted backup, test-restore one, or restore one over the live database, each
// through a file dialog and one controller operation. The last result of a create or test shows
// in a neutral pill below the buttons; failures show as error toasts. While the controller is
// busy every button is disabled and a line says the work is running. The passphrase lives only
// in the field and goes with the panel. As a settings page it has nothing to save: each button
// is its own action.
class BackupRestorePanel : public SettingsPage {
    Q_OBJECT

public:
    explicit BackupRestorePanel(AppState& state, QWidget* parent = nullptr);
    // With another file-dialog seam (tests).
    BackupRestorePanel(AppState& state, BackupFileDialog& dialogs, QWidget* parent = nullptr);

    static constexpr const char* extension = "tmdbackup";
    static constexpr int resultPillMaxWidth = 640;
    // The proposed name of a new backup, from the local date and time:
    // "tallymed-YYYY-MM-DD-HHMM.tmdbackup".
    static QString suggestedFileName(const DateTime& localTime);

    void load() override;
    bool save() override { return false; }
    bool isDirty() const override { return false; }

    QString resultText() const { return m_resultText; }
    QLineEdit* passphraseField() const { return m_passphrase; }
    AppButton* createButton() const { return m_createButton; }
    AppButton* testButton() const { return m_testButton; }
    AppButton* restoreButton() const { return m_restoreButton; }
    StatusPill* resultPill() const { return m_resultPill; }

private:
    void createBackup();
    void testRestore();
    void restoreBackup();
    void setResultText(const QString& text);
    // Where a restore keeps the databases it replaced; the open dialog offers it.
    QString keptFolder() const;

    AppState& m_state;
    BackupFileDialog& m_dialogs;
    QLineEdit* m_passphrase;
    AppButton* m_createButton;
    AppButton* m_testButton;
    AppButton* m_restoreButton;
    QLabel* m_busyLabel;
    StatusPill* m_resultPill;
    QString m_resultText;
};

} // namespace tallymed
