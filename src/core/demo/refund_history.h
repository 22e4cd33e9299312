#pragma once

#include "../db/app_database.h"

#include <cstdint>
#include <string>

namespace tallymed::demo {

struct RefundHistoryOptions {
    int refunds = 0;
    std::uint64_t seed = 1;
    std::string deviceCode = "T1";
};

struct RefundHistoryResult {
    int refunds = 0;
    std::int64_t unitsRefunded = 0;
    std::int64_t unitsWrittenOff = 0;
};

// Refunds `refunds` different completed sales of the store, each through
// `AppDatabase::refundSale` itself (numbers, stock back to its batches or written off, movements
// and audit events as the register writes them): one to all units of one or two of the sale's
// lines, for a reason from the list, by the sale's own method, a few minutes to two days after
// the sale and never after the store clock's now. The same seed and sales give the same refunds.
// Each refund is its own transaction. Throws StateError when there are fewer sales than refunds.
RefundHistoryResult generateRefundHistory(AppDatabase& db, const RefundHistoryOptions& options);

} // namespace tallymed::demo
