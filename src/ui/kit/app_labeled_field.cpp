/*
 * Stacks a caption label, the given field and a helper line in one column. It also ties the error
 * state to the user's edits. For a line edit, plain-text edit or combo box, the first user edit
 * after the field was marked with the "error" property clears that mark. It also restores the
 * helper text given to the constructor. Other field types are laid out the same way but never
 * clear the mark themselves.
 */
#include "ui/kit/app_labeled_field.h"

#include "ui/kit/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace tallymed {

// The field may be null; then only the label and the helper line are laid out, and the label has
// no buddy.
AppLabeledField::AppLabeledField(const QString& label, QWidget* field, const QString& helper, int fixedWidth,
                                 QWidget* parent)
    : QWidget(parent), m_label(new QLabel(label)), m_field(field), m_helper(new QLabel(helper)), m_helperText(helper) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_label->setObjectName(QStringLiteral("fieldLabel"));
    QFont labelFont = AppTheme::font(TextStyle::small);
    labelFont.setWeight(QFont::DemiBold);
    AppTheme::styleText(m_label, TextStyle::small, AppTheme::muted);
    m_label->setFont(labelFont);
    m_label->setBuddy(field);
    layout->addWidget(m_label);
    if (field != nullptr) {
        // An accessible name the caller has already set is kept; only a blank one gets the label's
        // text.
        if (field->accessibleName().isEmpty()) {
            field->setAccessibleName(label);
        }
        layout->addWidget(field);
    }

    m_helper->setObjectName(QStringLiteral("fieldHelperLabel"));
    AppTheme::styleText(m_helper, TextStyle::small, AppTheme::hint);
    m_helper->setWordWrap(true);
    // One line is kept for the helper or a message even while there is none.
    m_helper->setMinimumHeight(AppTheme::lineHeight(TextStyle::small));
    layout->addWidget(m_helper);

    // textEdited fires only for typing, not for setText, so filling the field from code leaves an
    // error mark in place.
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
        connect(edit, &QLineEdit::textEdited, this, &AppLabeledField::clearErrorOnEdit);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(field)) {
        // textChanged fires for changes made from code too; the focus check counts only changes
        // made while the user is in the field.
        connect(text, &QPlainTextEdit::textChanged, this, [this, text] {
            if (text->hasFocus()) {
                clearErrorOnEdit();
            }
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(field)) {
        // activated fires only when the user picks an entry, not on setCurrentIndex, so choices
        // made from code keep the mark.
        connect(combo, &QComboBox::activated, this, &AppLabeledField::clearErrorOnEdit);
    }
    // In a row of fields of different heights (one with helper text), labels stay level at the top.
    layout->addStretch(1);

    if (fixedWidth > 0) {
        setFixedWidth(fixedWidth);
    }
    // A fixedWidth of zero or less means no fixed width: the block expands horizontally, while its
    // height follows its content.
    setSizePolicy(fixedWidth > 0 ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// This changes only the shown text; m_helperText still holds the constructor's helper, which
// clearErrorOnEdit restores.
void AppLabeledField::setHelper(const QString& helper) {
    m_helper->setText(helper);
}

void AppLabeledField::clearErrorOnEdit() {
    // Without the mark there is nothing to clear. This early return also keeps a text set with
    // setHelper from being replaced on every keystroke.
    if (m_field == nullptr || !m_field->property("error").toBool()) {
        return;
    }
    m_field->setProperty("error", false);
    // The style sheet reads the property only when the widget is polished again.
    m_field->style()->unpolish(m_field);
    m_field->style()->polish(m_field);
    m_field->update();
    // This sets the helper back to the hint colour and text it had when the field was constructed.
    AppTheme::styleText(m_helper, TextStyle::small, AppTheme::hint);
    m_helper->setText(m_helperText);
}

} // namespace tallymed
