#pragma once

#include "../models/adjustment_records.h"
#include "store_unit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tallymed {

// Stock that changes without a sale: adjustments of a batch, receipt corrections, stock counts,
// expired stock and its write-off, and the stock reports. SQL in adjustments_sql.h.
//
// Adjustments are append-only stock movements (type "adjustment", the reason as reference), so the
// ledger of every batch stays: units received + every other movement = units left. Each write runs
// in one transaction with one "inventory.adjust" audit event per adjusted batch; a failure leaves
// nothing behind.
class AdjustmentsStore : public StoreUnit {
public:
    using StoreUnit::StoreUnit;

    // Moves a batch's units by `quantityChange` and returns the movement's id. Throws StateError
    // "Choose a reason for the adjustment." (unknown reason), "Enter a quantity other than 0.",
    // "Batch not found." (deleted or of another pharmacy) and "Stock cannot go below zero." when
    // more units would leave than the batch holds.
    std::string adjustStock(const std::string& userId, const StockAdjustmentInput& input,
                            const std::string& pharmacyId);

    // Puts right the expiry date and/or cost of a receipt, with the audit event
    // "inventory.correct_receipt" naming the old and new values. Throws "Batch not found.",
    // "Cost price must be 0 or more." and "Nothing to correct." when neither changes.
    void correctBatch(const std::string& userId, const BatchCorrectionInput& input, const std::string& pharmacyId);

    // Every batch with units left whose expiry date is before today (the store clock's local
    // date): soonest expired first, then product name without regard to case.
    std::vector<BatchOnHand> listExpiredBatches(const std::string& pharmacyId);
    // Every batch with units left, by product name, then expiry (undated last).
    std::vector<BatchOnHand> listBatchesOnHand(const std::string& pharmacyId);
    // The expired batches among loaded ones, exactly as `listExpiredBatches` lists them.
    static std::vector<BatchOnHand> expiredFrom(const std::vector<BatchOnHand>& batches, const std::string& todayIso);

    // Takes every unit left of each batch out with the reason "Expired", in one transaction, and
    // returns how many batches were written off. A batch already empty is passed over; one that
    // has not expired throws "Only expired batches can be written off." and nothing is written.
    std::int64_t writeOffExpired(const std::string& userId, const std::vector<std::string>& batchIds,
                                 const std::string& pharmacyId);

    // The batches with units left of the products the selection picks, as the count sheet lists
    // them.
    std::vector<BatchOnHand> countSheet(const std::string& pharmacyId, const CountSelection& selection);
    // The counted batches whose units differ from the books, in the order counted. Throws the
    // checks of `postCount`.
    std::vector<CountDifference> countDifferences(const std::string& pharmacyId, const std::vector<CountLine>& lines);
    // Posts every difference as a "Count correction" adjustment in one transaction and returns
    // how many were posted. Each difference (against the units booked on the sheet) moves the
    // units left now, so a sale between the count and the post is not undone. Throws "Counted
    // units must be 0 or more.", "Batch not found.", "A batch is counted twice." and "Stock
    // cannot go below zero."; any failure posts nothing.
    std::int64_t postCount(const std::string& userId, const std::vector<CountLine>& lines,
                           const std::optional<std::string>& note, const std::string& pharmacyId);

    // The units every product held at the end of `day` (local), valued at the batches' cost and
    // selling prices; batches without a cost count 0 at cost.
    StockValuation valuationOn(const std::string& pharmacyId, const DateTime& day);
    // The adjustments made from `firstDay` through `lastDay` (local days, both included), one
    // entry per reason in display order (zeros included), then any reason this version does not
    // know.
    std::vector<AdjustmentReasonTotal> adjustmentsByReason(const std::string& pharmacyId, const DateTime& firstDay,
                                                           const DateTime& lastDay);

private:
    struct Batch;
    Batch loadBatch(const std::string& batchId, const std::string& pharmacyId);
    // Writes one adjustment inside the caller's transaction.
    std::string writeAdjustment(const std::string& userId, const Batch& batch, std::int64_t change,
                                const std::string& reason, const std::optional<std::string>& note, TimePoint t,
                                int sequence, const std::string& pharmacyId);
    std::vector<BatchOnHand> onHand(const std::string& sql, const std::vector<SqlValue>& args);
};

} // namespace tallymed
