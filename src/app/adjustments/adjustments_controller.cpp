/*
 * Runs the back-office stock changes and reports behind permission checks. Each write goes through
 * write(), which resolves the pharmacy and user and checks inventoryAdjust before the runner
 * starts, hands the work the adjustments store with those ids, and after commit marks the cloud
 * copy dirty and reloads the workspace. Reads check their permissions and query the store
 * directly, with no runner. The two expired-stock methods fill one shared cached list keyed by
 * inventory revision and day, so whichever runs last decides what the other returns for that key.
 */
#include "adjustments_controller.h"

#include "core/auth/permissions.h"
#include "core/db/adjustments_store.h"

namespace tallymed {

// The ids are copied out before run() so the work gets plain strings; any failed requirement stops
// the write before the runner is entered. The return type follows the work's result, so each
// operation hands back what its store call returns.
template <class Write> auto AdjustmentsController::write(Write&& work) {
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    const std::string userId = m_ctx.runner.requireUser().id;
    m_ctx.runner.requirePermission(AppPermission::inventoryAdjust);
    return m_ctx.runner.run([&] {
        auto result = work(m_ctx.database.adjustments(), userId, pharmacyId);
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            m_ctx.host.refreshWorkspace();
        });
        return result;
    });
}

void AdjustmentsController::adjustStock(const StockAdjustmentInput& input) {
    write([&](AdjustmentsStore& store, const std::string& userId, const std::string& pharmacyId) {
        return store.adjustStock(userId, input, pharmacyId);
    });
}

void AdjustmentsController::correctBatch(const BatchCorrectionInput& input) {
    write([&](AdjustmentsStore& store, const std::string& userId, const std::string& pharmacyId) {
        // correctBatch has no result of its own; returning 0 gives write() a value type, and the
        // caller drops it.
        store.correctBatch(userId, input, pharmacyId);
        return 0;
    });
}

std::int64_t AdjustmentsController::writeOffExpired(const std::vector<std::string>& batchIds) {
    return write([&](AdjustmentsStore& store, const std::string& userId, const std::string& pharmacyId) {
        return store.writeOffExpired(userId, batchIds, pharmacyId);
    });
}

std::int64_t AdjustmentsController::postCount(const std::vector<CountLine>& lines,
                                              const std::optional<std::string>& note) {
    return write([&](AdjustmentsStore& store, const std::string& userId, const std::string& pharmacyId) {
        return store.postCount(userId, lines, note, pharmacyId);
    });
}

std::vector<BatchOnHand> AdjustmentsController::countSheet(const CountSelection& selection) {
    m_ctx.runner.requirePermission(AppPermission::inventoryAdjust);
    return m_ctx.database.adjustments().countSheet(m_ctx.runner.requirePharmacyId(), selection);
}

std::vector<CountDifference> AdjustmentsController::countDifferences(const std::vector<CountLine>& lines) {
    m_ctx.runner.requirePermission(AppPermission::inventoryAdjust);
    return m_ctx.database.adjustments().countDifferences(m_ctx.runner.requirePharmacyId(), lines);
}

StockValuation AdjustmentsController::stockValuation(const DateTime& day) {
    // Valuation shows cost, so it needs both report access and cost visibility, checked in that
    // order.
    m_ctx.runner.requirePermission(AppPermission::reportsView);
    m_ctx.runner.requirePermission(AppPermission::inventoryViewCost);
    return m_ctx.database.adjustments().valuationOn(m_ctx.runner.requirePharmacyId(), day);
}

std::vector<AdjustmentReasonTotal> AdjustmentsController::adjustmentsByReason(const DateTime& firstDay,
                                                                             const DateTime& lastDay) {
    m_ctx.runner.requirePermission(AppPermission::reportsView);
    return m_ctx.database.adjustments().adjustmentsByReason(m_ctx.runner.requirePharmacyId(), firstDay, lastDay);
}

// Served from the cache unless the inventory revision or the calendar day changed: revision 7 at
// morning and evening of one day reuses the list, revision 8 rebuilds it. The inventory argument
// itself is not part of the key.
const std::vector<BatchOnHand>& AdjustmentsController::expiredBatches(const StockBatchList& inventory,
                                                                      std::uint64_t inventoryRevision,
                                                                      const DateTime& day) const {
    const auto key = std::make_pair(inventoryRevision, day.dateOnly());
    if (m_expiredOf == key) {
        return m_expired;
    }
    std::vector<BatchOnHand> candidates;
    const std::string today = formatIsoDate(day);
    for (const StockBatchView& view : inventory) {
        // Skips batches with no units left or no expiry, and those expiring today or later; ISO
        // date text compares in calendar order, so the string test is a date test.
        if (view.quantityRemaining <= 0 || !view.expiryDate || formatIsoDate(*view.expiryDate) >= today) {
            continue;
        }
        BatchOnHand b;
        b.batchId = view.id;
        b.productName = view.productName;
        b.batchNumber = view.batchNumber;
        b.expiryDate = view.expiryDate;
        b.unitsLeft = view.quantityRemaining;
        b.costPrice = view.costPrice;
        // A batch with no cost price is valued at zero: 12 units give 0.
        b.valueAtCost = static_cast<double>(view.quantityRemaining) * view.costPrice.value_or(0.0);
        candidates.push_back(std::move(b));
    }
    // The store's own rule picks and orders the final list from the candidates, so both paths list
    // the same way.
    m_expired = AdjustmentsStore::expiredFrom(candidates, today);
    m_expiredOf = key;
    return m_expired;
}

const std::vector<BatchOnHand>& AdjustmentsController::expiredBatchesFromStore(std::uint64_t inventoryRevision,
                                                                               const DateTime& day) const {
    const auto key = std::make_pair(inventoryRevision, day.dateOnly());
    if (m_expiredOf == key) {
        return m_expired;
    }
    // Writes the same cache as expiredBatches, so a key filled here is also served there.
    m_expired = m_ctx.database.adjustments().listExpiredBatches(m_ctx.runner.requirePharmacyId());
    m_expiredOf = key;
    return m_expired;
}

} // namespace tallymed
