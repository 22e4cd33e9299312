#include "ui/kit/app_labeled_field.h"

#include "ui/kit/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tallymed {

AppLabeledField::AppLabeledField(const QString& label, QWidget* field, const QString& helper, int fixedWidth,
                                 QWidget* parent)
    : QWidget(parent), m_label(new QLabel(label)), m_field(field), m_helper(new QLabel(helper)) {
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
        if (field->accessibleName().isEmpty()) {
            field->setAccessibleName(label);
        }
        layout->addWidget(field);
    }

    m_helper->setObjectName(QStringLiteral("fieldHelperLabel"));
    AppTheme::styleText(m_helper, TextStyle::small, AppTheme::hint);
    m_helper->setWordWrap(true);
    layout->addWidget(m_helper);
    m_helper->setVisible(!helper.isEmpty());
    // In a row of fields of different heights (one with helper text), labels stay level at the top.
    layout->addStretch(1);

    if (fixedWidth > 0) {
        setFixedWidth(fixedWidth);
    }
    setSizePolicy(fixedWidth > 0 ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void AppLabeledField::setHelper(const QString& helper) {
    m_helper->setText(helper);
    m_helper->setVisible(!helper.isEmpty());
}

} // namespace tallymed
