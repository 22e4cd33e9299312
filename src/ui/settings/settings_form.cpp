/*
 * Builds the pharmacy profile form: identity fields in a column, tax and receipt fields in grids
 * that wrap by width, and a status group with an error pill. load() fills the fields from
 * AppState's pharmacy only when its id differs from the last one filled, but it refreshes the
 * error pill every time. Each text change and each load re-check isDirty() and emit dirtyChanged
 * when it flips. save() validates the three required fields and then sends all eight texts to
 * AppState::updateSettings. placeWrappingFields() runs at construction and on each resize, and it
 * regroups the grids only when the column count changes.
 */
#include "ui/settings/settings_form.h"

#include "app/app_state.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/status_pill.h"
#include "ui/products/catalog_form_p.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tallymed {

using namespace catalogform;

namespace {

// Each wrapping field is 240 wide with a 16 gap, so n columns need 256n - 16 pixels.
constexpr int wrappingFieldWidth = 240;
constexpr int wrappingGap = 16;

// A missing value and an empty string both become an empty QString, so isDirty treats them alike.
QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

} // namespace

SettingsForm::SettingsForm(AppState& state, QWidget* parent) : SettingsPage(parent), m_state(state) {
    setObjectName(QStringLiteral("settingsForm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(28);

    QVBoxLayout* identity = addGroup(column, QStringLiteral("Business Identity"), QStringLiteral("identityHeading"));
    m_name = lineEdit(QStringLiteral("Harbor Lane Pharmacy"), QStringLiteral("pharmacyNameField"));
    m_nameBox = new AppLabeledField(QStringLiteral("Pharmacy name *"), m_name);
    identity->addWidget(m_nameBox);
    m_address = new QPlainTextEdit;
    m_address->setObjectName(QStringLiteral("addressField"));
    m_address->setPlaceholderText(QStringLiteral("Address"));
    m_address->setTabChangesFocus(true);
    // Two lines of body text plus the field's padding and border.
    m_address->setFixedHeight(QFontMetrics(m_address->font()).lineSpacing() * 2 + 24);
    identity->addWidget(new AppLabeledField(QStringLiteral("Address"), m_address));
    m_phone = lineEdit(QStringLiteral("Phone"), QStringLiteral("phoneField"));
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    identity->addWidget(new AppLabeledField(QStringLiteral("Phone"), m_phone));

    // The lambda only creates the group and its empty grid and records the fields;
    // placeWrappingFields puts them into the grid once a column count is known.
    const auto wrappingGroup = [&](const QString& title, const QString& objectName, std::vector<QWidget*> fields) {
        QVBoxLayout* group = addGroup(column, title, objectName);
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(wrappingGap);
        grid->setVerticalSpacing(14);
        group->addLayout(grid);
        m_wrapping.emplace_back(grid, std::move(fields));
    };
    m_tin = lineEdit(QStringLiteral("TIN"), QStringLiteral("tinField"));
    m_vat = lineEdit(QStringLiteral("VAT number"), QStringLiteral("vatNumberField"));
    m_license = lineEdit(QStringLiteral("Pharmacy Council license"), QStringLiteral("licenseNumberField"));
    wrappingGroup(QStringLiteral("Tax & Compliance"), QStringLiteral("taxHeading"),
                  {new AppLabeledField(QStringLiteral("TIN"), m_tin, QString(), wrappingFieldWidth),
                   new AppLabeledField(QStringLiteral("VAT number"), m_vat, QString(), wrappingFieldWidth),
                   new AppLabeledField(QStringLiteral("Pharmacy Council license"), m_license, QString(),
                                       wrappingFieldWidth)});
    m_prefix = lineEdit(QStringLiteral("Receipt prefix"), QStringLiteral("receiptPrefixField"));
    m_deviceCode = lineEdit(QStringLiteral("Device code"), QStringLiteral("deviceCodeField"));
    m_prefixBox = new AppLabeledField(QStringLiteral("Receipt prefix"), m_prefix, QString(), wrappingFieldWidth);
    m_deviceCodeBox = new AppLabeledField(QStringLiteral("Device code"), m_deviceCode, QString(), wrappingFieldWidth);
    wrappingGroup(QStringLiteral("Receipt Defaults"), QStringLiteral("receiptDefaultsHeading"),
                  {m_prefixBox, m_deviceCodeBox});

    QVBoxLayout* status = addGroup(column, QStringLiteral("Register Status"), QStringLiteral("registerStatusHeading"));
    auto* ready = new StatusPill(QStringLiteral("Register Ready"), StatusTone::neutral, QStringLiteral("check_circle"));
    ready->setObjectName(QStringLiteral("registerReadyPill"));
    status->addWidget(ready, 0, Qt::AlignLeft);
    m_errorPill = new StatusPill(QString(), StatusTone::danger, QStringLiteral("error"));
    m_errorPill->setObjectName(QStringLiteral("errorPill"));
    status->addWidget(m_errorPill, 0, Qt::AlignLeft);
    column->addStretch(1);

    // m_columns starts at 0, so this first call always lays the fields out, even before any resize
    // event.
    placeWrappingFields();
    // Every keystroke re-checks dirtiness against the stored pharmacy, not against the previous
    // text.
    for (QLineEdit* field : {m_name, m_phone, m_tin, m_vat, m_license, m_prefix, m_deviceCode}) {
        connect(field, &QLineEdit::textChanged, this, &SettingsForm::emitDirtyIfChanged);
    }
    connect(m_address, &QPlainTextEdit::textChanged, this, &SettingsForm::emitDirtyIfChanged);
    load();
}

void SettingsForm::load() {
    const auto& pharmacy = m_state.pharmacy();
    // The id check fills the fields once per pharmacy; with no pharmacy loaded nothing is filled
    // and the current texts stay.
    if (pharmacy && pharmacy->id != m_loadedPharmacyId) {
        m_loadedPharmacyId = pharmacy->id;
        m_name->setText(QString::fromStdString(pharmacy->name));
        m_address->setPlainText(text(pharmacy->address));
        m_phone->setText(text(pharmacy->phone));
        m_tin->setText(text(pharmacy->tin));
        m_vat->setText(text(pharmacy->vatNumber));
        m_license->setText(text(pharmacy->licenseNumber));
        m_prefix->setText(text(pharmacy->receiptPrefix));
        // The device code comes from AppState itself rather than from the pharmacy record.
        m_deviceCode->setText(QString::fromStdString(m_state.deviceCode()));
    }
    const auto& error = m_state.errorMessage();
    // Unlike the fields, the pill follows AppState on every load and is hidden when there is no
    // message.
    m_errorPill->setText(error ? QString::fromStdString(*error) : QString());
    m_errorPill->setVisible(error.has_value());
    emitDirtyIfChanged();
}

bool SettingsForm::isDirty() const {
    const auto& pharmacy = m_state.pharmacy();
    // With no pharmacy loaded there is nothing to compare against, so the form never reports
    // dirty.
    if (!pharmacy) {
        return false;
    }
    return m_name->text() != QString::fromStdString(pharmacy->name) ||
           m_address->toPlainText() != text(pharmacy->address) || m_phone->text() != text(pharmacy->phone) ||
           m_tin->text() != text(pharmacy->tin) || m_vat->text() != text(pharmacy->vatNumber) ||
           m_license->text() != text(pharmacy->licenseNumber) || m_prefix->text() != text(pharmacy->receiptPrefix) ||
           m_deviceCode->text() != QString::fromStdString(m_state.deviceCode());
}

void SettingsForm::emitDirtyIfChanged() {
    const bool dirty = isDirty();
    if (dirty != m_wasDirty) {
        m_wasDirty = dirty;
        emit dirtyChanged(dirty);
    }
}

bool SettingsForm::validate() {
    bool valid = true;
    QWidget* firstInvalid = nullptr;
    // The loop never stops early, so every empty required field gets its message and every filled
    // one has an old message cleared; text made only of whitespace counts as empty.
    for (auto [box, field] : {std::pair{m_nameBox, m_name}, std::pair{m_prefixBox, m_prefix},
                              std::pair{m_deviceCodeBox, m_deviceCode}}) {
        const bool filled = !field->text().trimmed().isEmpty();
        setFieldError(box, filled ? QString() : requiredMessage);
        if (!filled && !firstInvalid) {
            firstInvalid = field;
        }
        valid = valid && filled;
    }
    // Focus goes to the first empty field in the order name, prefix, device code, and only when
    // that field is visible.
    if (firstInvalid && firstInvalid->isVisible()) {
        firstInvalid->setFocus(Qt::OtherFocusReason);
    }
    return valid;
}

bool SettingsForm::save() {
    if (m_state.busy() || !validate()) {
        return false;
    }
    // The texts go as typed, without trimming; validation only checked that the three required
    // ones are not blank.
    const PharmacySettingsInput input{m_name->text().toStdString(),    m_address->toPlainText().toStdString(),
                                      m_phone->text().toStdString(),   m_tin->text().toStdString(),
                                      m_vat->text().toStdString(),     m_license->text().toStdString(),
                                      m_prefix->text().toStdString(),  m_deviceCode->text().toStdString()};
    try {
        m_state.updateSettings(input);
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
        return false;
    }
    showSuccessSnack(this, QStringLiteral("Settings saved."));
    return true;
}

void SettingsForm::resizeEvent(QResizeEvent* event) {
    SettingsPage::resizeEvent(event);
    placeWrappingFields();
}

void SettingsForm::placeWrappingFields() {
    const int available = width() > 0 ? width() : 820;
    // Example: at 820 wide, (820 + 16) / 256 gives 3 columns; at 500, 516 / 256 gives 2; below 240
    // the division gives 0 and max raises it to 1, so the fields stack.
    const int columns = std::max(1, (available + wrappingGap) / (wrappingFieldWidth + wrappingGap));
    // An unchanged column count means the grids are already arranged, so most resizes return here.
    if (columns == m_columns) {
        return;
    }
    m_columns = columns;
    for (auto& [grid, fields] : m_wrapping) {
        for (QWidget* field : fields) {
            grid->removeWidget(field);
        }
        for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
            // Fields fill rows left to right: with two columns the three tax fields go to (0,0),
            // (0,1) and (1,0).
            grid->addWidget(fields[static_cast<std::size_t>(i)], i / columns, i % columns, Qt::AlignLeft);
        }
        // Whatever is left of the row stays empty rather than stretching the fields.
        for (int c = 0; c <= static_cast<int>(fields.size()); ++c) {
            // Example: with three columns and three fields, columns 0 to 2 get stretch 0 and
            // column 3 gets 1, which takes the spare width to the right.
            grid->setColumnStretch(c, c == columns ? 1 : 0);
        }
    }
}

} // namespace tallymed
