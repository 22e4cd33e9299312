#pragma once

#include <QPushButton>

namespace tallymed {

// A rounded chip that is on or off (checkable): a permission in the user drawer, "Require
// reference" on a payment method. A selected chip is tinted in the accent colour with a check
// mark before its label; a disabled one is greyed and cannot be toggled.
class SelectableChip : public QPushButton {
    Q_OBJECT

public:
    static constexpr int chipHeight = 32;

    explicit SelectableChip(const QString& label, QWidget* parent = nullptr);

protected:
    // Also runs for setChecked() under a signal blocker, so the check mark always follows.
    void checkStateSet() override;

private:
    void restyle();
};

} // namespace tallymed
