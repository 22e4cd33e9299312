/*
 * Lays out one payment method as a row: its mark, its bold name, a "Require reference" chip and an
 * enabled switch, starting from the method's stored flags. The method code rides along as the
 * "methodCode" property. User clicks on the switch and on the chip are forwarded as the row's
 * enabledToggled and requiresReferenceToggled signals. setValues changes both controls silently,
 * so a caller can reload values without the row reporting them.
 */
#include "ui/settings/payment_method_row.h"

#include "ui/kit/theme.h"
#include "ui/pos/payment_method_mark.h"
#include "ui/products/catalog_form_p.h"
#include "ui/settings/selectable_chip.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tallymed {

PaymentMethodRow::PaymentMethodRow(const PaymentMethodOption& method, QWidget* parent)
    : QFrame(parent), m_method(method) {
    setObjectName(QStringLiteral("paymentMethodRow"));
    setProperty("methodCode", QString::fromStdString(method.code));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(14);
    row->addWidget(new PaymentMethodMark(method, PaymentMethodMark::settingsSize));
    auto* name = new QLabel(QString::fromStdString(method.displayName));
    name->setObjectName(QStringLiteral("methodNameLabel"));
    AppTheme::styleText(name, TextStyle::body);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    // The name takes the spare width, pushing the chip and the switch to the right edge.
    row->addWidget(name, 1);

    m_reference = new SelectableChip(QStringLiteral("Require reference"));
    m_reference->setObjectName(QStringLiteral("requireReferenceChip"));
    // Cash is counted, not referenced: the chip is shown for a like-for-like row but stays fixed.
    m_reference->setEnabled(!method.isCash());
    row->addWidget(m_reference);

    m_enabled = new catalogform::SwitchToggle;
    m_enabled->setObjectName(QStringLiteral("enabledSwitch"));
    // The accessible name is built from the display name, for example "Card enabled".
    m_enabled->setAccessibleName(QStringLiteral("%1 enabled").arg(name->text()));
    row->addWidget(m_enabled);

    setValues(method.enabled, method.requiresReference);
    connect(m_enabled, &QAbstractButton::clicked, this, &PaymentMethodRow::enabledToggled);
    connect(m_reference, &QAbstractButton::clicked, this, &PaymentMethodRow::requiresReferenceToggled);
}

void PaymentMethodRow::setValues(bool enabled, bool requiresReference) {
    // Both blockers last until return, so neither setChecked emits any signal from the switch or
    // the chip.
    const QSignalBlocker blockSwitch(m_enabled);
    const QSignalBlocker blockChip(m_reference);
    m_enabled->setChecked(enabled);
    m_reference->setChecked(requiresReference);
}

} // namespace tallymed
