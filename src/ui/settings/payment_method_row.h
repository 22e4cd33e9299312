#pragma once

#include "core/models/entities.h"

#include <QFrame>

class QLabel;

namespace tallymed {

class PaymentMethodMark;
class SelectableChip;
namespace catalogform {
class SwitchToggle;
}

// One method in the payment methods panel: its mark (34), its name, an "enabled" switch and the
// "Require reference" chip, which cash shows but never lets change (cash has no reference).
// The row only reports the user's toggles; the panel keeps what is pending and sets the values.
class PaymentMethodRow : public QFrame {
    Q_OBJECT

public:
    explicit PaymentMethodRow(const PaymentMethodOption& method, QWidget* parent = nullptr);

    void setValues(bool enabled, bool requiresReference);
    const PaymentMethodOption& method() const { return m_method; }
    catalogform::SwitchToggle* enabledSwitch() const { return m_enabled; }
    SelectableChip* referenceChip() const { return m_reference; }

signals:
    void enabledToggled(bool enabled);
    void requiresReferenceToggled(bool requiresReference);

private:
    PaymentMethodOption m_method;
    catalogform::SwitchToggle* m_enabled;
    SelectableChip* m_reference;
};

} // namespace tallymed
