#pragma once

#include "core/models/entities.h"
#include "core/util/clock.h"
#include "ui/kit/status_tone.h"

#include <QString>

namespace tallymed {

// The text and tone of a batch's status pill, first rule that applies: fewer than 1 unit left
// "Depleted" (neutral); expired "Expired" (danger); expiring today "Expires today" (danger); 30
// days or fewer "Expires soon" (warning);
// else the stored status ("Available" when blank) (success).
struct BatchStatus {
    QString text;
    StatusTone tone;
};
BatchStatus batchStatus(const StockBatchView& batch, TimePoint now);

// The tone of an expiry band by days left: danger up to 30 (expired included), warning 31-60,
// info 61-90, neutral beyond.
StatusTone expiryTone(int days);

} // namespace tallymed
