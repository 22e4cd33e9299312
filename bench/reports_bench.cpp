// The dashboard and sales-history queries against a long history: by default 500 000 sales over
// two years of business hours (about 685 a day) in a pharmacy of 3 000 products, every sale
// written by AppDatabase::completeSale itself. Pages, today's sales and the chart must read only
// their page or days through idx_sales_date, whatever the length of the history.
//
// The history is generated once and kept in /tmp keyed by its size; later runs open it directly
// (only reads are timed, so the file stays as generated). Delete the file to generate afresh.
// Run:   build/bench/tallymed_bench_reports
// Quick: TALLYMED_BENCH_SALES=20000 build/bench/tallymed_bench_reports
#include "core/db/app_database.h"
#include "core/demo/generator.h"
#include "core/demo/sales_history.h"
#include "core/models/report_records.h"
#include "core/receipts/sales_csv.h"
#include "core/util/dates.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace tallymed;

namespace {

constexpr int defaultSales = 500000;
constexpr int historyDays = 730;
constexpr int products = 3000;
constexpr std::uint64_t seed = 20250305;

int historySales() {
    const char* text = std::getenv("TALLYMED_BENCH_SALES");
    const int n = text ? std::atoi(text) : defaultSales;
    return n > 0 ? n : defaultSales;
}

struct History {
    ManualClock clock{fromLocal(DateTime{2025, 3, 5, 15, 0, 0})};
    std::unique_ptr<AppDatabase> db;
    std::string pharmacyId;
    int sales = historySales();

    History() {
        const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                           ("tallymed-bench-reports-" + std::to_string(sales) + ".sqlite");
        if (!std::filesystem::exists(file)) {
            generate(file);
        }
        db = AppDatabase::forFile(file, clock);
        db->initialize();
        pharmacyId = db->loadPharmacy()->id;
    }

    // Written under another name and renamed at the end, so an interrupted run leaves no file
    // that a later run would take for a complete history.
    void generate(const std::filesystem::path& file) {
        const auto partial = std::filesystem::path(file.string() + ".partial");
        std::filesystem::remove(partial);
        const auto started = std::chrono::steady_clock::now();
        {
            auto store = AppDatabase::forFile(partial, clock);
            demo::GeneratorOptions pharmacy;
            pharmacy.products = products;
            pharmacy.seed = seed;
            pharmacy.adminPassword = "bench-secret";
            pharmacy.asOf = clock.now();
            pharmacy.historyMonths = historyDays / 30;
            demo::generatePharmacy(*store, pharmacy);
            // Nothing here is worth an fsync per page: a crash only means generating again.
            store->execute("PRAGMA synchronous = OFF");
            demo::SalesHistoryOptions history;
            history.sales = sales;
            history.days = historyDays;
            history.seed = seed;
            history.asOf = clock.now();
            const auto result = demo::generateSalesHistory(*store, history);
            store->execute("PRAGMA synchronous = FULL");
            std::fprintf(stderr, "Generated %d sales (%lld units, %d restocks) in %.1f s: %s\n", result.sales,
                         static_cast<long long>(result.unitsSold), result.restocks,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                         file.string().c_str());
        }
        std::filesystem::rename(partial, file);
    }
};

History& history() {
    static History h;
    return h;
}

void BM_ListSalesPage(benchmark::State& state) {
    auto& h = history();
    const std::int64_t offset = state.range(0);
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto page = h.db->listSales(h.pharmacyId, 50, offset);
        rows = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListSalesPage)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same pages as above, entered at the last sale already loaded instead of skipping an offset.
void BM_ListSalesPageAfter(benchmark::State& state) {
    auto& h = history();
    const std::int64_t offset = state.range(0);
    const auto previous = h.db->listSales(h.pharmacyId, 1, offset - 1);
    if (previous.empty()) {
        state.SkipWithError("history shorter than the offset");
        return;
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto page = h.db->listSalesAfter(h.pharmacyId, previous.front().id, 50);
        rows = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListSalesPageAfter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ListRecentSales(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.db->listRecentSales(h.pharmacyId));
    }
}
BENCHMARK(BM_ListRecentSales)->Unit(benchmark::kMillisecond);

void BM_ListTodaySales(benchmark::State& state) {
    auto& h = history();
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto today = h.db->listTodaySales(h.pharmacyId);
        rows = today.size();
        benchmark::DoNotOptimize(today);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListTodaySales)->Unit(benchmark::kMillisecond);

void BM_LoadDashboardMetrics(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.db->loadDashboardMetrics(h.pharmacyId));
    }
}
BENCHMARK(BM_LoadDashboardMetrics)->Unit(benchmark::kMillisecond);

// The part of the dashboard figures that the stock derivation takes (the low-stock products are
// worked out from every sellable batch).
void BM_LowStockRows(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.db->lowStockRows(h.pharmacyId));
    }
}
BENCHMARK(BM_LowStockRows)->Unit(benchmark::kMillisecond);

void BM_LoadOnboardingStatus(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.db->loadOnboardingStatus(h.pharmacyId));
    }
}
BENCHMARK(BM_LoadOnboardingStatus)->Unit(benchmark::kMillisecond);

void BM_LoadDailySalesTotals(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.db->loadDailySalesTotals(h.pharmacyId));
    }
}
BENCHMARK(BM_LoadDailySalesTotals)->Unit(benchmark::kMillisecond);

// The export reads every completed sale; it is a one-off action, timed to know what it costs.
void BM_ExportAllSalesCsv(benchmark::State& state) {
    auto& h = history();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string csv = buildSalesCsv(h.db->listSales(h.pharmacyId));
        bytes = csv.size();
        benchmark::DoNotOptimize(csv);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportAllSalesCsv)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
