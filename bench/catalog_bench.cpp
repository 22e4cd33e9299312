// The stock lists at the size of a large pharmacy: 20 000 products and 100 000 batches by default.
// TALLYMED_BENCH_PRODUCTS and TALLYMED_BENCH_BATCHES_PER_PRODUCT change the size (for a quick run),
// TALLYMED_BENCH_SEED the data set. The database is generated once, in a temporary folder that is
// removed at the end.
#include "core/db/app_database.h"
#include "core/demo/generator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tallymed;

// Stricter than a plain atoi: the whole text must be a number. "12abc", "-3" and an empty value
// give the fallback, while "0" is accepted.
long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (end != nullptr && *end == '\0' && value >= 0) ? value : fallback;
}

// Owns the temporary folder, the generated database and the generator's counts. main builds one
// before any benchmark runs, and every benchmark reads it through `bench`.
struct BenchStore {
    fs::path dir;
    std::unique_ptr<AppDatabase> db;
    demo::GeneratorResult data;

    BenchStore() {
        std::random_device random;
        // A random suffix keeps two runs at the same time from sharing a folder.
        dir = fs::temp_directory_path() / ("tallymed-bench-" + std::to_string(random()));
        fs::create_directories(dir);
        db = std::make_unique<AppDatabase>(dir);
        db->initialize();
        demo::GeneratorOptions options;
        options.products = static_cast<int>(envNumber("TALLYMED_BENCH_PRODUCTS", 20000));
        options.batchesPerProduct = static_cast<int>(envNumber("TALLYMED_BENCH_BATCHES_PER_PRODUCT", 5));
        options.seed = static_cast<std::uint64_t>(envNumber("TALLYMED_BENCH_SEED", 20250305));
        options.adminPassword = "bench-password";
        // The timing covers generation only, not opening or initializing the database.
        const auto start = std::chrono::steady_clock::now();
        data = demo::generatePharmacy(*db, options);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "Generated %d products, %d batches (%d expired, %d expiring soon) in %.1f s\n",
                     data.products, data.batches, data.expiredBatches, data.expiringSoonBatches, seconds);
    }
    ~BenchStore() {
        // The database is released before its folder is removed, so its files are closed when they
        // are deleted. The error_code overload keeps the destructor from throwing.
        db.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// Set by main only for the span of RunSpecifiedBenchmarks; null at any other time.
BenchStore* bench = nullptr;

template <typename List> void runList(benchmark::State& state, List list) {
    std::size_t rows = 0;
    for (auto _ : state) {
        // Each iteration builds a fresh list from the database. `rows` keeps the last size, so the
        // counter shows how many rows one call returns.
        auto result = list(*bench->db, bench->data.pharmacyId);
        rows = result.size();
        // Keeps the compiler from dropping the list call as unused work.
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void listProductsWithStock(benchmark::State& state) {
    runList(state, [](AppDatabase& db, const std::string& id) { return db.listProductsWithStock(id); });
}
void listInventoryBatches(benchmark::State& state) {
    runList(state, [](AppDatabase& db, const std::string& id) { return db.listInventoryBatches(id); });
}
void listLowStock(benchmark::State& state) {
    runList(state, [](AppDatabase& db, const std::string& id) { return db.listLowStock(id); });
}
void listExpiringSoon(benchmark::State& state) {
    runList(state, [](AppDatabase& db, const std::string& id) { return db.listExpiringSoon(id); });
}
void listSuppliers(benchmark::State& state) {
    runList(state, [](AppDatabase& db, const std::string& id) { return db.listSuppliers(id); });
}

BENCHMARK(listProductsWithStock)->Unit(benchmark::kMillisecond);
BENCHMARK(listInventoryBatches)->Unit(benchmark::kMillisecond);
BENCHMARK(listLowStock)->Unit(benchmark::kMillisecond);
BENCHMARK(listExpiringSoon)->Unit(benchmark::kMillisecond);
BENCHMARK(listSuppliers)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Rejects unknown flags before the costly generation, so a typo fails at once.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Lives on main's stack: its destructor removes the folder when main returns, after `bench`
    // has been cleared.
    BenchStore store;
    bench = &store;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench = nullptr;
    return 0;
}
