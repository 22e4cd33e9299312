/*
 * Builds the wizard's private parts: the side rail with its step markers, a StepPanel base that
 * gives each step a title, a subtitle and a body layout, and the five step panels. The panels
 * expose their editors as public pointers, which the wizard reads directly. Each panel's
 * validate() checks its own fields through requireText and setFieldError. These write a message
 * under the field and flip an "error" property used by the style sheet, and the result tells the
 * wizard whether to move on. Field contents are never changed by validation. The rail is a list of
 * RailStep widgets that setSteps rebuilds only when the label list changes and otherwise just
 * restates.
 */
#include "ui/onboarding/setup_wizard_p.h"

#include "core/auth/password_rules.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/make_label.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/theme.h"
#include "ui/settings/cloud_progress_row.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace tallymed {

namespace {

// The same text is used by every step's blank check and by the admin password check.
const QString requiredMessage = QStringLiteral("Required");

// Shows `message` under the field in the error colour and gives the field its red border; an
// empty message clears both.
void setFieldError(AppLabeledField* box, const QString& message) {
    // The helper label switches between the hint and error colours, so clearing a message also
    // restores the hint colour.
    AppTheme::styleText(box->helperLabel(), TextStyle::small, message.isEmpty() ? AppTheme::hint : AppTheme::error);
    box->setHelper(message);
    QWidget* field = box->field();
    field->setProperty("error", !message.isEmpty());
    // The style sheet reads the property only when the widget is polished again.
    field->style()->unpolish(field);
    field->style()->polish(field);
    field->update();
}

// The rule of every starred field: blank after trimming is "Required".
bool requireText(AppLabeledField* box, const QString& text) {
    // Whitespace-only text such as "   " counts as blank; the field's own text is left untouched.
    const bool filled = !text.trimmed().isEmpty();
    setFieldError(box, filled ? QString() : requiredMessage);
    return filled;
}

// The brand's square mark: the pharmacy cross on the primary colour.
class BrandMark : public QWidget {
public:
    explicit BrandMark(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(AppTheme::primary));
        // The 10 px corner radius rounds the fixed 36 px square; the icon is inset 8 px on every
        // side, giving a 20 px glyph.
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        paintMaterialIcon(painter, QRectF(rect()).adjusted(8, 8, -8, -8), QStringLiteral("local_pharmacy"),
                          QColor::fromRgba(AppTheme::surface));
    }
};

// A column of fields under a group title.
QVBoxLayout* addGroup(QVBoxLayout* body, const QString& title) {
    auto* group = new QVBoxLayout;
    group->setContentsMargins(0, 0, 0, 0);
    // The 12 px spacing separates the fields within a group, while the body's 24 px spacing
    // separates groups.
    group->setSpacing(12);
    group->addWidget(new GroupTitle(title));
    body->addLayout(group);
    return group;
}

} // namespace

// ---- Small parts ----

GroupTitle::GroupTitle(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("groupTitleLabel"));
    AppTheme::styleText(this, TextStyle::sectionTitle);
}

// ---- Rail ----

RailStep::RailStep(const QString& label, State state, QWidget* parent)
    : QWidget(parent), m_label(label), m_state(state) {
    setObjectName(QStringLiteral("railStep"));
    setAccessibleName(label);
    setFont(AppTheme::font(TextStyle::body));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The fixed height matches the 40 px of sizeHint, and the width expands to the rail's column.
    setFixedHeight(40);
    // Calling setState here also sets the first accessible description and does not rely on the
    // initialiser alone.
    setState(state);
}

void RailStep::setState(State state) {
    m_state = state;
    // The accessible description mirrors the painted state, so assistive tools announce done,
    // current or to come.
    switch (state) {
    case State::done:
        setAccessibleDescription(QStringLiteral("done"));
        break;
    case State::current:
        setAccessibleDescription(QStringLiteral("current"));
        break;
    case State::upcoming:
        setAccessibleDescription(QStringLiteral("to come"));
        break;
    }
    update();
}

QSize RailStep::sizeHint() const {
    return {200, 40};
}

