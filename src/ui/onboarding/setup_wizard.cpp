/*
 * Runs first-run setup as one widget that holds every step panel at once and shows only one of
 * them, so typed text survives moving back and forth. The state is m_step plus m_cloudMode.
 * refresh() rebuilds the rail, the visible panel, the error row and each button's label and action
 * from that state and from AppState, and it runs again on every AppState::changed. The primary
 * button and Enter both go through pressPrimary, which validates the current step before showStep
 * moves on. The last step calls finishSetup, which passes the collected text to
 * AppState::completeSetup. Cloud mode swaps in the cloud panel and calls joinCloud, whose failure
 * handler can call joinCloud again with the user's answer.
 */
#include "ui/onboarding/setup_wizard.h"

#include "app/app_state.h"
#include "core/models/receipt_prefix.h"
#include "ui/auth/cloud_sign_in_failure.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/divider.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/setup_wizard_p.h"
#include "ui/settings/cloud_progress_row.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tallymed {

// The widgets are created without parents in the initialiser list. They are reparented when added
// to layouts, so the wizard owns the whole tree: scroll area, canvas, centred panel, then rail and
// content column.
SetupWizard::SetupWizard(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_scroll(new QScrollArea), m_panel(new SurfacePanel(1)), m_rail(new SetupRail),
      m_errorPill(new StatusPill(QString(), StatusTone::danger, QStringLiteral("error"))),
      m_welcome(new WelcomeStep), m_pharmacy(new PharmacyStep), m_admin(new AdminStep), m_receipt(new ReceiptStep),
      m_cloud(new CloudJoinStep),
      m_backButton(new AppButton(QStringLiteral("Back"), {}, AppButtonVariant::secondary)),
      m_connectCloudButton(new AppButton(QStringLiteral("Connect Cloud"), {}, AppButtonVariant::secondary,
                                         AppButtonSize::md, QStringLiteral("storage"))),
      m_primaryButton(new AppButton(QStringLiteral("Start Setup"), {}, AppButtonVariant::primary, AppButtonSize::md,
                                    QStringLiteral("arrow_forward"))) {
    setObjectName(QStringLiteral("setupWizard"));
    // Without autoFillBackground the palette's Window colour set below would not be painted behind
    // the scroll area.
    setAutoFillBackground(true);
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, QColor::fromRgba(AppTheme::background));
    setPalette(windowPalette);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll->setObjectName(QStringLiteral("setupScrollArea"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The canvas is widget-resizable, so its width always follows the viewport and only vertical
    // scrolling is ever needed.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    // The card is centred both ways while it fits and scrolls when the window is shorter.
    auto* canvas = new QWidget;
    auto* canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->setContentsMargins(24, 24, 24, 24);
    canvasLayout->addStretch(1);
    auto* centre = new QHBoxLayout;
    // The panel takes the width up to its maximum; what is left goes to both sides equally.
    centre->addStretch(1);
    // With stretch factors 1:1000:1 each side stretch gets only about 1/1002 of the spare width
    // until the panel reaches maxPanelWidth (980).
    centre->addWidget(m_panel, 1000);
    centre->addStretch(1);
    canvasLayout->addLayout(centre);
    canvasLayout->addStretch(1);
    m_scroll->setWidget(canvas);

    m_panel->setObjectName(QStringLiteral("setupPanel"));
    m_panel->setMaximumWidth(maxPanelWidth);
    // Every step keeps the card at one height, so the card does not jump between steps.
    m_panel->setMinimumHeight(600);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_panel->contentLayout()->addLayout(row);
    // The card's 1 px inset keeps its border drawn around the rail.
    m_rail->setFixedWidth(railWidth - 1);
    row->addWidget(m_rail);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("setupContent"));
    row->addWidget(content, 1);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(40, 28, 40, 24);
    column->setSpacing(0);

    auto* managerPill = new StatusPill(QStringLiteral("Manager Setup"), StatusTone::neutral, QStringLiteral("settings"));
    managerPill->setObjectName(QStringLiteral("managerSetupPill"));
    column->addWidget(managerPill, 0, Qt::AlignLeft);
    column->addSpacing(16);
    // All five panels sit in the column permanently; refresh hides all but one instead of swapping
    // widgets, which keeps their field contents.
    for (QWidget* page : {static_cast<QWidget*>(m_welcome), static_cast<QWidget*>(m_pharmacy),
                          static_cast<QWidget*>(m_admin), static_cast<QWidget*>(m_receipt),
                          static_cast<QWidget*>(m_cloud)}) {
        column->addWidget(page);
    }
    column->addStretch(1);

    m_errorPill->setObjectName(QStringLiteral("setupErrorPill"));
    // The pill is wrapped in its own row so refresh can hide the row through parentWidget(); the
    // row's 16 px top margin then disappears with it.
    auto* errorRow = new QWidget;
    errorRow->setObjectName(QStringLiteral("setupErrorRow"));
    auto* errorLayout = new QHBoxLayout(errorRow);
    errorLayout->setContentsMargins(0, 16, 0, 0);
    errorLayout->addWidget(m_errorPill, 0, Qt::AlignLeft);
    errorLayout->addStretch(1);
    column->addWidget(errorRow);

    column->addSpacing(16);
    column->addWidget(new Divider);
    column->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_connectCloudButton->setObjectName(QStringLiteral("connectCloudButton"));
    m_primaryButton->setObjectName(QStringLiteral("nextButton"));
    // The leading stretch pushes the row right, giving the order Back, Connect Cloud, primary.
    for (AppButton* button : {m_backButton, m_connectCloudButton, m_primaryButton}) {
        // Enter on a focused button presses that button, not the primary one.
        button->setAutoDefault(true);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);

    // textChanged also fires for programmatic changes, so the suggestion follows the name however
    // it was set, until m_prefixEdited is set.
    connect(m_pharmacy->name, &QLineEdit::textChanged, this, &SetupWizard::suggestPrefix);
    // textEdited fires only for user edits, not for setText, so neither suggestPrefix's setText
    // nor the upper-casing below re-enters this handler or sets m_prefixEdited.
    connect(m_receipt->receiptPrefix, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_prefixEdited = true;
        // Letters are typed as capitals; the store keeps only A-Z and 0-9 of the prefix anyway.
        const QString upper = text.toUpper();
        if (upper != text) {
            // setText moves the cursor to the end; restoring the old position keeps typing in the
            // middle of the prefix in place.
            const int cursor = m_receipt->receiptPrefix->cursorPosition();
            m_receipt->receiptPrefix->setText(upper);
            m_receipt->receiptPrefix->setCursorPosition(cursor);
        }
    });
    // Busy state, error text and cloud progress all live in AppState, so every change of it
    // redraws the wizard.
    connect(&m_state, &AppState::changed, this, &SetupWizard::refresh);

    setFocusPolicy(Qt::StrongFocus);
    // showStep also performs the first refresh and gives focus to the welcome panel's first field,
    // or to the primary button when there is none.
    showStep(welcomeStep);
    updateRailVisibility();
}

