/*
 * Sign-in form for a workstation with nobody signed in. The fields and button sit in a panel
 * centred by stretches. submit() validates both fields and passes them to AppState::signIn.
 * refresh() redraws the pharmacy name, error pill and button from the controller on each `changed`
 * signal. A failed sign-in goes to answerCloudSignInFailure, whose retry calls signIn() again with
 * the answer. Field error marks are a dynamic property that the style sheet reads.
 */
#include "ui/auth/login_screen.h"

#include "app/app_state.h"
#include "ui/auth/cloud_sign_in_failure.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

namespace tallymed {

namespace {

// The helper text under a field left empty.
const QString requiredText = QStringLiteral("Required");

QLineEdit* makeField(const QString& objectName, const QString& iconName, const QString& hint) {
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    // The icon sits as an action at the field's leading edge.
    field->addAction(materialIcon(iconName, QColor::fromRgba(AppTheme::muted)), QLineEdit::LeadingPosition);
    field->setMinimumHeight(44);
    return field;
}

} // namespace

LoginScreen::LoginScreen(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_panel(new SurfacePanel(32)), m_pharmacyName(new QLabel),
      m_identifier(makeField(QStringLiteral("identifierLineEdit"), QStringLiteral("people"),
                             QStringLiteral("you@pharmacy.com"))),
      m_password(makeField(QStringLiteral("passwordLineEdit"), QStringLiteral("lock"), QStringLiteral("Password"))),
      m_identifierBlock(new AppLabeledField(QStringLiteral("Email or username"), m_identifier)),
      m_passwordBlock(new AppLabeledField(QStringLiteral("Password"), m_password)),
      m_errorPill(new StatusPill(QString(), StatusTone::danger, QStringLiteral("error"))),
      m_signIn(new AppButton(QStringLiteral("Sign In"), {}, AppButtonVariant::primary, AppButtonSize::lg,
                             QStringLiteral("login"))) {
    setObjectName(QStringLiteral("loginScreen"));
    m_password->setEchoMode(QLineEdit::Password);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_panel->setObjectName(QStringLiteral("loginPanel"));
    m_panel->setMaximumWidth(maxPanelWidth);
    // A Maximum vertical policy keeps the panel from growing taller than its content, leaving the
    // height to the outer stretches.
    m_panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // A stretch of 100 against 1 on each side gives the panel nearly all the width up to
    // maxPanelWidth; beyond that the side stretches share the rest, keeping it centred.
    row->addWidget(m_panel, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto* content = m_panel->contentLayout();
    content->setSpacing(0);
    auto* brand = new QLabel(QStringLiteral("TALLYMED"));
    brand->setObjectName(QStringLiteral("brandLabel"));
    QFont brandFont = AppTheme::font(TextStyle::pageTitle);
    brandFont.setWeight(QFont::Bold);
    brandFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    AppTheme::styleText(brand, TextStyle::pageTitle, AppTheme::primary);
    // setFont comes after styleText so the bold, letter-spaced font is the one left on the label.
    brand->setFont(brandFont);
    content->addWidget(brand);
    content->addSpacing(4);

    m_pharmacyName->setObjectName(QStringLiteral("pharmacyNameLabel"));
    AppTheme::styleText(m_pharmacyName, TextStyle::body, AppTheme::muted);
    m_pharmacyName->setWordWrap(true);
    content->addWidget(m_pharmacyName);
    content->addSpacing(28);

    content->addWidget(m_identifierBlock);
    content->addSpacing(16);
    content->addWidget(m_passwordBlock);
    content->addSpacing(20);

    m_errorPill->setObjectName(QStringLiteral("errorPill"));
    content->addWidget(m_errorPill, 0, Qt::AlignLeft);
    // Hidden until refresh() finds an error message.
    m_errorPill->setVisible(false);
    content->addSpacing(4);

    m_signIn->setObjectName(QStringLiteral("signInButton"));
    m_signIn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    content->addSpacing(12);
    content->addWidget(m_signIn);

    for (QLineEdit* field : {m_identifier, m_password}) {
        // textEdited fires only on user edits, not on setText. The identifier is trimmed here and
        // the password is not, matching validate(). This handler only clears marks; validate()
        // alone sets them.
        connect(field, &QLineEdit::textEdited, this, [this, field] {
            // A field that was marked missing clears its mark as soon as it holds text again.
            if (!(field == m_identifier ? field->text().trimmed() : field->text()).isEmpty()) {
                setFieldError(field == m_identifier ? m_identifierBlock : m_passwordBlock, field, false);
            }
        });
    }
    // Enter signs in wherever the focus is in the window; the busy check in submit() makes it do
    // nothing while a sign-in runs, as the disabled button does.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Return and the keypad's Enter each get a shortcut.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &LoginScreen::submit);
    }
    connect(&m_state, &AppState::changed, this, &LoginScreen::refresh);
    // The first refresh fills the labels and the button action from the controller's current
    // state.
    refresh();
}

void LoginScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus moves to the identifier on the first show only; later shows leave the focus where it
    // was.
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        m_identifier->setFocus(Qt::OtherFocusReason);
    }
}

