/*
 * Works out the status pill (text and tone) of a stock batch and the tone of an expiry band. Both
 * use a count of days left: `batchStatus` gets it from `daysLeftUntil`, and `expiryTone` takes it
 * as given.
 */
#include "ui/inventory/batch_status.h"

#include "core/util/dates.h"

#include <chrono>

namespace tallymed {

BatchStatus batchStatus(const StockBatchView& batch, TimePoint now) {
    if (batch.quantityRemaining < 1) {
        return {QStringLiteral("Depleted"), StatusTone::neutral};
    }
    if (batch.expiryDate) {
        const int days = daysLeftUntil(*batch.expiryDate, now);
        if (days < 0) {
            return {QStringLiteral("Expired"), StatusTone::danger};
        }
        // Still sellable today, but not "soon": the last day to sell it.
        if (days == 0) {
            return {QStringLiteral("Expires today"), StatusTone::danger};
        }
        if (days <= 30) {
            return {QStringLiteral("Expires soon"), StatusTone::warning};
        }
    }
    return {batch.status.empty() ? QStringLiteral("Available") : QString::fromStdString(batch.status),
            StatusTone::success};
}

// Every bound is inclusive. For example, 30 gives danger, 31 and 60 give warning, 61 and 90 give
// info, and 91 gives neutral. Any negative count also falls into danger.
StatusTone expiryTone(int days) {
    if (days <= 30) {
        return StatusTone::danger;
    }
    if (days <= 60) {
        return StatusTone::warning;
    }
    return days <= 90 ? StatusTone::info : StatusTone::neutral;
}

} // namespace tallymed
