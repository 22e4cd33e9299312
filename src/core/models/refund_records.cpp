/*
 * Keeps one table of refund reasons that drives both the list the form shows and whether each
 * reason returns units to stock, so the two cannot drift apart. RefundSummary is built from a row
 * with the read helpers. SaleRefundState answers whether a sale is fully or over refunded and what
 * a given number of units gives back, with the sale's discount shared out in proportion.
 */
#include "refund_records.h"

#include "row_reader.h"

#include <cmath>

namespace tallymed {

namespace {

// An empty returnsToStock leaves the choice to the person refunding, as "Other" does.
struct ReasonRule {
    const char* text;
    std::optional<bool> returnsToStock;
};

// A pack that left the counter unopened can be sold again; a damaged or expired one cannot.
const ReasonRule reasonRules[] = {
    {"Wrong item sold", true},         {"Unopened pack returned", true}, {"Payment reversed", true},
    {"Damaged or opened pack", false}, {"Expired or recalled", false},   {otherRefundReason, std::nullopt},
};

} // namespace

const std::vector<std::string>& refundReasons() {
    // Built once, on the first call, in table order; later calls return the same vector.
    static const std::vector<std::string> reasons = [] {
        std::vector<std::string> texts;
        for (const auto& rule : reasonRules) {
            texts.emplace_back(rule.text);
        }
        return texts;
    }();
    return reasons;
}

// Exact, case-sensitive match against the table; a text outside it and "Other" both give nullopt.
std::optional<bool> refundReasonReturnsToStock(std::string_view reason) {
    for (const auto& rule : reasonRules) {
        if (reason == rule.text) {
            return rule.returnsToStock;
        }
    }
    return std::nullopt;
}

RefundSummary RefundSummary::fromMap(const Row& row) {
    // A NULL original_receipt_number or payment_method_code becomes an empty string, and a NULL
    // returned_to_stock counts as returned.
    return RefundSummary{read::requiredText(row, "id"),
                         read::requiredText(row, "refund_number"),
                         read::requiredText(row, "sale_id"),
                         read::optionalText(row, "original_receipt_number").value_or(""),
                         read::timestamp(row, "refund_date"),
                         read::real(row, "total"),
                         read::requiredText(row, "payment_method"),
                         read::optionalText(row, "payment_method_code").value_or(""),
                         read::requiredText(row, "reason"),
                         read::optionalText(row, "note"),
                         read::integer(row, "item_count", 0),
                         read::flag(row, "returned_to_stock", true)};
}

bool SaleRefundState::fullyRefunded() const {
    // A sale with no lines is never reported as fully refunded.
    if (lines.empty()) {
        return false;
    }
    for (const auto& line : lines) {
        // Sold 3, refunded 2 on one line is enough to return false, whatever the other lines hold.
        if (line.refundedQuantity < line.soldQuantity) {
            return false;
        }
    }
    return true;
}

bool SaleRefundState::overRefunded() const {
    // Any line refunded past its sold quantity is over-refunded outright; otherwise amounts are
    // rounded to pesewas first: 10.004 and 10.00 both become 1000, so that is not over.
    for (const auto& line : lines) {
        if (line.refundedQuantity > line.soldQuantity) {
            return true;
        }
    }
    // Compared in whole pesewas, as every other amount check is.
    return std::llround(refundedAmount * 100) > std::llround(saleTotal * 100);
}

double SaleRefundState::refundValue(const RefundableLine& line, std::int64_t quantity) const {
    // A zero or negative subtotal gives 0 instead of dividing by it.
    if (saleSubtotal <= 0) {
        return 0;
    }
    // Two units at 5.00 from a sale with subtotal 20.00 and total 18.00 give 2 × 5 × 18 / 20 =
    // 9.00.
    return static_cast<double>(quantity) * line.unitPrice * saleTotal / saleSubtotal;
}

} // namespace tallymed