void RailStep::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the current step gets the tinted rounded background; done and upcoming steps draw on
    // the rail's own fill.
    if (m_state == State::current) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(AppTheme::primaryTint));
        painter.drawRoundedRect(QRectF(rect()), AppTheme::controlRadius, AppTheme::controlRadius);
    }
    QString icon;
    // These are the defaults a done step keeps; the current and upcoming cases override the parts
    // they change.
    QRgb iconColor = AppTheme::secondary;
    QRgb textColor = AppTheme::ink;
    QFont textFont = AppTheme::font(TextStyle::body);
    switch (m_state) {
    case State::done:
        icon = QStringLiteral("check_circle");
        break;
    case State::current:
        icon = QStringLiteral("radio_button_checked");
        textColor = AppTheme::primary;
        textFont.setWeight(QFont::DemiBold);
        break;
    case State::upcoming:
        icon = QStringLiteral("radio_button_unchecked");
        iconColor = AppTheme::hint;
        textColor = AppTheme::muted;
        break;
    }
    constexpr int padding = 12;
    constexpr int iconSide = 20;
    paintMaterialIcon(painter, QRectF(padding, (height() - iconSide) / 2.0, iconSide, iconSide), icon,
                      QColor::fromRgba(iconColor));
    painter.setFont(textFont);
    painter.setPen(QColor::fromRgba(textColor));
    // The text starts after 12 px padding, a 20 px icon and a 12 px gap, at 44 px. For example, a
    // 231 px step inside the 279 px rail with its 24 px side margins leaves 231 - 44 - 12 = 175 px
    // before eliding.
    const QRect textRect(padding + iconSide + 12, 0, width() - (padding + iconSide + 12) - padding, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(textFont).elidedText(m_label, Qt::ElideRight, textRect.width()));
}

// m_stepList is created unparented and owned once it is added to the rail's layout below; setSteps
// fills it.
SetupRail::SetupRail(QWidget* parent) : QWidget(parent), m_stepList(new QVBoxLayout) {
    setObjectName(QStringLiteral("setupRail"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 28, 24, 24);
    layout->setSpacing(0);

    auto* brandRow = new QHBoxLayout;
    brandRow->setSpacing(12);
    brandRow->addWidget(new BrandMark);
    auto* brandText = new QVBoxLayout;
    brandText->setSpacing(0);
    auto* brand = new QLabel(QStringLiteral("TALLYMED"));
    brand->setObjectName(QStringLiteral("brandLabel"));
    AppTheme::styleText(brand, TextStyle::sectionTitle, AppTheme::primary);
    QFont brandFont = brand->font();
    brandFont.setWeight(QFont::Bold);
    brandFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    brand->setFont(brandFont);
    brandText->addWidget(brand);
    // A sample of what the rail will say once set up, not the name being typed.
    auto* sample = new QLabel(QStringLiteral("Harbor Lane Pharmacy"));
    sample->setObjectName(QStringLiteral("brandSampleLabel"));
    AppTheme::styleText(sample, TextStyle::small, AppTheme::muted);
    brandText->addWidget(sample);
    brandRow->addLayout(brandText, 1);
    layout->addLayout(brandRow);
    layout->addSpacing(36);

    m_stepList->setContentsMargins(0, 0, 0, 0);
    m_stepList->setSpacing(4);
    layout->addLayout(m_stepList);
    // The stretch pushes the notice box to the rail's bottom, however many steps there are.
    layout->addStretch(1);
    layout->addSpacing(24);

    auto* note =
        new NoticeBox(QStringLiteral("laptop"), QStringLiteral("Manager setup prepares the register for daily use."),
                      NoticeBox::Tone::quiet);
    note->setObjectName(QStringLiteral("railNote"));
    layout->addWidget(note);
}

void SetupRail::setSteps(const QStringList& labels, int current) {
    // For example, with current 2 of four labels, Welcome and Profile are done, Admin is current
    // and Receipts is upcoming.
    const auto stateOf = [current](int index) {
        if (index < current) {
            return RailStep::State::done;
        }
        return index == current ? RailStep::State::current : RailStep::State::upcoming;
    };
    // Switching between the four normal labels and the two cloud labels fails this comparison and
    // forces a rebuild.
    bool same = labels.size() == m_steps.size();
    for (int i = 0; same && i < labels.size(); ++i) {
        same = m_steps.at(i)->label() == labels.at(i);
    }
    if (!same) {
        for (RailStep* step : m_steps) {
            // Deleting a widget also takes it out of m_stepList, so the layout holds no stale
            // entries.
            delete step;
        }
        m_steps.clear();
        for (int i = 0; i < labels.size(); ++i) {
            auto* step = new RailStep(labels.at(i), stateOf(i));
            m_stepList->addWidget(step);
            m_steps.append(step);
        }
        // The new steps were built with their states already, so the update loop below is not
        // needed.
        return;
    }
    for (int i = 0; i < m_steps.size(); ++i) {
        m_steps.at(i)->setState(stateOf(i));
    }
}

void SetupRail::paintEvent(QPaintEvent*) {
    // The rail sits flush in the card's left side: its own left corners follow the card's.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The radius is one less than the card's because the rail sits inside the card's 1 px border.
    const qreal radius = AppTheme::cardRadius - 1;
    const QRectF box(rect());
    QPainterPath path;
    // The path starts at the top-right corner. Only the left corners are arcs (start 90 and 180
    // degrees, each sweeping 90), so the right edge stays square against the content.
    path.moveTo(box.right(), box.top());
    path.lineTo(box.left() + radius, box.top());
    path.arcTo(QRectF(box.left(), box.top(), 2 * radius, 2 * radius), 90, 90);
    path.lineTo(box.left(), box.bottom() - radius);
    path.arcTo(QRectF(box.left(), box.bottom() - 2 * radius, 2 * radius, 2 * radius), 180, 90);
    path.lineTo(box.right(), box.bottom());
    path.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(AppTheme::background));
    painter.drawPath(path);
    painter.setPen(QPen(QColor::fromRgba(AppTheme::divider), 1));
    // The line is drawn half a pixel in from the right so the 1 px pen covers exactly the last
    // pixel column.
    painter.drawLine(QPointF(box.right() - 0.5, box.top()), QPointF(box.right() - 0.5, box.bottom()));
}

