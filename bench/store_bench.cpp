// Costs of the store's foundation: creating a database file, hashing a password, setting up a
// workspace and signing in. Run: build/bench/tallymed_bench_store
#include "core/db/app_database.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

using namespace tallymed;

namespace {

// The generator is seeded once from random_device and shared by every call, so each round gets its
// own folder under the system temp directory.
std::filesystem::path freshDir() {
    static std::mt19937_64 rng{std::random_device{}()};
    return std::filesystem::temp_directory_path() / ("tallymed-bench-" + std::to_string(rng()));
}

void BM_CreateDatabase(benchmark::State& state) {
    for (auto _ : state) {
        const auto dir = freshDir();
        {
            // The block closes the store before its folder is removed; closing counts in the timed
            // round.
            AppDatabase db(dir);
            db.initialize();
        }
        // Only creating and closing the store is timed, not deleting its files.
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateDatabase)->Unit(benchmark::kMillisecond);

void BM_HashPassword(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(AppDatabase::hashPassword("correct horse battery"));
    }
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

void BM_CompleteSetup(benchmark::State& state) {
    for (auto _ : state) {
        // Folder and empty store are made untimed; only completeSetup is measured, and the store
        // is dropped before its folder goes.
        state.PauseTiming();
        const auto dir = freshDir();
        auto db = std::make_unique<AppDatabase>(dir);
        db->initialize();
        state.ResumeTiming();
        db->completeSetup(AdminSetupInput{"Ama Mensah", "admin", "secret1"}, "T1",
                          PharmacySetupInput{"Harbor Lane Pharmacy"});
        state.PauseTiming();
        db.reset();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CompleteSetup)->Unit(benchmark::kMillisecond);

void BM_SignIn(benchmark::State& state) {
    // One workstation is set up once; each round only checks the admin's password (passed first,
    // then the username).
    const auto dir = freshDir();
    {
        AppDatabase db(dir);
        db.initialize();
        db.completeSetup(AdminSetupInput{"Ama Mensah", "admin", "secret1"}, "T1",
                         PharmacySetupInput{"Harbor Lane Pharmacy"});
        for (auto _ : state) {
            benchmark::DoNotOptimize(db.authenticateUser("secret1", "admin"));
        }
    }
    // Removal waits until the store has closed at the end of the block.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SignIn)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
