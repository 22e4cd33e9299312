/*
 * The settings panel for encrypted backups: a passphrase field, three buttons (create, test
 * restore, restore), a busy note and a result pill. Each button asks the injected BackupFileDialog
 * for a path, then hands that path and the passphrase to AppState, which reports back through a
 * callback with either an exception or a result. The callbacks hold QPointer guards, because the
 * panel may be destroyed before they run. load() sets the buttons' actions from permissions and
 * whether the state is busy; the constructor calls it once.
 */
#include "ui/settings/backup_restore_panel.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/util/dates.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/make_label.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/theme.h"
#include "ui/settings/backup_file_dialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <filesystem>

namespace tallymed {

namespace {

// Converts through UTF-16, so characters outside ASCII reach std::filesystem::path unchanged
// rather than through a narrow local encoding.
std::filesystem::path toPath(const QString& path) {
    const std::u16string text = path.toStdU16String();
    return std::filesystem::path(text);
}

// Rethrowing is the only way to reach the captured exception's type. A std::exception reaches the
// snack with its own message; anything else gets the generic line.
void showFailure(QWidget* context, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        showErrorSnack(context, e);
    } catch (...) {
        showErrorSnack(context,
                       QStringLiteral("Something went wrong while saving. Please check the form and try again."));
    }
}

} // namespace

// The program's constructor, which uses the system dialogs; tests use the one below with a fake.
BackupRestorePanel::BackupRestorePanel(AppState& state, QWidget* parent)
    : BackupRestorePanel(state, BackupFileDialog::system(), parent) {}

