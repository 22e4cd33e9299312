// The cloud snapshot of the shared long history (bench_history.h: 20 000 products, 100 000
// batches, 500 000 sales): the store's streamed export and import against nlohmann's own
// serialise and parse of the same document, in the same run. Each is run once (the document is
// about a gigabyte); "bytes" is the JSON's size and "peak_extra_MB" the growth of the process's
// peak resident memory during the step (Linux: the high-water mark is reset before each step).
// The import goes into a fresh file, so the cached history stays as it is.
// Run:   build/bench/tallymed_bench_snapshot
// Quick: TALLYMED_BENCH_SALES=20000 TALLYMED_BENCH_PRODUCTS=2000 build/bench/tallymed_bench_snapshot
#include "bench_history.h"
#include "core/db/app_database.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

using namespace tallymed;

namespace {

struct Shared {
    ManualClock clock{bench::historyEnd()};
    std::unique_ptr<AppDatabase> db;
    std::string pharmacyId;
    std::string text;
    std::optional<nlohmann::ordered_json> tree;
    double exportSeconds = 0;
    double parseSeconds = 0;
    double dumpSeconds = 0;

    Shared() {
        db = AppDatabase::forFile(bench::cachedHistory(bench::historySize()), clock);
        db->initialize();
        pharmacyId = db->loadPharmacy()->id;
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

// Resident memory now and its peak since the last reset, in bytes (0 where unknown).
std::size_t statusField(const char* name) {
#ifdef __linux__
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == name) {
            std::size_t kb = 0;
            in >> kb;
            return kb * 1024;
        }
        in.ignore(1 << 12, '\n');
    }
#else
    (void)name;
#endif
    return 0;
}

// Measures the peak memory one step adds on top of what the process held before it.
class PeakMemory {
public:
    PeakMemory() {
#ifdef __linux__
        std::ofstream("/proc/self/clear_refs") << "5";
#endif
        m_before = statusField("VmRSS:");
    }
    double extraMegabytes() const {
        const std::size_t peak = statusField("VmHWM:");
        return peak > m_before ? static_cast<double>(peak - m_before) / (1024.0 * 1024.0) : 0.0;
    }

private:
    std::size_t m_before = 0;
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void report(benchmark::State& state, double bytes, double extraMb) {
    state.counters["bytes"] = bytes;
    state.counters["peak_extra_MB"] = extraMb;
    state.counters["peak_per_json_size"] = bytes > 0 ? extraMb * 1024 * 1024 / bytes : 0;
}

void BM_SnapshotExport(benchmark::State& state) {
    auto& s = shared();
    for (auto _ : state) {
        s.text.clear();
        s.text.shrink_to_fit();
        PeakMemory peak;
        const auto started = std::chrono::steady_clock::now();
        // The push body as the client holds it: the text written once into one growing buffer.
        s.db->writeCloudSnapshot([&](std::string_view piece) { s.text.append(piece); }, 42, "T1", s.pharmacyId,
                                 "windows");
        s.exportSeconds = seconds(started);
        report(state, static_cast<double>(s.text.size()), peak.extraMegabytes());
    }
}
BENCHMARK(BM_SnapshotExport)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    auto& s = shared();
    for (auto _ : state) {
        s.tree.reset();
        PeakMemory peak;
        const auto started = std::chrono::steady_clock::now();
        s.tree = nlohmann::ordered_json::parse(s.text);
        s.parseSeconds = seconds(started);
        report(state, static_cast<double>(s.text.size()), peak.extraMegabytes());
    }
}
BENCHMARK(BM_NlohmannParse)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
    auto& s = shared();
    for (auto _ : state) {
        PeakMemory peak;
        const auto started = std::chrono::steady_clock::now();
        const std::string dumped = s.tree->dump();
        s.dumpSeconds = seconds(started);
        report(state, static_cast<double>(dumped.size()), peak.extraMegabytes());
        state.counters["export_time_ratio"] = s.exportSeconds / s.dumpSeconds;
    }
    s.tree.reset();
}
BENCHMARK(BM_NlohmannDump)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SnapshotImport(benchmark::State& state) {
    auto& s = shared();
    const auto dir = std::filesystem::temp_directory_path() / "tallymed-bench-snapshot-import";
    std::filesystem::remove_all(dir);
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<AppDatabase>(dir, s.clock);
        target->initialize();
        state.ResumeTiming();
        PeakMemory peak;
        const auto started = std::chrono::steady_clock::now();
        target->importCloudSnapshotText(s.text);
        const double importSeconds = seconds(started);
        report(state, static_cast<double>(s.text.size()), peak.extraMegabytes());
        state.counters["import_time_ratio"] = importSeconds / s.parseSeconds;
        state.counters["sales"] =
            static_cast<double>(std::get<std::int64_t>(target->query("SELECT COUNT(*) FROM sales")[0].values()[0]));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SnapshotImport)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
