/*
 * Asks whether a cloud pharmacy may replace the local one; the message names both pharmacies from
 * the request. Cancel rejects and Replace accepts. confirmCloudWorkspaceReplacement opens the
 * dialog without blocking and turns its result into the boolean passed to `done`, once, before
 * deleting the dialog.
 */
#include "ui/auth/cloud_replacement_dialog.h"

#include "app/cloud/cloud_workspace_replacement_required.h"
#include "ui/kit/app_button.h"
#include "ui/kit/make_label.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tallymed {

CloudReplacementDialog::CloudReplacementDialog(const CloudWorkspaceReplacementRequired& request, QWidget* parent)
    : QDialog(parent),
      m_message(makeLabel(
          QStringLiteral("This workstation is set up for %1. Switching will replace local data with %2.")
              .arg(QString::fromStdString(request.localPharmacyName()), QString::fromStdString(request.pharmacyName())),
          TextStyle::body, AppTheme::muted, QStringLiteral("replacementMessageLabel"), true)),
      m_pill(new StatusPill(QStringLiteral("Local data will be replaced"), StatusTone::warning)),
      m_cancel(new AppButton(QStringLiteral("Cancel"), {}, AppButtonVariant::secondary)),
      m_replace(new AppButton(QStringLiteral("Replace"), {}, AppButtonVariant::danger)) {
    setObjectName(QStringLiteral("switchWorkspaceDialog"));
    setProperty("appDialog", true);
    setWindowTitle(QStringLiteral("Switch Workspace?"));
    // A fixed width keeps the wrapped message the same size whatever the pharmacy names are.
    setFixedWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(0);
    layout->addWidget(makeLabel(QStringLiteral("Switch Workspace?"), TextStyle::drawerTitle, AppTheme::ink,
                                QStringLiteral("dialogTitleLabel")));
    layout->addSpacing(14);
    m_pill->setObjectName(QStringLiteral("replacementWarningPill"));
    // Left alignment lets the pill keep its own width instead of stretching across the dialog.
    layout->addWidget(m_pill, 0, Qt::AlignLeft);
    layout->addSpacing(14);
    // Pharmacy names are data, never markup.
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);
    layout->addSpacing(24);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_replace->setObjectName(QStringLiteral("replaceButton"));
    m_cancel->setAction([this] { reject(); });
    // Replace is the only path to an Accepted result; Cancel, Escape and closing the window all
    // reject.
    m_replace->setAction([this] { accept(); });
    for (AppButton* button : {m_cancel, m_replace}) {
        // Enter presses the focused button; with the focus nowhere else, that is "Cancel".
        button->setAutoDefault(true);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    // Cancel is the default button, so Enter presses it while the focus is on no other
    // auto-default button.
    m_cancel->setDefault(true);
    m_cancel->setFocus(Qt::OtherFocusReason);
}

CloudReplacementDialog* confirmCloudWorkspaceReplacement(QWidget* context,
                                                         const CloudWorkspaceReplacementRequired& request,
                                                         std::function<void(bool)> done) {
    auto* dialog = new CloudReplacementDialog(request, context);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, done = std::move(done), answered = false](int result) mutable {
                         if (answered) {
                             return;
                         }
                         answered = true;
                         // Deletion is deferred to the event loop, so the dialog outlives this
                         // call to `done`.
                         dialog->deleteLater();
                         if (done) {
                             done(result == QDialog::Accepted);
                         }
                     });
    dialog->open();
    // Cancel gets the focus again after open(), so the dialog starts on the safe answer.
    dialog->cancelButton()->setFocus(Qt::OtherFocusReason);
    return dialog;
}

} // namespace tallymed
