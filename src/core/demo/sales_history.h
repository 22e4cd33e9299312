#pragma once

#include "../db/app_database.h"
#include "../util/clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tallymed::demo {

// What `generateSalesHistory` sells. The history depends only on these options and the store's
// catalog, users and payment methods, so the same seed and `asOf` give the same sales.
struct SalesHistoryOptions {
    int sales = 1000;
    // The sales are spread evenly over the business hours (08:00 to 20:00) of this many days,
    // the last being the `asOf` day, and never lie after `asOf`.
    int days = 365;
    std::uint64_t seed = 1;
    // None: the store's clock.
    std::optional<TimePoint> asOf;
    std::string deviceCode = "T1";
    // Lines per cart. 0: a counter's usual mix (more than half are one line, 1.7 on average);
    // 1 to 4: from this many up to 4, equally likely (2 gives the benchmarks three on average).
    int minLines = 0;
};

struct SalesHistoryResult {
    int sales = 0;
    std::int64_t unitsSold = 0;
    // Stock receipts written so that every cart could be served.
    int restocks = 0;
};

// Sells `sales` random carts (one to four of the pharmacy's active products, one to three units
// each) by the pharmacy's active users with its enabled payment methods, each through
// `AppDatabase::completeSale` itself, so receipt numbers, first-expiry-first-out deduction, items,
// movements and audit events are what the register would have written. Before a cart the product
// is restocked through `receiveStock` whenever the units this history received for it cannot
// cover the line (such batches expire long after `asOf`, so the history never runs dry). All of it
// runs in one transaction: it lands whole or not at all. While it runs the store reads time from
// the generator's own clock (the store's clock is put back afterwards).
// Throws StateError when the store has no pharmacy, active product or active user, when the
// options are out of range, or when the sales would lie closer than 50 ms apart.
SalesHistoryResult generateSalesHistory(AppDatabase& db, const SalesHistoryOptions& options);

} // namespace tallymed::demo