// ---- Steps ----

StepPanel::StepPanel(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent), m_body(new QVBoxLayout) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Title, 6 px gap, subtitle, then 24 px gap before the body that subclasses fill through
    // body().
    layout->addWidget(makeLabel(title, TextStyle::pageTitle, AppTheme::ink, QStringLiteral("stepTitleLabel"), true));
    layout->addSpacing(6);
    layout->addWidget(makeLabel(subtitle, TextStyle::body, AppTheme::muted, QStringLiteral("stepSubtitleLabel"), true));
    layout->addSpacing(24);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(24);
    layout->addLayout(m_body);
}

// The hint becomes the placeholder and the helper starts empty. The box is returned so a validator
// can later mark it through setFieldError.
AppLabeledField* StepPanel::addLineField(QLayout* layout, const QString& label, QLineEdit* edit,
                                         const QString& objectName, const QString& hint, int fixedWidth) {
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    auto* box = new AppLabeledField(label, edit, QString(), fixedWidth);
    layout->addWidget(box);
    return box;
}

WelcomeStep::WelcomeStep(QWidget* parent)
    : StepPanel(QStringLiteral("Welcome to Tallymed"),
                QStringLiteral("Set up the pharmacy workspace before opening the register."), parent) {
    setObjectName(QStringLiteral("welcomeStep"));
    auto* note = new NoticeBox(QStringLiteral("settings"),
                               QStringLiteral("A manager should complete these details before staff begin sales."),
                               NoticeBox::Tone::quiet);
    note->setObjectName(QStringLiteral("welcomeNote"));
    // The welcome step holds only this notice and has no input field.
    body()->addWidget(note);
}

