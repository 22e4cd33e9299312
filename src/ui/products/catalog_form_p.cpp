/*
 * Builds the small widgets and field checks the catalog forms share: helpers that make a prefixed
 * line edit, a titled group column and a two-field row, parsers that turn field text into an
 * optional number or date, and three self-painted widgets. setFieldError swaps a field's helper
 * text for an error message and flips the field's "error" property, re-polishing so the style
 * sheet sees the change. SwitchRow owns a SwitchToggle and forwards clicks on the row to it.
 * SwitchToggle, SwitchRow and PromptBox draw their looks with QPainter in paintEvent.
 */
#include "ui/products/catalog_form_p.h"

#include "core/util/dates.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/rounded_panel.h"
#include "ui/kit/status_colors.h"
#include "ui/kit/theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace tallymed::catalogform {

void setFieldError(AppLabeledField* box, const QString& message, const QString& helper) {
    // An empty message means no error: the helper label goes back to the hint colour and shows
    // `helper`; a message such as "Required" replaces it in the error colour.
    AppTheme::styleText(box->helperLabel(), TextStyle::small, message.isEmpty() ? AppTheme::hint : AppTheme::error);
    box->setHelper(message.isEmpty() ? helper : message);
    QWidget* field = box->field();
    // The field is re-polished only when the flag actually changes, so repeated checks with the
    // same result do not restyle it each time.
    if (field->property("error").toBool() != !message.isEmpty()) {
        field->setProperty("error", !message.isEmpty());
        // The style sheet reads the property only when the widget is polished again.
        field->style()->unpolish(field);
        field->style()->polish(field);
        field->update();
    }
}

QLineEdit* lineEdit(const QString& hint, const QString& objectName, const QString& prefix, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    if (!prefix.isEmpty()) {
        // The prefix is a child QLabel laid over the edit, not part of its text, so text() holds
        // only what was typed.
        auto* label = new QLabel(prefix, edit);
        label->setObjectName(QStringLiteral("prefixLabel"));
        AppTheme::styleText(label, TextStyle::body, AppTheme::muted);
        // Mouse events pass through the label, so a click on the prefix still reaches the edit
        // underneath.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        const int width = QFontMetrics(label->font()).horizontalAdvance(prefix);
        // The style sheet's own padding (12 px with the border) comes before the prefix.
        label->setGeometry(12, 0, width, 40);
        // The label is 40 high from the edit's top, so the prefix is centred only when the field
        // itself is 40 high.
        label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        // The left text margin equals the prefix width, so typed text starts just after the prefix
        // rather than under it.
        edit->setTextMargins(width, 0, 0, 0);
    }
    return edit;
}

QVBoxLayout* addGroup(QVBoxLayout* body, const QString& title, const QString& objectName) {
    // Callers add their fields to the returned column, which already holds the heading and sits in
    // `body`; its items are 14 px apart.
    auto* group = new QVBoxLayout;
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(14);
    auto* heading = new QLabel(title);
    heading->setObjectName(objectName);
    AppTheme::styleText(heading, TextStyle::sectionTitle);
    group->addWidget(heading);
    body->addLayout(group);
    return group;
}

QHBoxLayout* pairRow(QWidget* left, QWidget* right) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // AlignTop keeps both fields' tops level when one shows a longer helper or error; the trailing
    // stretch keeps them at their own widths at the left.
    row->addWidget(left, 0, Qt::AlignTop);
    row->addWidget(right, 0, Qt::AlignTop);
    row->addStretch(1);
    return row;
}

