/*
 * Builds the payment methods card: a title, one row per method that AppState lists, and a save
 * button. Row toggles go through record(), which stores a pending update keyed by method code and
 * pushes the resulting values back into that row. current() lays pending values over stored ones,
 * and it serves display, dirtiness and saving alike. load() rebuilds the rows only when AppState's
 * list differs from the copy last shown, and it discards pending toggles when it does. save()
 * sends updates() to AppState and toasts the outcome, while dirtyChanged fires only when isDirty()
 * flips.
 */
#include "ui/settings/payment_methods_panel.h"

#include "app/app_state.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/theme.h"
#include "ui/settings/payment_method_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tallymed {

PaymentMethodsPanel::PaymentMethodsPanel(AppState& state, QWidget* parent) : SettingsPage(parent), m_state(state) {
    setObjectName(QStringLiteral("paymentMethodsPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new SurfacePanel(20);
    outer->addWidget(card);
    outer->addStretch(1);

    auto* title = new QLabel(QStringLiteral("Payment Methods"));
    title->setObjectName(QStringLiteral("paymentMethodsTitle"));
    AppTheme::styleText(title, TextStyle::sectionTitle);
    card->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("These methods appear in POS when enabled and permitted for the "
                                               "signed-in user."));
    subtitle->setObjectName(QStringLiteral("paymentMethodsSubtitle"));
    subtitle->setWordWrap(true);
    AppTheme::styleText(subtitle, TextStyle::body, AppTheme::muted);
    card->addWidget(subtitle);
    card->contentLayout()->addSpacing(8);

    m_list = new QVBoxLayout;
    m_list->setSpacing(0);
    card->contentLayout()->addLayout(m_list);
    card->contentLayout()->addSpacing(12);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    m_save = new AppButton(QStringLiteral("Save Payment Methods"), {}, AppButtonVariant::primary, AppButtonSize::md,
                           QStringLiteral("save"));
    m_save->setObjectName(QStringLiteral("savePaymentMethodsButton"));
    footer->addWidget(m_save);
    card->contentLayout()->addLayout(footer);
    // This first load() runs with m_loaded false, so the rows are built even when AppState lists
    // no methods and its empty list equals the empty m_shownMethods.
    load();
}

PaymentMethodUpdate PaymentMethodsPanel::current(const PaymentMethodOption& method) const {
    const auto pending = m_pending.find(method.code);
    if (pending != m_pending.end()) {
        return pending->second;
    }
    return PaymentMethodUpdate{method.code, method.enabled, method.requiresReference, method.sortOrder};
}

void PaymentMethodsPanel::load() {
    const bool busy = m_state.busy();
    // The button text and action are refreshed on every call, before the early return, so a change
    // of the busy flag alone still reaches the button; while busy it gets an empty action.
    m_save->setText(busy ? QStringLiteral("Saving...") : QStringLiteral("Save Payment Methods"));
    m_save->setAction(busy ? AppButton::Action() : AppButton::Action([this] { save(); }));
    if (m_loaded && m_state.paymentMethods() == m_shownMethods) {
        return;
    }
    // The methods changed underneath (a save, a pull from the cloud, another screen): toggles
    // made against the old list would send its stale values with the next save.
    m_pending.clear();
    m_loaded = true;
    m_shownMethods = m_state.paymentMethods();
    for (PaymentMethodRow* row : m_rows) {
        row->hide();
        // Later: a reload may be signalled while one of these rows' own click is handled.
        row->deleteLater();
    }
    m_rows.clear();
    for (const PaymentMethodOption& method : m_shownMethods) {
        auto* row = new PaymentMethodRow(method);
        const PaymentMethodUpdate shown = current(method);
        row->setValues(shown.enabled, shown.requiresReference);
        // The lambdas capture method by value, so their copy stays valid after m_shownMethods is
        // reassigned; each reads the other value through current(), so toggling one control keeps
        // the pending value of the other.
        connect(row, &PaymentMethodRow::enabledToggled, this, [this, method](bool enabled) {
            record(method, enabled, current(method).requiresReference);
        });
        connect(row, &PaymentMethodRow::requiresReferenceToggled, this, [this, method](bool requiresReference) {
            record(method, current(method).enabled, requiresReference);
        });
        m_list->addWidget(row);
        m_rows.push_back(row);
    }
    emitDirtyIfChanged();
}

void PaymentMethodsPanel::record(const PaymentMethodOption& method, bool enabled, bool requiresReference) {
    // Cash never needs a reference, whatever reaches this point.
    m_pending[method.code] =
        PaymentMethodUpdate{method.code, enabled, method.isCash() ? method.requiresReference : requiresReference,
                            method.sortOrder};
    // Reading back through current() returns the update just stored, so for cash the row is reset
    // to the stored reference value even if its chip reported a change.
    const PaymentMethodUpdate shown = current(method);
    if (PaymentMethodRow* shownRow = row(method.code)) {
        shownRow->setValues(shown.enabled, shown.requiresReference);
    }
    emitDirtyIfChanged();
}

PaymentMethodRow* PaymentMethodsPanel::row(const std::string& code) const {
    for (PaymentMethodRow* candidate : m_rows) {
        if (candidate->method().code == code) {
            return candidate;
        }
    }
    return nullptr;
}

std::vector<PaymentMethodUpdate> PaymentMethodsPanel::updates() const {
    std::vector<PaymentMethodUpdate> list;
    // Order and membership follow AppState's current list, not m_shownMethods, and a pending entry
    // whose code is no longer listed is left out.
    list.reserve(m_state.paymentMethods().size());
    for (const PaymentMethodOption& method : m_state.paymentMethods()) {
        list.push_back(current(method));
    }
    return list;
}

bool PaymentMethodsPanel::isDirty() const {
    for (const PaymentMethodOption& method : m_state.paymentMethods()) {
        const PaymentMethodUpdate shown = current(method);
        // sortOrder is not compared, and a pending entry equal to the stored values counts as
        // clean: switching a method off and on again leaves the panel not dirty.
        if (shown.enabled != method.enabled || shown.requiresReference != method.requiresReference) {
            return true;
        }
    }
    return false;
}

void PaymentMethodsPanel::emitDirtyIfChanged() {
    const bool dirty = isDirty();
    // Emits only on a flip, so repeated loads or toggles that keep the same state send nothing.
    if (dirty != m_wasDirty) {
        m_wasDirty = dirty;
        emit dirtyChanged(dirty);
    }
}

bool PaymentMethodsPanel::save() {
    // A save requested while AppState is busy returns false without any toast.
    if (m_state.busy()) {
        return false;
    }
    try {
        m_state.updatePaymentMethods(updates());
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
        return false;
    }
    showSuccessSnack(this, QStringLiteral("Payment methods saved."));
    return true;
}

} // namespace tallymed
