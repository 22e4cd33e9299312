#pragma once

#include "ui/settings/settings_page.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

class QGridLayout;
class QLineEdit;
class QPlainTextEdit;

namespace tallymed {

class AppLabeledField;
class AppState;
class StatusPill;

// The pharmacy profile: identity, tax numbers, receipt prefix and this workstation's device code.
// The settings screen shows this one form under four entries, so what is typed survives switching
// between them. The fields are filled from the loaded pharmacy once per pharmacy id: a later
// reload of the same pharmacy (after any save, a sync) never overwrites what the user typed.
class SettingsForm : public SettingsPage {
    Q_OBJECT

public:
    explicit SettingsForm(AppState& state, QWidget* parent = nullptr);

    void load() override;
    // Checks the required fields ("Required" under each empty one) and hands the eight texts as
    // typed to AppState::updateSettings; toasts "Settings saved." or the failure's message.
    bool save() override;
    bool isDirty() const override;

    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* addressField() const { return m_address; }
    QLineEdit* phoneField() const { return m_phone; }
    QLineEdit* tinField() const { return m_tin; }
    QLineEdit* vatField() const { return m_vat; }
    QLineEdit* licenseField() const { return m_license; }
    QLineEdit* receiptPrefixField() const { return m_prefix; }
    QLineEdit* deviceCodeField() const { return m_deviceCode; }
    AppLabeledField* nameBox() const { return m_nameBox; }
    AppLabeledField* receiptPrefixBox() const { return m_prefixBox; }
    AppLabeledField* deviceCodeBox() const { return m_deviceCodeBox; }
    StatusPill* errorPill() const { return m_errorPill; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool validate();
    void placeWrappingFields();
    void emitDirtyIfChanged();

    AppState& m_state;
    std::string m_loadedPharmacyId;
    bool m_wasDirty = false;

    QLineEdit* m_name;
    QPlainTextEdit* m_address;
    QLineEdit* m_phone;
    QLineEdit* m_tin;
    QLineEdit* m_vat;
    QLineEdit* m_license;
    QLineEdit* m_prefix;
    QLineEdit* m_deviceCode;
    AppLabeledField* m_nameBox;
    AppLabeledField* m_prefixBox;
    AppLabeledField* m_deviceCodeBox;
    // Fields 240 wide that sit side by side and wrap onto more rows when the form is narrow.
    std::vector<std::pair<QGridLayout*, std::vector<QWidget*>>> m_wrapping;
    int m_columns = 0;
    StatusPill* m_errorPill;
};

} // namespace tallymed