void LoginScreen::submit() {
    signIn(false, std::nullopt);
}

void LoginScreen::signIn(bool replaceLocalWorkspace, const std::optional<std::string>& selectedPharmacyId) {
    // The busy check comes first, so a press during a sign-in neither runs validate() nor changes
    // the error marks.
    if (m_state.busy() || !validate()) {
        return;
    }
    AppState::SignInRequest request;
    request.username = m_identifier->text().toStdString();
    request.password = m_password->text().toStdString();
    request.replaceLocalWorkspace = replaceLocalWorkspace;
    request.selectedPharmacyId = selectedPharmacyId;
    // The callback can run after this screen is gone; the QPointer turns null then.
    QPointer<LoginScreen> self(this);
    m_state.signIn(request, [self](std::exception_ptr error) {
        // Success needs nothing here: the routing replaces this screen with the shell.
        if (!error || self == nullptr || !self->isVisible()) {
            return;
        }
        // The cloud sign-in asks two questions; each answer signs in again with it.
        answerCloudSignInFailure(self, self->m_state, error,
                                 [self](bool replace, const std::optional<std::string>& pharmacyId) {
                                     if (self != nullptr) {
                                         // The retry re-reads and re-validates the fields as they
                                         // are now, and is dropped if the controller is busy.
                                         self->signIn(replace, pharmacyId);
                                     }
                                 });
    });
}

bool LoginScreen::validate() {
    const bool identifierMissing = m_identifier->text().trimmed().isEmpty();
    // A password is taken exactly as typed: one made of blanks is a password, only an empty
    // field is missing.
    const bool passwordMissing = m_password->text().isEmpty();
    // Both fields are marked in one pass, so two empty fields show two marks.
    setFieldError(m_identifierBlock, m_identifier, identifierMissing);
    setFieldError(m_passwordBlock, m_password, passwordMissing);
    // The focus goes to the first missing field, the identifier before the password.
    if (identifierMissing) {
        m_identifier->setFocus(Qt::OtherFocusReason);
    } else if (passwordMissing) {
        m_password->setFocus(Qt::OtherFocusReason);
    }
    return !identifierMissing && !passwordMissing;
}

void LoginScreen::setFieldError(AppLabeledField* block, QLineEdit* field, bool missing) {
    // An empty helper text clears the mark.
    block->setHelper(missing ? requiredText : QString());
    AppTheme::styleText(block->helperLabel(), TextStyle::small, AppTheme::error);
    // The style is repolished only when the property actually changes value.
    if (field->property("error").toBool() != missing) {
        field->setProperty("error", missing);
        // Dynamic properties reach the style sheet only after a re-polish.
        field->style()->unpolish(field);
        field->style()->polish(field);
        field->update();
    }
}

void LoginScreen::refresh() {
    m_pharmacyName->setText(m_state.pharmacy() ? QString::fromStdString(m_state.pharmacy()->name)
                                               : QStringLiteral("Local pharmacy workspace"));
    const auto& error = m_state.errorMessage();
    m_errorPill->setText(error ? QString::fromStdString(*error) : QString());
    // The pill is hidden whenever the controller holds no error message.
    m_errorPill->setVisible(error.has_value());
    if (m_state.busy()) {
        m_signIn->setText(QStringLiteral("Signing in..."));
        // An empty action leaves the button inert while busy, just as the busy check in signIn()
        // stops Enter.
        m_signIn->setAction({});
    } else {
        m_signIn->setText(QStringLiteral("Sign In"));
        m_signIn->setAction([this] { submit(); });
    }
}

} // namespace tallymed
