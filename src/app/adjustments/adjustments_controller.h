#pragma once

#include "app/common/controller_context.h"

#include "core/models/adjustment_records.h"
#include "core/models/entities.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// Stock that changes without a sale: adjustments, receipt corrections, stock counts, the expired
// stock and its write-off, and the stock reports. The writes reload the workspace: they are rare
// back-office steps and may touch any batch and its expiry.
class AdjustmentsController {
public:
    explicit AdjustmentsController(ControllerContext context) : m_ctx(context) {}

    // ---- Operations (guards documented on AppState) ----
    void adjustStock(const StockAdjustmentInput& input);
    void correctBatch(const BatchCorrectionInput& input);
    std::int64_t writeOffExpired(const std::vector<std::string>& batchIds);
    std::int64_t postCount(const std::vector<CountLine>& lines, const std::optional<std::string>& note);

    // ---- Reads (guards, no wrapper, no signal) ----
    std::vector<BatchOnHand> countSheet(const CountSelection& selection);
    std::vector<CountDifference> countDifferences(const std::vector<CountLine>& lines);
    StockValuation stockValuation(const DateTime& day);
    std::vector<AdjustmentReasonTotal> adjustmentsByReason(const DateTime& firstDay, const DateTime& lastDay);

    // The batches past expiry with units left among the loaded ones, soonest expired first, as the
    // store lists them. Worked out again only when the inventory list or the day moved.
    const std::vector<BatchOnHand>& expiredBatches(const StockBatchList& inventory, std::uint64_t inventoryRevision,
                                                   const DateTime& day) const;
    // The same list from the store, while the inventory list is not in memory (the dashboard
    // right after sign-in); kept under the same revision and day.
    const std::vector<BatchOnHand>& expiredBatchesFromStore(std::uint64_t inventoryRevision, const DateTime& day) const;

private:
    template <class Write> auto write(Write&& work);

    ControllerContext m_ctx;
    mutable std::vector<BatchOnHand> m_expired;
    mutable std::optional<std::pair<std::uint64_t, DateTime>> m_expiredOf;
};

} // namespace tallymed
