#pragma once

#include "core/models/entities.h"
#include "ui/settings/settings_page.h"

#include <map>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tallymed {

class AppButton;
class AppState;
class PaymentMethodRow;

// Which payment methods the register offers and which of them need a payment reference. Every
// method of the pharmacy has a row, disabled ones included. Toggles are kept as pending updates
// (method code to update) and shown in the rows; nothing is written until "Save Payment Methods",
// which sends one update for every method in listing order (pending or stored values) to
// AppState::updatePaymentMethods. The pending map lives as long as the panel.
class PaymentMethodsPanel : public SettingsPage {
    Q_OBJECT

public:
    explicit PaymentMethodsPanel(AppState& state, QWidget* parent = nullptr);

    void load() override;
    bool save() override;
    bool isDirty() const override;

    // What a save would send now.
    std::vector<PaymentMethodUpdate> updates() const;
    PaymentMethodRow* row(const std::string& code) const;
    std::vector<PaymentMethodRow*> rows() const { return m_rows; }
    AppButton* saveButton() const { return m_save; }

private:
    // The values a row shows: the pending update, else the stored method.
    PaymentMethodUpdate current(const PaymentMethodOption& method) const;
    void record(const PaymentMethodOption& method, bool enabled, bool requiresReference);
    void emitDirtyIfChanged();

    AppState& m_state;
    std::map<std::string, PaymentMethodUpdate> m_pending;
    std::vector<PaymentMethodOption> m_shownMethods;
    std::vector<PaymentMethodRow*> m_rows;
    QVBoxLayout* m_list;
    AppButton* m_save;
    bool m_loaded = false;
    bool m_wasDirty = false;
};

} // namespace tallymed
