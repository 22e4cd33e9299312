/*
 * Writes a seeded set of refunds against the store's existing sales. It checks the pharmacy, sales
 * and first active user, then draws distinct sale indexes. Inside a swapped-in manual clock, it
 * builds a refund input from each chosen sale's refundable lines and passes it to `refundSale`.
 * The store's clock is read once before the swap, so every refund is timed relative to that real
 * "now".
 */
#include "refund_history.h"

#include "demo_support.h"

#include "../models/refund_records.h"
#include "../util/dates.h"
#include "../util/errors.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace tallymed::demo {

using detail::ClockSwap;
using detail::Random;

RefundHistoryResult generateRefundHistory(AppDatabase& db, const RefundHistoryOptions& options) {
    RefundHistoryResult result;
    if (options.refunds <= 0) {
        return result;
    }
    db.initialize();
    const auto pharmacy = db.loadPharmacy();
    if (!pharmacy) {
        throw StateError("Set up the pharmacy before generating refunds.");
    }
    const auto sales = db.listSales(pharmacy->id);
    // Without this bound the distinct-index loop below could never collect enough indexes and
    // would spin forever.
    if (static_cast<std::size_t>(options.refunds) > sales.size()) {
        throw StateError("Choose at most " + std::to_string(sales.size()) +
                         " refunds: there are only that many sales.");
    }
    // The first active user in `listUsers` order processes every refund; the pointer stays valid
    // because `users` lives to the end of the function.
    const AppUser* cashier = nullptr;
    const auto users = db.listUsers(pharmacy->id);
    for (const auto& user : users) {
        if (user.isActive) {
            cashier = &user;
            break;
        }
    }
    if (cashier == nullptr) {
        throw StateError("Add an active user before generating refunds.");
    }

    // A few reasons put the units back, a few write them off, as counters see them.
    const std::vector<std::string> reasons = {"Wrong item sold", "Unopened pack returned", "Payment reversed",
                                              "Damaged or opened pack", "Expired or recalled"};
    // XOR with a fixed constant so the same seed draws a different stream here than
    // `generateSalesHistory`, which seeds `Random` with the bare seed.
    Random rng(options.seed ^ 0x5EED5EEDull);
    std::vector<std::size_t> chosen;
    std::unordered_set<std::size_t> taken;
    while (chosen.size() < static_cast<std::size_t>(options.refunds)) {
        const std::size_t index = static_cast<std::size_t>(rng.next() % sales.size());
        if (taken.insert(index).second) {
            chosen.push_back(index);
        }
    }

    const TimePoint asOf = db.clock().now();
    ManualClock clock(asOf);
    ClockSwap swap(db, clock);
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const SaleSummary& sale = sales[chosen[k]];
        const SaleRefundState state = db.loadSaleRefundState(pharmacy->id, sale.id);
        // Sales with nothing left to refund are skipped and not counted, so `result.refunds` can
        // fall below `options.refunds`.
        if (state.lines.empty()) {
            continue;
        }
        RefundInput input;
        input.saleId = sale.id;
        input.reason = rng.pick(reasons);
        const int lineCount = std::min<int>(static_cast<int>(state.lines.size()), rng.chance(0.8) ? 1 : 2);
        for (int l = 0; l < lineCount; ++l) {
            // Both passes of a two-line refund can land on the same line; the repeat check then
            // drops the second, leaving a one-line refund.
            const RefundableLine& line = state.lines[(static_cast<std::size_t>(l) + rng.next()) % state.lines.size()];
            const bool repeated = std::any_of(input.lines.begin(), input.lines.end(), [&](const RefundLineInput& in) {
                return in.productId == line.productId && in.unitPrice == line.unitPrice;
            });
            if (repeated || line.remainingQuantity() == 0) {
                continue;
            }
            const auto quantity = static_cast<std::int64_t>(rng.between(1, static_cast<int>(line.remainingQuantity())));
            input.lines.push_back(RefundLineInput{line.productId, line.unitPrice, quantity});
        }
        if (input.lines.empty()) {
            continue;
        }
        const TimePoint saleTime = fromLocal(sale.saleDate);
        const auto delay = std::chrono::minutes{rng.between(3, 2 * 24 * 60)};
        // Refunds that would lie after now are put just before it, each at its own second.
        const auto latest = asOf - std::chrono::seconds{static_cast<std::int64_t>(chosen.size() - k)};
        // At least one second after the sale, otherwise the sale time plus a 3-minute to 2-day
        // delay, capped at `latest`; a sale in the last seconds can still land past `latest`
        // through the first bound.
        clock.set(std::max(saleTime + std::chrono::seconds{1}, std::min(saleTime + delay, latest)));
        const RefundReceiptData refund = db.refundSale(*cashier, options.deviceCode, input, *pharmacy, pharmacy->id);
        ++result.refunds;
        // Units from the returned receipt are counted toward returned-to-stock or written-off,
        // depending on the refund's own flag.
        for (const auto& line : refund.lines) {
            (refund.refund.returnedToStock ? result.unitsRefunded : result.unitsWrittenOff) += line.quantity;
        }
    }
    return result;
}

} // namespace tallymed::demo