// `dialogs` is held by reference, so it must outlive the panel.
BackupRestorePanel::BackupRestorePanel(AppState& state, BackupFileDialog& dialogs, QWidget* parent)
    : SettingsPage(parent), m_state(state), m_dialogs(dialogs), m_passphrase(new QLineEdit),
      m_createButton(new AppButton(QStringLiteral("Create Backup"), {}, AppButtonVariant::primary, AppButtonSize::md,
                                   QStringLiteral("download"))),
      m_testButton(new AppButton(QStringLiteral("Test Restore"), {}, AppButtonVariant::secondary, AppButtonSize::md,
                                 QStringLiteral("checklist"))),
      m_restoreButton(new AppButton(QStringLiteral("Restore Backup"), {}, AppButtonVariant::danger, AppButtonSize::md,
                                    QStringLiteral("upload_file"))),
      m_busyLabel(new QLabel(QStringLiteral("Working on the backup. This can take a while for a large database."))),
      m_resultPill(new StatusPill(QString(), StatusTone::neutral, QStringLiteral("check_circle"))) {
    setObjectName(QStringLiteral("backupRestorePanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new SurfacePanel(24, this);
    outer->addWidget(card);
    outer->addStretch(1);
    auto* layout = card->contentLayout();
    layout->setSpacing(16);

    auto* title = makeLabel(QStringLiteral("Backup & Restore"), TextStyle::sectionTitle, AppTheme::ink,
                            QStringLiteral("backupTitleLabel"));
    auto* subtitle =
        makeLabel(QStringLiteral("Encrypted local backups can be tested before replacing the live database."),
                  TextStyle::body, AppTheme::muted, QStringLiteral("backupSubtitleLabel"), true);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(title);
    heading->addWidget(subtitle);
    layout->addLayout(heading);

    m_passphrase->setObjectName(QStringLiteral("passphraseLineEdit"));
    m_passphrase->setPlaceholderText(QStringLiteral("Passphrase"));
    m_passphrase->setEchoMode(QLineEdit::Password);
    // Every typed character shows as a bullet (U+2022), whatever the style's own choice.
    m_passphrase->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    auto* field = new AppLabeledField(QStringLiteral("Backup passphrase"), m_passphrase,
                                      QStringLiteral("Use at least 8 characters. You need it to restore."), 420);
    layout->addWidget(field);

    m_createButton->setObjectName(QStringLiteral("createBackupButton"));
    m_testButton->setObjectName(QStringLiteral("testRestoreButton"));
    m_restoreButton->setObjectName(QStringLiteral("restoreBackupButton"));
    // One row that wraps on narrow widths; each button keeps its own width.
    auto* buttons = new QWidget;
    auto* row = new FlowLayout(12, 12, buttons);
    row->setContentsMargins(0, 0, 0, 0);
    for (AppButton* b : {m_createButton, m_testButton, m_restoreButton}) {
        // Caps each button at its preferred width, so the flow layout never stretches one across
        // the row.
        b->setMaximumWidth(b->sizeHint().width());
        row->addWidget(b);
    }
    layout->addWidget(buttons);

    m_busyLabel->setObjectName(QStringLiteral("backupBusyLabel"));
    AppTheme::styleText(m_busyLabel, TextStyle::small, AppTheme::muted);
    layout->addWidget(m_busyLabel);

    m_resultPill->setObjectName(QStringLiteral("backupResultStatusPill"));
    // The outcome is read in full ("Backup created: 20000 products, 48211 sales."), not cut at
    // the pill's usual width.
    m_resultPill->setMaximumWidth(resultPillMaxWidth);
    auto* pillRow = new QHBoxLayout;
    pillRow->addWidget(m_resultPill);
    pillRow->addStretch(1);
    layout->addLayout(pillRow);

    // Sets the buttons' first actions and the visibility of the busy note and the pill.
    load();
}

// Each field is zero-padded (the year to 4 digits, the rest to 2), so month 3 becomes "03" and
// names sort by time. Hour and minute run together with no separator, giving a form like
// "tallymed-YYYY-MM-DD-HHMM." followed by the extension.
QString BackupRestorePanel::suggestedFileName(const DateTime& localTime) {
    // A name a person can tell apart in a folder of backups: the local date and time it was taken.
    return QStringLiteral("tallymed-%1-%2-%3-%4%5.%6")
        .arg(localTime.year, 4, 10, QLatin1Char('0'))
        .arg(localTime.month, 2, 10, QLatin1Char('0'))
        .arg(localTime.day, 2, 10, QLatin1Char('0'))
        .arg(localTime.hour, 2, 10, QLatin1Char('0'))
        .arg(localTime.minute, 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(extension));
}

void BackupRestorePanel::load() {
    const bool idle = !m_state.busy();
    // Builds a button's action. It is empty while the state is busy or the user lacks
    // `permission`; otherwise it calls `slot` on this panel.
    const auto actionIf = [idle, this](const char* permission,
                                       void (BackupRestorePanel::*slot)()) -> AppButton::Action {
        if (!idle || !m_state.hasPermission(permission)) {
            return {};
        }
        // Captures the member-function pointer, so one lambda shape serves all three buttons.
        return [this, slot] { (this->*slot)(); };
    };
    m_createButton->setAction(actionIf(AppPermission::backupCreate, &BackupRestorePanel::createBackup));
    m_testButton->setAction(actionIf(AppPermission::backupTestRestore, &BackupRestorePanel::testRestore));
    m_restoreButton->setAction(actionIf(AppPermission::backupRestore, &BackupRestorePanel::restoreBackup));
    // The note shows only while the state reports busy, the same condition that emptied every
    // action above.
    m_busyLabel->setVisible(!idle);
    // The pill stays hidden until some operation has left text in it.
    m_resultPill->setVisible(!m_resultText.isEmpty());
}

QString BackupRestorePanel::keptFolder() const {
    // An empty folder path becomes an empty string, which chooseOpenFile takes to mean there is no
    // kept folder to offer.
    const std::filesystem::path folder = m_state.replacedDatabaseFolder();
    return QString::fromStdU16String(folder.u16string());
}

// Keeps the text as well, so load() can decide the pill's visibility from it later.
void BackupRestorePanel::setResultText(const QString& text) {
    m_resultText = text;
    m_resultPill->setText(text);
    m_resultPill->setVisible(!text.isEmpty());
}

void BackupRestorePanel::createBackup() {
    // The passphrase is read when the button is pressed, before the dialog opens.
    const std::string passphrase = m_passphrase->text().toStdString();
    const auto path =
        m_dialogs.chooseSaveFile(this, QStringLiteral("Create Tallymed backup"),
                                 suggestedFileName(toLocal(m_state.clock().now())), QLatin1String(extension));
    // A cancelled dialog changes nothing, and any earlier result stays shown.
    if (!path) {
        return;
    }
    // The backup finishes later; if the panel is deleted before then, the callback sees a null
    // pointer and drops the outcome.
    QPointer<BackupRestorePanel> self(this);
    m_state.createBackup(toPath(*path), passphrase,
                         [self](std::exception_ptr error, std::optional<BackupManifest> manifest) {
                             if (!self) {
                                 return;
                             }
                             if (error) {
                                 // The outcome of an earlier backup must not stand beside this failure.
                                 self->setResultText(QString());
                                 showFailure(self, error);
                                 return;
                             }
                             // On success the manifest carries the counts shown, for example
                             // "Backup created: 120 products, 3400 sales."
                             self->setResultText(QStringLiteral("Backup created: %1 products, %2 sales.")
                                                     .arg(manifest->productCount)
                                                     .arg(manifest->saleCount));
                         });
}

void BackupRestorePanel::testRestore() {
    const std::string passphrase = m_passphrase->text().toStdString();
    // Test restore offers the same file choices as a real restore, including the databases a
    // restore kept, so a kept file can be checked before it is restored.
    const auto path = m_dialogs.chooseOpenFile(this, QStringLiteral("Choose a Tallymed backup"),
                                               QLatin1String(extension), keptFolder());
    if (!path) {
        return;
    }
    QPointer<BackupRestorePanel> self(this);
    m_state.testRestoreBackup(
        toPath(*path), passphrase, [self](std::exception_ptr error, std::optional<BackupValidationResult> result) {
            if (!self) {
                return;
            }
            if (error) {
                // A wrong passphrase after a good test: the old "Valid backup" line would contradict it.
                self->setResultText(QString());
                showFailure(self, error);
                return;
            }
            // A backup that decrypts but fails validation clears the counts and gets a plain
            // failure line instead.
            self->setResultText(result->passes() ? QStringLiteral("Valid backup: %1 products, %2 sales.")
                                                       .arg(result->manifest.productCount)
                                                       .arg(result->manifest.saleCount)
                                                 : QStringLiteral("Backup failed validation."));
        });
}

void BackupRestorePanel::restoreBackup() {
    const std::string passphrase = m_passphrase->text().toStdString();
    // `keptFolder()` is read at click time, so a database kept by a restore earlier in the session
    // is already listed.
    const auto path = m_dialogs.chooseOpenFile(this, QStringLiteral("Choose a Tallymed backup"),
                                               QLatin1String(extension), keptFolder());
    if (!path) {
        return;
    }
    // The restore ends the session and the window goes to sign-in; the toast goes to the window,
    // which outlives this panel.
    QPointer<QWidget> window(this->window());
    QPointer<BackupRestorePanel> self(this);
    m_state.restoreBackup(
        toPath(*path), passphrase,
        [self, window](std::exception_ptr error, std::optional<RestoreOutcome> outcome) {
            // A failure after the swap also ends the session, so the panel may be gone by now:
            // the window still tells what happened.
            QWidget* context = self ? static_cast<QWidget*>(self) : window.data();
            // Both panel and window gone: there is nowhere left to show the outcome.
            if (!context) {
                return;
            }
            if (error) {
                // Only a live panel has a pill to clear; the snack still goes to whichever context
                // remains.
                if (self) {
                    // A wrong passphrase after a good test: the old "Valid backup" line would contradict it.
                    self->setResultText(QString());
                }
                showFailure(context, error);
                return;
            }
            // The way back: restoring the kept file (no passphrase) puts the replaced pharmacy back.
            QString text = QStringLiteral("Backup restored. Sign in again.");
            // An empty path means nothing was kept, and the sentence naming the kept file is left
            // out.
            if (!outcome->replacedDatabase.empty()) {
                text += QStringLiteral(" The replaced database is kept as %1.")
                            .arg(QString::fromStdU16String(outcome->replacedDatabase.filename().u16string()));
            }
            // On success the snack goes to the panel if it still exists, otherwise to the window
            // that outlives it.
            showSuccessSnack(context, text);
        });
}

} // namespace tallymed