std::optional<double> parseNonNegativeDecimal(const QString& text) {
    bool ok = false;
    // Empty or unparsable text fails here; "-0" parses to negative zero, which is not below 0 and
    // so passes.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> parseWholeNumber(const QString& text) {
    bool ok = false;
    // Base 10 only: "1.5" and values beyond the qlonglong range fail, "010" reads as 10, and
    // negative numbers are accepted, so any sign check lies with the caller.
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<DateTime> parseDate(const QString& text) {
    QString trimmed = text.trimmed();
    // Empty text gives nothing without reaching parseTimestamp; any other text is passed on,
    // rewritten first only when it matches a basic form.
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // ISO 8601's basic forms (20260315, 20260315T0930, 20260315T093000) as the extended ones
    // the timestamp reader takes.
    static const QRegularExpression basic(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})(?:T(\\d{2})(\\d{2})(\\d{2})?)?$"));
    if (const QRegularExpressionMatch m = basic.match(trimmed); m.hasMatch()) {
        // YYYYMMDD becomes YYYY-MM-DD and YYYYMMDDThhmm becomes YYYY-MM-DDThh:mm; text already in
        // the extended form does not match and passes unchanged.
        trimmed = m.captured(1) + u'-' + m.captured(2) + u'-' + m.captured(3);
        if (m.hasCaptured(4)) {
            trimmed += u'T' + m.captured(4) + u':' + m.captured(5);
            if (m.hasCaptured(6)) {
                trimmed += u':' + m.captured(6);
            }
        }
    }
    return parseTimestamp(trimmed.toStdString());
}

// ---- SwitchToggle ----

SwitchToggle::SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Fixed at sizeHint's 40 by 22, so a layout never stretches the switch.
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track is inset 1 px so the 2 px focus outline, centred on its edge, stays inside the
    // widget; a corner radius of half the height makes the ends fully round.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool on = isChecked();
    QColor trackColor = QColor::fromRgba(on ? AppTheme::primary : AppTheme::strongBorder);
    if (!isEnabled()) {
        // A disabled switch keeps its on or off colour at 40% opacity.
        trackColor.setAlphaF(0.4);
    }
    painter.setPen(hasFocus() ? QPen(QColor::fromRgba(AppTheme::secondary), 2) : Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 3 px inside the track on each side: with a 40 by 22 widget the track is 20 high,
    // so the knob is 14 across at x 4 when off and at 39 - 3 - 14 = 22 when on.
    const qreal knob = track.height() - 6;
    const qreal x = on ? track.right() - 3 - knob : track.left() + 3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(AppTheme::surface));
    painter.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

// ---- SwitchRow ----

SwitchRow::SwitchRow(const QString& label, bool on, QWidget* parent)
    : QFrame(parent), m_toggle(new SwitchToggle(this)), m_label(new QLabel(label, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);
    m_label->setObjectName(QStringLiteral("switchLabel"));
    AppTheme::styleText(m_label, TextStyle::body);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_toggle, 0, Qt::AlignVCenter);
    m_toggle->setChecked(on);
    // The label also serves as the toggle's accessible name, and setLabel keeps the two in step.
    m_toggle->setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
}

bool SwitchRow::isOn() const {
    return m_toggle->isChecked();
}

QString SwitchRow::label() const {
    return m_label->text();
}

void SwitchRow::setLabel(const QString& label) {
    m_label->setText(label);
    m_toggle->setAccessibleName(label);
}

void SwitchRow::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left-button release inside the row toggles, so pressing and dragging off the row does
    // nothing; a click on the switch itself is taken by the button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_toggle->isEnabled()) {
        m_toggle->toggle();
    }
    QFrame::mouseReleaseEvent(event);
}

void SwitchRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedPanel(painter, QRectF(rect()), QColor::fromRgba(AppTheme::surface), QColor::fromRgba(AppTheme::divider),
                      AppTheme::controlRadius);
}

// ---- PromptBox ----

PromptBox::PromptBox(const QString& text, AppButton* button, QWidget* parent)
    : QFrame(parent), m_text(new QLabel(text, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(12);
    m_text->setObjectName(QStringLiteral("promptLabel"));
    m_text->setWordWrap(true);
    AppTheme::styleText(m_text, TextStyle::body, AppTheme::primary);
    layout->addWidget(m_text, 1);
    if (button != nullptr) {
        layout->addWidget(button, 0, Qt::AlignVCenter);
    }
}

void PromptBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Filled with the primary tint and bordered in the info tone's border colour.
    paintRoundedPanel(painter, QRectF(rect()), QColor::fromRgba(AppTheme::primaryTint),
                      StatusColors::forTone(StatusTone::info).border, AppTheme::controlRadius);
}

} // namespace tallymed::catalogform
