#pragma once

#include "entities.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallymed {

// The reasons a refund may give, in the order the form lists them. "Other" needs a note.
const std::vector<std::string>& refundReasons();
inline constexpr const char* otherRefundReason = "Other";
// Whether the refunded units go back on the shelf for a reason from the list: a pack that cannot
// be resold is written off instead. Empty for "Other" (the person refunding decides) and for a
// text outside the list.
std::optional<bool> refundReasonReturnsToStock(std::string_view reason);

// One line of a completed sale as the refund form offers it: the receipt's grouping (product and
// unit price), with what was sold and what refunds have taken back so far (on any workstation).
struct RefundableLine {
    std::string productId;
    std::string productName;
    double unitPrice = 0;
    std::int64_t soldQuantity = 0;
    std::int64_t refundedQuantity = 0;

    // Never below zero, even when two workstations together refunded more than was sold.
    std::int64_t remainingQuantity() const {
        return soldQuantity > refundedQuantity ? soldQuantity - refundedQuantity : 0;
    }
    bool operator==(const RefundableLine&) const = default;
};

// A refund as lists show it.
struct RefundSummary {
    std::string id;
    std::string refundNumber;
    std::string saleId;
    std::string originalReceiptNumber;
    DateTime refundDate;
    double total = 0;
    std::string paymentMethod;
    std::string paymentMethodCode;
    std::string reason;
    std::optional<std::string> note;
    std::int64_t itemCount = 0;
    bool returnedToStock = true;

    static RefundSummary fromMap(const Row& row);
    bool operator==(const RefundSummary&) const = default;
};

// A completed sale with everything the refund form and the sales history need about its refunds.
struct SaleRefundState {
    std::string saleId;
    std::string receiptNumber;
    double saleSubtotal = 0;
    double saleTotal = 0;
    std::string paymentMethod;
    std::string paymentMethodCode;
    std::vector<RefundableLine> lines;
    std::vector<RefundSummary> refunds; // oldest first
    double refundedAmount = 0;

    bool fullyRefunded() const;
    // Two workstations refunded the same units at once: more went back than was sold.
    bool overRefunded() const;
    // What `quantity` units of `line` give back: their price with the sale's discount shared out.
    // The store pays the last units whatever is left of the total instead, to the pesewa.
    double refundValue(const RefundableLine& line, std::int64_t quantity) const;
    bool operator==(const SaleRefundState&) const = default;
};

struct RefundLineInput {
    std::string productId;
    double unitPrice = 0;
    std::int64_t quantity = 0;
};

struct RefundInput {
    std::string saleId;
    std::vector<RefundLineInput> lines;
    std::string reason;
    std::string note;
    // Blank: the sale's own method.
    std::string paymentMethodCode;
    std::string paymentMethod;
    // Read for "Other" only; the listed reasons decide it themselves.
    bool returnToStock = true;
};

// The refund receipt: the refund with its lines (quantities and amounts as positive numbers).
struct RefundReceiptData {
    Pharmacy pharmacy;
    AppUser cashier;
    RefundSummary refund;
    std::vector<ReceiptLine> lines;
    bool operator==(const RefundReceiptData&) const = default;
};

} // namespace tallymed