PharmacyStep::PharmacyStep(QWidget* parent)
    : StepPanel(QStringLiteral("Pharmacy Profile"),
                QStringLiteral("These details appear in the workspace and on receipt previews."), parent),
      name(new QLineEdit), address(new QPlainTextEdit), phone(new QLineEdit), tin(new QLineEdit),
      vatNumber(new QLineEdit), license(new QLineEdit) {
    setObjectName(QStringLiteral("pharmacyStep"));

    // Only the name is starred and checked; address, phone and the compliance numbers may stay
    // blank.
    QVBoxLayout* identity = addGroup(body(), QStringLiteral("Business Identity"));
    m_nameBox = addLineField(identity, QStringLiteral("Pharmacy name *"), name, QStringLiteral("pharmacyNameField"),
                             QStringLiteral("Harbor Lane Pharmacy"));

    address->setObjectName(QStringLiteral("addressField"));
    address->setPlaceholderText(QStringLiteral("Street address"));
    // A street address is free text over two lines; Tab must still move on to the next field.
    address->setTabChangesFocus(true);
    address->document()->setDocumentMargin(2);
    const int lines = 2 * QFontMetrics(AppTheme::font(TextStyle::body)).lineSpacing();
    // This is two line spacings plus fixed extras; with a 20 px line spacing it gives 40 + 4 + 14
    // + 2 + 2 = 62 px.
    address->setFixedHeight(lines + 2 * 2 + 2 * 7 + 2 * 1 + 2);
    identity->addWidget(new AppLabeledField(QStringLiteral("Address"), address));

    // This only hints the input method; it does not stop other characters from being typed.
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    addLineField(identity, QStringLiteral("Phone"), phone, QStringLiteral("phoneField"), QStringLiteral("024 000 0000"));

    QVBoxLayout* compliance = addGroup(body(), QStringLiteral("Compliance"));
    auto* row = new FlowLayout(16, 12);
    compliance->addLayout(row);
    // Each is up to 300 wide; beside the rail the card is narrower than three of those, so they
    // share the row down to a width their hints still fit in, and wrap only below that.
    for (auto [label, edit, fieldName] : {std::tuple{QStringLiteral("TIN"), tin, QStringLiteral("tinField")},
                                     std::tuple{QStringLiteral("VAT number"), vatNumber, QStringLiteral("vatNumberField")},
                                     std::tuple{QStringLiteral("Pharmacy Council license"), license,
                                                QStringLiteral("licenseField")}}) {
        // The label doubles as the placeholder here, which is why the width below is measured from
        // the label.
        AppLabeledField* box = addLineField(row, label, edit, fieldName, label);
        // Wide enough for the hint inside the field's padding and frame.
        const int hintWidth = QFontMetrics(AppTheme::font(TextStyle::body)).horizontalAdvance(label) + 2 * 12 + 2 * 4;
        box->setMinimumWidth(qMax(160, hintWidth));
        box->setMaximumWidth(300);
    }
}

QWidget* PharmacyStep::firstField() const {
    return name;
}

// Only the name is checked; the other profile fields go to the store as typed.
bool PharmacyStep::validate() {
    return requireText(m_nameBox, name->text());
}

AdminStep::AdminStep(QWidget* parent)
    : StepPanel(QStringLiteral("Admin User"), QStringLiteral("Create the first administrator account for this pharmacy."),
                parent),
      fullName(new QLineEdit), username(new QLineEdit), password(new QLineEdit), confirmPassword(new QLineEdit) {
    setObjectName(QStringLiteral("adminStep"));
    auto* fields = new QVBoxLayout;
    fields->setSpacing(12);
    body()->addLayout(fields);
    m_fullNameBox = addLineField(fields, QStringLiteral("Full name *"), fullName, QStringLiteral("adminNameField"),
                                 QStringLiteral("Full name"));
    m_usernameBox = addLineField(fields, QStringLiteral("Email or username *"), username,
                                 QStringLiteral("usernameField"), QStringLiteral("admin"));
    password->setEchoMode(QLineEdit::Password);
    m_passwordBox = addLineField(fields, QStringLiteral("Password *"), password, QStringLiteral("passwordField"),
                                 QStringLiteral("Password"));
    confirmPassword->setEchoMode(QLineEdit::Password);
    m_confirmBox = addLineField(fields, QStringLiteral("Confirm password *"), confirmPassword,
                                QStringLiteral("confirmPasswordField"), QStringLiteral("Confirm password"));
}

QWidget* AdminStep::firstField() const {
    return fullName;
}

bool AdminStep::validate() {
    // Every field is checked, so all of the step's messages show at once.
    bool valid = requireText(m_fullNameBox, fullName->text());
    // requireText sits on the left of && so it runs even when valid is already false; the reverse
    // order would short-circuit and skip marking this field.
    valid = requireText(m_usernameBox, username->text()) && valid;
    // A password is taken as typed: blanks count as characters, and only an empty one is
    // missing. The first administrator needs as long a password as every other account.
    if (password->text().isEmpty()) {
        setFieldError(m_passwordBox, requiredMessage);
        valid = false;
    } else if (static_cast<std::size_t>(password->text().toUcs4().size()) < minimumPasswordLength) {
        setFieldError(m_passwordBox, QString::fromUtf8(passwordTooShortMessage));
        valid = false;
    } else {
        setFieldError(m_passwordBox, QString());
    }
    if (!confirmPassword->text().isEmpty()) {
        // The mark is cleared first so a confirmation that now matches loses an earlier message.
        // The comparison below is exact, with no trimming.
        setFieldError(m_confirmBox, QString());
        if (confirmPassword->text() != password->text()) {
            setFieldError(m_confirmBox, QStringLiteral("Passwords must match"));
            valid = false;
        }
    } else {
        setFieldError(m_confirmBox, requiredMessage);
        valid = false;
    }
    return valid;
}