SetupWizard::~SetupWizard() = default;

void SetupWizard::keyPressEvent(QKeyEvent* event) {
    // Single-line fields let Enter through to here; the address field and the buttons keep it.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad modifier is masked out, so Enter on the numeric keypad counts too. Shift+Enter,
    // Ctrl+Enter and similar fall through to QWidget.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The event is accepted even when the button is hidden, so Enter never propagates past the
        // wizard.
        event->accept();
        if (m_primaryButton->isVisible()) {
            m_primaryButton->click(); // does nothing while the button is disabled
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void SetupWizard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateRailVisibility();
}

void SetupWizard::updateRailVisibility() {
    // For example, at width 839 the rail is hidden and at 840 it shows; the constructor and every
    // resize call this.
    m_rail->setVisible(width() >= railBreakpoint);
}

// Ignored while busy so a second Enter cannot start a second save or join.
void SetupWizard::pressPrimary() {
    if (m_state.busy()) {
        return;
    }
    if (m_cloudMode) {
        // The first join attempt never replaces a local workspace and names no pharmacy; those
        // come only from the failure questions.
        joinCloud(false, std::nullopt);
        return;
    }
    switch (m_step) {
    case welcomeStep:
        // The welcome step has nothing to validate. For the other steps, a failed validate marks
        // the fields and leaves m_step unchanged.
        showStep(pharmacyStep);
        break;
    case pharmacyStep:
        if (m_pharmacy->validate()) {
            showStep(adminStep);
        }
        break;
    case adminStep:
        if (m_admin->validate()) {
            showStep(receiptStep);
        }
        break;
    case receiptStep:
        if (m_receipt->validate()) {
            finishSetup();
        }
        break;
    default:
        break;
    }
}

void SetupWizard::goBack() {
    if (m_state.busy()) {
        return;
    }
    // Cloud mode is only entered from the welcome step and leaves m_step at welcomeStep, so
    // leaving it always returns there.
    if (m_cloudMode) {
        m_cloudMode = false;
        showStep(welcomeStep);
    } else if (m_step > welcomeStep) {
        // For example, receiptStep (3) goes back to adminStep (2); error marks already shown on
        // earlier fields stay until that step is validated again.
        showStep(m_step - 1);
    }
}

void SetupWizard::enterCloudMode() {
    // These guards repeat the conditions under which refresh shows Connect Cloud, so a direct call
    // in any other state does nothing.
    if (m_state.busy() || !m_state.hasCloudConfig() || m_step != welcomeStep) {
        return;
    }
    m_cloudMode = true;
    // showStep is not used because its panel table has no cloud entry; refresh alone swaps the
    // panels.
    refresh();
    m_scroll->verticalScrollBar()->setValue(0);
    m_cloud->firstField()->setFocus();
}

void SetupWizard::showStep(int step) {
    m_step = step;
    refresh();
    m_scroll->verticalScrollBar()->setValue(0);
    // The table is indexed directly by m_step, so step must be 0 to 3; the cloud panel is handled
    // by enterCloudMode instead.
    const StepPanel* panels[] = {m_welcome, m_pharmacy, m_admin, m_receipt};
    QWidget* focus = panels[m_step]->firstField();
    (focus != nullptr ? focus : m_primaryButton)->setFocus();
}

void SetupWizard::finishSetup() {
    PharmacySetupInput pharmacy;
    // The names are trimmed here while the password is passed exactly as typed, matching
    // AdminStep::validate, which counts blanks in a password.
    pharmacy.name = m_pharmacy->name->text().trimmed().toStdString();
    // The store trims these and stores blanks as NULL.
    pharmacy.address = m_pharmacy->address->toPlainText().toStdString();
    pharmacy.phone = m_pharmacy->phone->text().toStdString();
    pharmacy.tin = m_pharmacy->tin->text().toStdString();
    pharmacy.vatNumber = m_pharmacy->vatNumber->text().toStdString();
    pharmacy.licenseNumber = m_pharmacy->license->text().toStdString();
    // The prefix is sent untrimmed; its field rejects only an all-blank value.
    pharmacy.receiptPrefix = m_receipt->receiptPrefix->text().toStdString();

    AdminSetupInput admin;
    admin.name = m_admin->fullName->text().trimmed().toStdString();
    admin.username = m_admin->username->text().trimmed().toStdString();
    admin.password = m_admin->password->text().toStdString();

    const std::string deviceCode = m_receipt->deviceCode->text().toStdString();

    // On success the routing may replace (and delete) the wizard while the controller notifies.
    const QPointer<SetupWizard> alive(this);
    try {
        m_state.completeSetup(admin, deviceCode, pharmacy);
    } catch (const std::exception& error) {
        if (alive) {
            // Without the alive check, a throw after the wizard was deleted would make this call
            // through a dangling this.
            showErrorSnack(this, error);
        }
    }
}

void SetupWizard::joinCloud(bool replaceLocalWorkspace, const std::optional<std::string>& selectedPharmacyId) {
    // validate marks any blank cloud field, so pressing Connect with gaps shows the marks and
    // sends nothing.
    if (m_state.busy() || !m_cloudMode || !m_cloud->validate()) {
        return;
    }
    // The device code goes as typed (the store trims it); the form has already refused a blank one.
    const std::string deviceCode = m_cloud->deviceCode->text().toStdString();
    const std::string email = m_cloud->email->text().trimmed().toStdString();
    const std::string password = m_cloud->password->text().toStdString();
    // On success the routing replaces (and deletes) the wizard; on failure it may have gone too.
    const QPointer<SetupWizard> self(this);
    m_state.joinCloudWorkspace(
        deviceCode, email, password, replaceLocalWorkspace, selectedPharmacyId,
        [self](std::exception_ptr error, const std::optional<CloudPullResult>&) {
            // A null exception_ptr means success, which needs no action here. The isVisible check
            // skips the follow-up questions once the wizard has left the screen.
            if (!error || self == nullptr || !self->isVisible()) {
                return;
            }
            answerCloudSignInFailure(self, self->m_state, error,
                                     [self](bool replace, const std::optional<std::string>& pharmacyId) {
                                         if (self != nullptr) {
                                             self->joinCloud(replace, pharmacyId);
                                         }
                                     });
        });
}

void SetupWizard::suggestPrefix() {
    if (m_prefixEdited) {
        return;
    }
    const QString suggestion =
        QString::fromStdString(receiptPrefixForName(m_pharmacy->name->text().toStdString(), std::nullopt));
    // Comparing first avoids a setText that would move the prefix field's cursor and emit
    // textChanged when nothing changed.
    if (m_receipt->receiptPrefix->text() != suggestion) {
        m_receipt->receiptPrefix->setText(suggestion);
    }
}

void SetupWizard::refresh() {
    const bool busy = m_state.busy();

    if (m_cloudMode) {
        // With current index 1 the rail marks Welcome as done and Cloud as current.
        m_rail->setSteps({QStringLiteral("Welcome"), QStringLiteral("Cloud")}, 1);
    } else {
        m_rail->setSteps({QStringLiteral("Welcome"), QStringLiteral("Profile"), QStringLiteral("Admin"),
                          QStringLiteral("Receipts")},
                         m_step);
    }
    m_welcome->setVisible(!m_cloudMode && m_step == welcomeStep);
    m_pharmacy->setVisible(!m_cloudMode && m_step == pharmacyStep);
    m_admin->setVisible(!m_cloudMode && m_step == adminStep);
    m_receipt->setVisible(!m_cloudMode && m_step == receiptStep);
    m_cloud->setVisible(m_cloudMode);
    // Outside cloud mode nullopt is passed, which leaves the progress row with nothing to show.
    m_cloud->progress->showProgress(m_cloudMode ? m_state.cloudProgress() : std::nullopt);

    const std::optional<std::string>& error = m_state.errorMessage();
    m_errorPill->setText(error ? QString::fromStdString(*error) : QString());
    // The row's visibility follows whether a message exists, not its text, so an empty message
    // still shows an empty pill.
    m_errorPill->parentWidget()->setVisible(error.has_value());

    m_backButton->setVisible(m_cloudMode || m_step > welcomeStep);
    // While busy, an empty Action is set in place of the callback; per the class comment this
    // disables the button.
    m_backButton->setAction(busy ? AppButton::Action{} : [this] { goBack(); });
    // Connect Cloud appears only on the welcome step, and only when AppState has a cloud
    // configuration.
    m_connectCloudButton->setVisible(!m_cloudMode && m_step == welcomeStep && m_state.hasCloudConfig());
    m_connectCloudButton->setAction(busy ? AppButton::Action{} : [this] { enterCloudMode(); });

    if (m_cloudMode) {
        m_primaryButton->setText(QStringLiteral("Connect Cloud"));
        m_primaryButton->setIconName(QStringLiteral("download"));
    } else {
        // Welcome reads Start Setup, the profile and admin steps read Continue, and the receipt
        // step reads Finish Setup with a check icon.
        switch (m_step) {
        case welcomeStep:
            m_primaryButton->setText(QStringLiteral("Start Setup"));
            break;
        case receiptStep:
            m_primaryButton->setText(QStringLiteral("Finish Setup"));
            break;
        default:
            m_primaryButton->setText(QStringLiteral("Continue"));
            break;
        }
        m_primaryButton->setIconName(m_step == receiptStep ? QStringLiteral("check_circle")
                                                           : QStringLiteral("arrow_forward"));
    }
    m_primaryButton->setAction(busy ? AppButton::Action{} : [this] { pressPrimary(); });
}

} // namespace tallymed
