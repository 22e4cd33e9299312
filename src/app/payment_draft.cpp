/*
 * Turns the payment panel's typed fields into numbers and checks. Every sum reads its field
 * through parseDecimal on the trimmed text, so a blank or unreadable field counts as 0 in
 * discount, totalDue, cashReceived and change. validate reads the same fields again and reports
 * each one that is unreadable, below 0 or not covered. payment then builds the sale's PaymentInput
 * from those same sums.
 */
#include "app/payment_draft.h"

#include "core/util/money.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tallymed {

std::optional<double> PaymentDraft::parseDecimal(const QString& text) {
    // Accepts an optional minus, then digits with an optional fraction, or a point followed by
    // digits: "12." and "-.5" pass, while "1e3", "1,000" and "." do not.
    static const QRegularExpression pattern(QStringLiteral("^-?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

double PaymentDraft::discount() const {
    return parseDecimal(m_discountText.trimmed()).value_or(0.0);
}

double PaymentDraft::totalDue() const {
    return std::max(0.0, m_subtotal - discount());
}

double PaymentDraft::cashReceived() const {
    return parseDecimal(m_cashText.trimmed()).value_or(0.0);
}

double PaymentDraft::change() const {
    return std::max(0.0, cashReceived() - totalDue());
}

bool PaymentDraft::changeCovered() const {
    const double due = totalDue();
    // A due of 0 never counts as covered, so a fully discounted cart shows no covered change even
    // when cash is entered.
    return due > 0 && coversAmount(cashReceived(), due);
}

bool PaymentDraft::canPay() const {
    return m_method && (!isCash() || (cashReceived() <= maxAmount && coversAmount(cashReceived(), totalDue())));
}

PaymentDraft::FieldErrors PaymentDraft::validate() const {
    FieldErrors errors;
    const std::optional<double> discountValue = parseDecimal(m_discountText.trimmed());
    if (!discountValue || *discountValue < 0) {
        errors.discount = QStringLiteral("Enter 0 or more");
    } else if (!coversAmount(m_subtotal, *discountValue)) {
        errors.discount = QStringLiteral("Too high");
    }
    if (isCash()) {
        const std::optional<double> cash = parseDecimal(m_cashText.trimmed());
        if (!cash || *cash > maxAmount) {
            errors.cash = QStringLiteral("Enter amount paid");
        } else if (!coversAmount(*cash, totalDue())) {
            errors.cash = QStringLiteral("Cash amount must cover total");
        }
    }
    if (!isCash() && m_method && m_method->requiresReference && m_referenceText.trimmed().isEmpty()) {
        errors.reference = QStringLiteral("Reference is required");
    }
    return errors;
}

PaymentInput PaymentDraft::payment() const {
    PaymentInput payment;
    if (m_method) {
        payment.paymentMethod = m_method->displayName;
        payment.paymentMethodCode = m_method->code;
    }
    payment.amountPaid = isCash() ? cashReceived() : totalDue();
    // Only a method that shows the reference field sends one: a reference typed for mobile money
    // and left in the hidden field must not ride on a cash sale.
    if (!isCash()) {
        payment.reference = m_referenceText.toStdString();
    }
    payment.discount = discount();
    payment.tax = 0;
    return payment;
}

} // namespace tallymed
