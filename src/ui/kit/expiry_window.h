#pragma once

#include "core/models/entities.h"

namespace tallymed {

// The expiry windows, defined once for every figure that counts batches by expiry (the dashboard's
// card and pills, the expiry calendar, the reports), so the same batch is counted the same way
// everywhere. Days left are calendar days from today (daysLeftUntil): a batch sells through its
// expiry date, so day 0 is "expires today" and still on hand; from day -1 it is expired.
// "Within 30 days" is then days 0 to 30: not yet expired, expiring in the next 30 days.
enum class ExpiryWindow { expired, within30, within60, within90, later };

inline ExpiryWindow expiryWindow(int daysLeft) {
    if (daysLeft < 0) {
        return ExpiryWindow::expired;
    }
    if (daysLeft <= 30) {
        return ExpiryWindow::within30;
    }
    if (daysLeft <= 60) {
        return ExpiryWindow::within60;
    }
    return daysLeft <= 90 ? ExpiryWindow::within90 : ExpiryWindow::later;
}

// A batch that counts in the windows: stock still held ("active" with units left), as the
// controller's expiring-soon list and the dashboard's figures take it.
inline bool countsInExpiryWindows(const StockBatchView& batch) {
    return batch.status == "active" && batch.quantityRemaining > 0 && batch.expiryDate.has_value();
}

} // namespace tallymed
