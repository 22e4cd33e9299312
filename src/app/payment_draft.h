#pragma once

#include "core/models/entities.h"

#include <QString>

#include <optional>

namespace tallymed {

// The payment being prepared on the register's payment panel, without the widgets: the cart's
// subtotal, the discount, cash and reference fields as typed, and the chosen method. It derives
// the sums the panel shows, the messages its fields show when paying, and the payment handed to
// the sale. Unreadable fields count as 0 in the sums and are refused by `validate`.
class PaymentDraft {
public:
    // The messages under the three fields; empty where the field is fine.
    struct FieldErrors {
        QString discount;
        QString cash;
        QString reference;
        bool any() const { return !discount.isEmpty() || !cash.isEmpty() || !reference.isEmpty(); }
    };

    // No sale at a pharmacy counter comes near a billion cedis: cash above it is a slip of the
    // keyboard (or a scan into the wrong field) and is refused like an unreadable amount.
    static constexpr double maxAmount = 1e9;

    // Reads a decimal number written with a point only ("12", "12.5", ".5", "-3"); anything else
    // (blank, a comma, a thousands separator, an exponent, an overflow) is not a number.
    static std::optional<double> parseDecimal(const QString& text);

    void setSubtotal(double subtotal) { m_subtotal = subtotal; }
    void setDiscountText(const QString& text) { m_discountText = text; }
    void setCashText(const QString& text) { m_cashText = text; }
    void setReferenceText(const QString& text) { m_referenceText = text; }
    void setMethod(std::optional<PaymentMethodOption> method) { m_method = std::move(method); }

    double subtotal() const { return m_subtotal; }
    // The discount field as a number, 0 when it is not one.
    double discount() const;
    // Subtotal − discount, never below 0.
    double totalDue() const;
    // The cash field as a number, 0 when it is not one.
    double cashReceived() const;
    // Cash received − total due, never below 0.
    double change() const;
    const std::optional<PaymentMethodOption>& method() const { return m_method; }
    bool isCash() const { return m_method && m_method->isCash(); }
    // Whether the cash received covers a total due above 0 (the change is shown as covered).
    bool changeCovered() const;
    // A method is chosen and, for cash, the cash received covers the total due.
    bool canPay() const;

    // The checks made when paying: the discount is a number of 0 or more, at most the subtotal; for
    // cash, the cash received is a number that covers the total due; for a method that requires a
    // reference, the reference is not blank. Cash above `maxAmount` counts as not a number.
    FieldErrors validate() const;
    // The payment for the sale (call after `validate` found nothing; a method must be chosen). The
    // reference goes with methods other than cash only, since only they show the field.
    PaymentInput payment() const;

private:
    double m_subtotal = 0;
    QString m_discountText;
    QString m_cashText;
    QString m_referenceText;
    std::optional<PaymentMethodOption> m_method;
};

} // namespace tallymed
