/*
 * Generates a seeded sales history for an already set-up pharmacy. It validates the options and
 * lays the chosen days' 08:00–20:00 spans end to end as one timeline. Each sale gets a jittered
 * position in its own equal slot of that timeline, which maps back to a wall-clock time. Inside
 * one `db.transaction` and a manual clock, each sale builds a cart and payment, then restocks any
 * product whose `received` units fall short. It runs those receipts and `completeSale` in a
 * savepoint that is retried on non-`StateError` failures. Every random draw comes from one
 * `Random` in a fixed order, so identical inputs repeat the history.
 */
#include "sales_history.h"

#include "demo_support.h"

#include "../models/sale_cart_line.h"
#include "../util/dates.h"
#include "../util/errors.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace tallymed::demo {

namespace {

using detail::ClockSwap;
using detail::Random;

// Smallest average gap allowed between sales; checked against the total open time before anything
// is written.
constexpr std::chrono::microseconds minimumSpacing{50000};
constexpr int openingHour = 8;
constexpr int closingHour = 20;
// Tries per sale when a write fails with anything other than `StateError`.
constexpr int attemptsPerSale = 3;

// One day's open span; lengths are summed to find a sale's offset across days.
struct Interval {
    TimePoint start;
    std::int64_t length = 0; // microseconds
};

// The business hours of the days ending on the `asOf` day, cut at `asOf`.
std::vector<Interval> businessHours(TimePoint asOf, int days) {
    // Walks from the oldest day forward so intervals come out in time order. With `days` = 2 and
    // `asOf` at 14:30, this gives yesterday 08:00–20:00 and today 08:00–14:30. A day whose cut end
    // is not after 08:00 is dropped.
    const DateTime lastDay = toLocal(asOf).dateOnly();
    std::vector<Interval> hours;
    for (int i = days - 1; i >= 0; --i) {
        DateTime open = addDays(lastDay, -i);
        DateTime close = open;
        open.hour = openingHour;
        close.hour = closingHour;
        const TimePoint start = fromLocal(open);
        const TimePoint end = std::min(fromLocal(close), asOf);
        if (end > start) {
            hours.push_back(Interval{start, (end - start).count()});
        }
    }
    return hours;
}

struct SaleProduct {
    std::string id;
    std::string name;
    double price = 0;
};

// Rounds to the nearest half: 17.3 → 34.6 → 35 → 17.5.
double halfCedis(double amount) { return std::round(amount * 2.0) / 2.0; }

void checkOptions(const SalesHistoryOptions& o) {
    if (o.sales < 0 || o.sales > 10000000) {
        throw StateError("Choose between 0 and 10000000 sales.");
    }
    if (o.days < 1 || o.days > 3650) {
        throw StateError("Choose between 1 and 3650 days of sales history.");
    }
    if (o.minLines < 0 || o.minLines > 4) {
        throw StateError("Choose a smallest cart of 0 to 4 lines.");
    }
}

} // namespace