ReceiptStep::ReceiptStep(QWidget* parent)
    : StepPanel(QStringLiteral("Receipt Defaults"),
                QStringLiteral("Receipt numbers will use your prefix, device code, date, and daily sequence."), parent),
      deviceCode(new QLineEdit(QStringLiteral("T1"))), receiptPrefix(new QLineEdit(QStringLiteral("TMD"))),
      currency(new QLineEdit) {
    setObjectName(QStringLiteral("receiptStep"));
    QVBoxLayout* group = addGroup(body(), QStringLiteral("Receipt Defaults"));
    auto* row = new FlowLayout(16, 12);
    group->addLayout(row);
    m_deviceCodeBox = addLineField(row, QStringLiteral("Device code"), deviceCode, QStringLiteral("deviceCodeField"),
                                   QStringLiteral("T1"), 190);
    // This initial TMD is replaced by the wizard's prefix suggestion as soon as the pharmacy name
    // changes, unless the user has edited the prefix.
    m_prefixBox = addLineField(row, QStringLiteral("Receipt prefix"), receiptPrefix,
                               QStringLiteral("receiptPrefixField"), QStringLiteral("TMD"), 190);
    currency->setEnabled(false);
    addLineField(row, QStringLiteral("Currency"), currency, QStringLiteral("currencyField"), QStringLiteral("GHS"), 190);
}

QWidget* ReceiptStep::firstField() const {
    return deviceCode;
}

bool ReceiptStep::validate() {
    // A whitespace-only code or prefix fails here, though the wizard later sends the prefix
    // untrimmed.
    bool valid = requireText(m_deviceCodeBox, deviceCode->text());
    valid = requireText(m_prefixBox, receiptPrefix->text()) && valid;
    return valid;
}

CloudJoinStep::CloudJoinStep(QWidget* parent)
    : StepPanel(QStringLiteral("Connect Cloud Workspace"),
                QStringLiteral("Sign in with the pharmacy account assigned by Tallymed."), parent),
      email(new QLineEdit), password(new QLineEdit), deviceCode(new QLineEdit(QStringLiteral("T2"))),
      progress(new CloudProgressRow) {
    setObjectName(QStringLiteral("cloudJoinStep"));
    QVBoxLayout* group = addGroup(body(), QStringLiteral("Cloud Access"));
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_emailBox = addLineField(group, QStringLiteral("Account email *"), email, QStringLiteral("cloudEmailField"),
                              QStringLiteral("manager@pharmacy.com"));
    password->setEchoMode(QLineEdit::Password);
    m_passwordBox = addLineField(group, QStringLiteral("Password *"), password, QStringLiteral("cloudPasswordField"),
                                 QStringLiteral("Supabase password"));
    m_deviceCodeBox = addLineField(group, QStringLiteral("This register device code *"), deviceCode,
                                   QStringLiteral("cloudDeviceCodeField"), QStringLiteral("T2"), 190);
    // Letters are typed as capitals, as receipt numbers show them.
    connect(deviceCode, &QLineEdit::textEdited, deviceCode, [field = deviceCode](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = field->cursorPosition();
            field->setText(upper);
            field->setCursorPosition(cursor);
        }
    });
    // The progress row sits under the fields; the wizard's refresh feeds it AppState's cloud
    // progress.
    group->addWidget(progress);
}

QWidget* CloudJoinStep::firstField() const {
    return email;
}

bool CloudJoinStep::validate() {
    // The e-mail is only checked for being non-blank; its format is left to the sign-in.
    bool valid = requireText(m_emailBox, email->text());
    valid = requireText(m_passwordBox, password->text()) && valid;
    valid = requireText(m_deviceCodeBox, deviceCode->text()) && valid;
    return valid;
}

} // namespace tallymed
