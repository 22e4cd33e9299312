// Sale completion and receipt look-ups against a long history: 500 000 sales over two years
// (about 685 a day), each with its item and stock movement. The receipt-number count and the
// batch selection must stay index lookups however long the history grows.
// Run: build/bench/tallymed_bench_sales
#include "core/db/app_database.h"
#include "core/models/sale_cart_line.h"
#include "core/util/dates.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

using namespace tallymed;

namespace {

constexpr int historySales = 500000;
constexpr int historyDays = 730;
constexpr int products = 200;

struct History {
    std::filesystem::path dir;
    ManualClock clock{fromLocal(DateTime{2025, 3, 5, 12, 0, 0})};
    std::unique_ptr<AppDatabase> db;
    Pharmacy pharmacy;
    AppUser cashier;
    std::vector<std::string> productIds;
    std::string oldSaleId;
    std::string oldReceiptNumber;

    History() {
        std::mt19937_64 rng{42};
        dir = std::filesystem::temp_directory_path() / ("tallymed-bench-sales-" + std::to_string(std::random_device{}()));
        db = std::make_unique<AppDatabase>(dir, clock);
        db->initialize();
        db->completeSetup(AdminSetupInput{"Ama Mensah", "admin", "secret1"}, "T1",
                          PharmacySetupInput{"Harbor Lane Pharmacy"});
        pharmacy = *db->loadPharmacy();
        cashier = *db->loadCurrentUser();
        const std::string ts = "2023-01-01T08:00:00.000";
        db->transaction([&] {
            for (int p = 0; p < products; ++p) {
                const std::string id = "p" + std::to_string(p);
                productIds.push_back(id);
                db->execute("INSERT INTO products (id, pharmacy_id, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                            {id, pharmacy.id, "Product " + std::to_string(p), ts, ts});
                // Expired, dated and undated batches, as a pharmacy collects them over the years.
                const char* expiries[] = {"2024-06-30", "2026-01-31", nullptr};
                for (int b = 0; b < 3; ++b) {
                    db->execute("INSERT INTO stock_batches (id, pharmacy_id, product_id, expiry_date, selling_price, "
                                "quantity_received, quantity_remaining, received_at, status, created_at, updated_at) "
                                "VALUES (?, ?, ?, ?, 5.0, 1000000000, 1000000000, ?, 'active', ?, ?)",
                                {id + "-b" + std::to_string(b), pharmacy.id, id,
                                 expiries[b] ? SqlValue{std::string(expiries[b])} : SqlValue{}, ts, ts, ts});
                }
            }
            const DateTime firstDay = addDays(toLocal(clock.now()).dateOnly(), -historyDays);
            for (int i = 0; i < historySales; ++i) {
                const int day = i * historyDays / historySales;
                const int sequence = i - day * historySales / historyDays + 1;
                DateTime at = addDays(firstDay, day);
                at.hour = 8 + (sequence / 60) % 12;
                at.minute = sequence % 60;
                char number[64];
                std::snprintf(number, sizeof number, "HLP-T1-%s-%04d", formatCompactDate(at).c_str(), sequence);
                const std::string saleId = "h" + std::to_string(i);
                const std::string saleTs = formatTimestamp(at);
                const std::string& product = productIds[rng() % products];
                db->execute("INSERT INTO sales (id, pharmacy_id, receipt_number, sale_date, subtotal, total, "
                            "payment_method, payment_method_code, amount_paid, cashier_id, created_at, updated_at) "
                            "VALUES (?, ?, ?, ?, 10.0, 10.0, 'Cash', 'cash', 10.0, ?, ?, ?)",
                            {saleId, pharmacy.id, std::string(number), saleTs, cashier.id, saleTs, saleTs});
                db->execute("INSERT INTO sale_items (id, pharmacy_id, sale_id, product_id, batch_id, quantity, "
                            "unit_price, line_total, created_at) VALUES (?, ?, ?, ?, ?, 2, 5.0, 10.0, ?)",
                            {"i" + std::to_string(i), pharmacy.id, saleId, product, product + "-b1", saleTs});
                db->execute("INSERT INTO stock_movements (id, pharmacy_id, product_id, batch_id, movement_type, "
                            "quantity, reference_id, reference_type, notes, created_by, created_at) "
                            "VALUES (?, ?, ?, ?, 'sale', -2, ?, 'sale', 'POS sale', ?, ?)",
                            {"m" + std::to_string(i), pharmacy.id, product, product + "-b1", saleId, cashier.id,
                             saleTs});
                if (i == historySales / 2) {
                    oldSaleId = saleId;
                    oldReceiptNumber = number;
                }
            }
        });
        db->execute("ANALYZE");
    }
    ~History() {
        db.reset();
        std::filesystem::remove_all(dir);
    }
};

History& history() {
    static History h;
    return h;
}

void BM_CompleteSale(benchmark::State& state) {
    auto& h = history();
    std::mt19937_64 rng{7};
    for (auto _ : state) {
        h.clock.advance(std::chrono::seconds(2));
        std::vector<SaleCartLine> cart;
        for (int line = 0; line < 3; ++line) {
            const auto& id = h.productIds[rng() % products];
            cart.push_back(SaleCartLine{id, "Product", std::nullopt, std::nullopt, "unit", 2, 5.0, 100});
        }
        benchmark::DoNotOptimize(
            h.db->completeSale(h.cashier, "T1", cart, PaymentInput{"Cash", 50.0, "cash", "", 0, 0}, h.pharmacy,
                               h.pharmacy.id));
    }
}
BENCHMARK(BM_CompleteSale)->Unit(benchmark::kMillisecond);

void BM_LoadReceipt(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.db->loadReceipt(h.pharmacy.id, h.oldSaleId));
    }
}
BENCHMARK(BM_LoadReceipt)->Unit(benchmark::kMicrosecond);

void BM_FindSaleByReceiptNumber(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.db->findSaleIdByReceiptNumber(h.pharmacy.id, h.oldReceiptNumber));
    }
}
BENCHMARK(BM_FindSaleByReceiptNumber)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
