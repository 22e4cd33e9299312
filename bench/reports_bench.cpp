// The dashboard and sales-history queries against the shared long history (bench_history.h:
// 20 000 products, 500 000 sales over two years). Pages, today's sales and the chart must read
// only their page or days through idx_sales_date, whatever the length of the history. Only reads
// are timed, so the cached file is opened as it is.
// Run:   build/bench/tallymed_bench_reports
// Quick: TALLYMED_BENCH_SALES=20000 TALLYMED_BENCH_PRODUCTS=2000 build/bench/tallymed_bench_reports
#include "bench_history.h"
#include "core/db/app_database.h"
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

struct History {
    ManualClock clock{bench::historyEnd()};
    std::unique_ptr<AppDatabase> db;
    std::string pharmacyId;

    History() {
        db = AppDatabase::forFile(bench::cachedHistory(bench::historySize()), clock);
        db->initialize();
        pharmacyId = db->loadPharmacy()->id;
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

// The figures as the controller's reload reads them: the two stock counts come from the lists it
// has just loaded, so only the day's sales and the active products are read here.
void BM_LoadDashboardMetricsGivenStockCounts(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.db->loadDashboardMetrics(h.pharmacyId, 8, 9000));
    }
}
BENCHMARK(BM_LoadDashboardMetricsGivenStockCounts)->Unit(benchmark::kMillisecond);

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