SalesHistoryResult generateSalesHistory(AppDatabase& db, const SalesHistoryOptions& options) {
    checkOptions(options);
    db.initialize();
    const auto pharmacy = db.loadPharmacy();
    if (!pharmacy) {
        throw StateError("Set up the pharmacy before generating sales.");
    }
    const TimePoint asOf = options.asOf.value_or(db.clock().now());
    const std::vector<Interval> hours = businessHours(asOf, options.days);
    std::int64_t totalLength = 0;
    for (const auto& h : hours) {
        totalLength += h.length;
    }
    // A single full day is 12 h, or 43,200,000,000 µs, which allows up to 864,000 sales. When no
    // interval remains, the total is 0 and any positive count throws here, so the
    // `hours[interval]` lookups below never run on an empty list.
    if (options.sales > 0 && totalLength / options.sales < minimumSpacing.count()) {
        throw StateError("Too many sales for the business hours of the chosen days.");
    }

    Random rng(options.seed);
    std::vector<SaleProduct> products;
    for (const auto& stock : db.listProductsWithStock(pharmacy->id)) {
        if (!stock.product.isActive) {
            continue;
        }
        // Uses the stocked selling price, else the product's default, else a random 2 plus up to
        // 60 rounded to a half. The extra draw makes the stream depend on which products lack
        // prices.
        double price = stock.sellingPrice > 0 ? stock.sellingPrice : stock.product.defaultSellingPrice;
        if (!(price > 0)) {
            price = halfCedis(2.0 + 60.0 * rng.unit());
        }
        products.push_back(SaleProduct{stock.product.id, stock.product.name, price});
    }
    std::vector<AppUser> cashiers;
    for (auto& user : db.listUsers(pharmacy->id)) {
        if (user.isActive) {
            cashiers.push_back(std::move(user));
        }
    }
    // If several enabled methods are cash, the last one listed is used.
    std::vector<PaymentMethodOption> otherMethods;
    std::optional<PaymentMethodOption> cash;
    for (const auto& method : db.listPaymentMethods(pharmacy->id)) {
        if (!method.enabled) {
            continue;
        }
        if (method.isCash()) {
            cash = method;
        } else {
            otherMethods.push_back(method);
        }
    }
    if (options.sales > 0 && products.empty()) {
        throw StateError("Add an active product before generating sales.");
    }
    if (options.sales > 0 && cashiers.empty()) {
        throw StateError("Add an active user before generating sales.");
    }
    // The leading empty entry lets some restocks carry no supplier.
    std::vector<std::optional<std::string>> suppliers{std::nullopt};
    for (const auto& supplier : db.listSuppliers(pharmacy->id)) {
        suppliers.emplace_back(supplier.id);
    }

    ManualClock clock(asOf);
    ClockSwap swap(db, clock);
    // Units this history has received per product and not yet sold. Its own batches expire
    // after `asOf`, so at least this many units stay sellable whatever the older batches hold.
    std::unordered_map<std::string, std::int64_t> received;
    SalesHistoryResult result;
    const DateTime lastDay = toLocal(asOf).dateOnly();
    // The cursor only moves forward, which relies on positions increasing with `i`.
    std::size_t interval = 0;
    std::int64_t intervalStartsAt = 0;
    // Over 18.5 h of open time and 1000 sales, each slot is 66,600,000 µs, about 66.6 s.
    const double slot = options.sales > 0 ? static_cast<double>(totalLength) / options.sales : 0.0;

    db.transaction([&] {
        for (int i = 0; i < options.sales; ++i) {
            // Evenly spread with jitter inside the first half of each slot, so sales stay in order
            // and at least half a slot apart.
            const auto position = static_cast<std::int64_t>((i + 0.5 * rng.unit()) * slot);
            // A position of 50,000,000,000 µs passes the first 43,200,000,000 µs interval and sits
            // 6,800,000,000 µs (1 h 53 min 20 s) into the second.
            while (position >= intervalStartsAt + hours[interval].length && interval + 1 < hours.size()) {
                intervalStartsAt += hours[interval].length;
                ++interval;
            }
            TimePoint saleTime = hours[interval].start + std::chrono::microseconds{position - intervalStartsAt};

            // With `minLines` 0: 55% one line, 27% two, 18% three or four, averaging about 1.72. A
            // repeated product is skipped rather than redrawn, so carts can be shorter than
            // `lineCount` but never empty.
            const int lineCount = options.minLines > 0 ? rng.between(options.minLines, 4)
                                  : rng.chance(0.55)    ? 1
                                  : rng.chance(0.6)     ? 2
                                                        : rng.between(3, 4);
            std::vector<SaleCartLine> cart;
            for (int l = 0; l < lineCount; ++l) {
                const SaleProduct& product = rng.pick(products);
                const bool repeated = std::any_of(cart.begin(), cart.end(),
                                                  [&](const SaleCartLine& line) { return line.productId == product.id; });
                if (repeated) {
                    continue;
                }
                const std::int64_t quantity = rng.chance(0.6) ? 1 : rng.between(2, 3);
                cart.push_back(SaleCartLine{product.id, product.name, std::nullopt, std::nullopt, "unit", quantity,
                                            product.price, quantity});
            }
            double subtotal = 0;
            for (const auto& line : cart) {
                subtotal += static_cast<double>(line.quantity) * line.unitPrice;
            }
            PaymentInput payment;
            // Cash is used when enabled and either no other method exists or the 60% draw
            // succeeds.
            const bool byCash = cash && (otherMethods.empty() || rng.chance(0.6));
            const PaymentMethodOption& method = byCash ? *cash : rng.pick(otherMethods);
            payment.paymentMethod = method.displayName;
            payment.paymentMethodCode = method.code;
            // A 5% discount is floored to cents: a subtotal of 47.50 gives 2.375 and then 2.37.
            payment.discount = rng.chance(0.05) ? std::floor(subtotal * 0.05 * 100.0) / 100.0 : 0.0;
            const double total = subtotal - payment.discount;
            // Cash is often tendered as the next multiple of 5: 45.13 is paid as 50. Other methods
            // pay the exact total.
            payment.amountPaid = byCash && rng.chance(0.7) ? std::ceil(total / 5.0) * 5.0 : total;
            if (!byCash && (method.requiresReference || rng.chance(0.5))) {
                // Produces a ten-digit number from 1000000000 to 9999999999.
                payment.reference = std::to_string(1000000000ull + rng.next() % 9000000000ull);
            }
            const AppUser& cashier = rng.pick(cashiers);

            // Restocks a few milliseconds before the sale so their ids (taken from the time) never
            // meet the sale's, which lie within a few milliseconds after it.
            std::vector<StockReceiptInput> restocks;
            for (const auto& line : cart) {
                std::int64_t& units = received[line.productId];
                // A restock brings 60 to 300 units plus the line's quantity, so at least 60 remain
                // after this sale.
                if (units >= line.quantity) {
                    continue;
                }
                StockReceiptInput receipt;
                receipt.productId = line.productId;
                receipt.supplierId = rng.pick(suppliers);
                // The running count plus this cart's position keeps batch numbers distinct across
                // the history; a retry reuses them because the rollback removed the earlier rows.
                receipt.batchNumber = "RS" + std::to_string(100000 + result.restocks + static_cast<int>(restocks.size()));
                receipt.expiryDate = addDays(lastDay, rng.between(365, 900));
                receipt.quantity = rng.between(60, 300) + line.quantity;
                receipt.sellingPrice = line.unitPrice;
                // Cost is 70% of the price, rounded to cents: 17.50 → 12.25.
                receipt.costPrice = std::round(line.unitPrice * 70.0) / 100.0;
                restocks.push_back(receipt);
            }

            // Each sale is its own savepoint: an id that happens to meet an earlier row's (the
            // audit ids carry a text hash of up to eighteen minutes) is retried a moment later
            // instead of failing the whole history.
            for (int attempt = 1;; ++attempt) {
                // The savepoint nests inside the outer `db.transaction`, so a failed attempt
                // undoes only this sale and its restocks.
                db.execute("SAVEPOINT history_sale");
                try {
                    // With at most four cart lines, the restocks sit at −5.0, −4.8, −4.6 and −4.4
                    // ms before the sale.
                    auto at = saleTime - std::chrono::milliseconds{5};
                    for (auto& receipt : restocks) {
                        clock.set(at);
                        receipt.receivedAt = toLocal(at);
                        db.receiveStock(cashier.id, receipt, pharmacy->id);
                        at += std::chrono::microseconds{200};
                    }
                    clock.set(saleTime);
                    db.completeSale(cashier, options.deviceCode, cart, payment, *pharmacy, pharmacy->id);
                    db.execute("RELEASE history_sale");
                    break;
                } catch (const StateError&) {
                    db.execute("ROLLBACK TO history_sale");
                    db.execute("RELEASE history_sale");
                    throw;
                } catch (...) {
                    db.execute("ROLLBACK TO history_sale");
                    db.execute("RELEASE history_sale");
                    if (attempt == attemptsPerSale) {
                        throw;
                    }
                    saleTime += std::chrono::milliseconds{1};
                }
            }
            // The bookkeeping runs only after a committed attempt, so a retried attempt never
            // counts twice.
            for (const auto& receipt : restocks) {
                received[receipt.productId] += receipt.quantity;
            }
            result.restocks += static_cast<int>(restocks.size());
            for (const auto& line : cart) {
                // This cannot go negative: the restock step made sure `received` covered the line
                // before the sale.
                received[line.productId] -= line.quantity;
                result.unitsSold += line.quantity;
            }
            ++result.sales;
        }
    });
    return result;
}

} // namespace tallymed::demo
