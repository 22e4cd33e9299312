#pragma once

#include "../util/dates.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallymed {

// Why a batch's units changed without a sale or a receipt. The key is what the ledger stores, the
// label what a person reads; both are fixed, so reports group on the key.
namespace AdjustmentReason {
inline constexpr const char* damaged = "damaged";
inline constexpr const char* expired = "expired";
inline constexpr const char* lostOrStolen = "lost_or_stolen";
inline constexpr const char* countCorrection = "count_correction";
inline constexpr const char* receivingError = "receiving_error";
inline constexpr const char* returnedToSupplier = "returned_to_supplier";
// Every reason key in display order.
const std::vector<std::string>& all();
// "Damaged", "Expired", ...; none for a key outside the list.
std::optional<std::string> label(std::string_view key);
} // namespace AdjustmentReason

// One adjustment of one batch: `quantityChange` units in (above 0) or out (below 0).
struct StockAdjustmentInput {
    std::string batchId;
    std::int64_t quantityChange = 0;
    std::string reason; // an AdjustmentReason key
    std::optional<std::string> note;
};

// A receipt's expiry date or cost entered wrongly, put right. Fields left empty stay as they are;
// `clearExpiry` removes the date (a product that does not expire).
struct BatchCorrectionInput {
    std::string batchId;
    std::optional<DateTime> expiryDate;
    bool clearExpiry = false;
    std::optional<double> costPrice;
};

// A batch as the expired view, the count sheet and the stock command show it. The value is the
// units left at cost (0 when the receipt carried no cost).
struct BatchOnHand {
    std::string batchId;
    std::string productId;
    std::string productName;
    std::optional<std::string> category;
    std::optional<std::string> batchNumber;
    std::optional<DateTime> expiryDate;
    std::int64_t unitsLeft = 0;
    std::optional<double> costPrice;
    double valueAtCost = 0;

    bool operator==(const BatchOnHand&) const = default;
};

// What a count sheet lists: blank fields take everything.
struct CountSelection {
    std::optional<std::string> category;
    std::optional<std::string> supplierId;
    // Matched without regard to case against name, generic name, SKU and barcode.
    std::optional<std::string> search;
};

// One counted batch of a stock count.
struct CountLine {
    std::string batchId;
    std::int64_t countedUnits = 0;
    // The units the books showed when the sheet was made. The difference is taken against them,
    // so a sale rung up between the count and the post is not undone; none: the units left now.
    std::optional<std::int64_t> bookedUnits;
};

// A counted batch whose units differ from the books, as the review shows it before posting.
struct CountDifference {
    BatchOnHand batch;
    std::int64_t countedUnits = 0;
    std::int64_t difference = 0; // counted minus the books (at the count)
    double differenceAtCost = 0;
};

// One product's stock as it stood at the end of a day.
struct ValuationLine {
    std::string productId;
    std::string productName;
    std::int64_t units = 0;
    double valueAtCost = 0;
    double valueAtSellingPrice = 0;
};

struct StockValuation {
    DateTime day;
    std::vector<ValuationLine> lines; // products with units on the day, by name
    std::int64_t units = 0;
    double valueAtCost = 0;
    double valueAtSellingPrice = 0;
};

// The adjustments of one reason over a period.
struct AdjustmentReasonTotal {
    std::string reason; // key
    std::int64_t adjustments = 0;
    std::int64_t unitsIn = 0;
    std::int64_t unitsOut = 0;   // as a positive number
    double valueAtCost = 0;      // net: units in less units out, at the batches' cost

    bool operator==(const AdjustmentReasonTotal&) const = default;
};

} // namespace tallymed
