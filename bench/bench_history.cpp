/*
 * Builds the long sales history that several benchmarks share and keeps it as one SQLite file in
 * the temporary folder. historySize reads the size from the environment, and cachedHistory names
 * the file after that size, calling generate only when no such file exists yet. generate writes a
 * pharmacy and then its sales into a ".partial" file, with a fixed seed and a clock pinned at
 * historyEnd. Only a finished file is renamed to the cached name.
 */
#include "bench_history.h"

#include "core/db/app_database.h"
#include "core/demo/generator.h"
#include "core/demo/sales_history.h"
#include "core/util/dates.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tallymed::bench {

namespace {

// Two years of days; the generator's month count is derived from it as 730 / 30 = 24 by integer
// division.
constexpr int historyDays = 730;
constexpr std::uint64_t seed = 20250305;

// Unset, non-numeric (atoi gives 0), zero and negative values all fall back; a leading number is
// still taken, so "12abc" gives 12.
int envNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int n = text ? std::atoi(text) : fallback;
    return n > 0 ? n : fallback;
}

void generate(const std::filesystem::path& file, const HistorySize& size) {
    const auto partial = std::filesystem::path(file.string() + ".partial");
    // Drops what an interrupted earlier run left, so generation starts on an empty file.
    std::filesystem::remove(partial);
    const auto started = std::chrono::steady_clock::now();
    {
        // The clock stands still at historyEnd, so every run dates its products and sales from the
        // same moment.
        ManualClock clock{historyEnd()};
        auto store = AppDatabase::forFile(partial, clock);
        demo::GeneratorOptions options;
        options.products = size.products;
        options.batchesPerProduct = 5;
        options.seed = seed;
        options.adminPassword = historyAdminPassword;
        options.asOf = clock.now();
        options.historyMonths = historyDays / 30;
        demo::generatePharmacy(*store, options);
        // Nothing here is worth an fsync per page: a crash only means generating again.
        store->execute("PRAGMA synchronous = OFF");
        demo::SalesHistoryOptions history;
        history.sales = size.sales;
        history.days = historyDays;
        history.seed = seed;
        history.asOf = clock.now();
        // Three lines a cart on average: 500 000 sales come to about 1.5 million items.
        history.minLines = 2;
        const auto result = demo::generateSalesHistory(*store, history);
        store->execute("PRAGMA synchronous = FULL");
        // Items are counted from the table because the sales result reports sales only.
        const auto items = store->query("SELECT COUNT(*) FROM sale_items");
        std::fprintf(stderr, "Generated %d products, %d sales (%lld items) in %.0f s: %s\n", size.products,
                     result.sales, static_cast<long long>(std::get<std::int64_t>(items.at(0).values().at(0))),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                     file.string().c_str());
    }
    // Runs after the inner scope has destroyed the store, so the file is closed before it gets the
    // name that cachedHistory looks for.
    std::filesystem::rename(partial, file);
}

} // namespace

HistorySize historySize() {
    return HistorySize{envNumber("TALLYMED_BENCH_PRODUCTS", 20000), envNumber("TALLYMED_BENCH_SALES", 500000)};
}

TimePoint historyEnd() { return fromLocal(DateTime{2025, 3, 5, 9, 0, 0}); }

std::filesystem::path cachedHistory(const HistorySize& size) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("tallymed-bench-history-" + std::to_string(size.products) + "-" + std::to_string(size.sales) +
                       ".sqlite");
    // Only existence is checked: any file already under this name is reused as it stands.
    if (!std::filesystem::exists(file)) {
        generate(file, size);
    }
    return file;
}

} // namespace tallymed::bench
