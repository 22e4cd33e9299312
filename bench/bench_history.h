#pragma once

// The sales history the sale and report benchmarks share: a pharmacy of 20 000 products with five
// batches each and 500 000 sales over two years (about 685 a day), each written by
// AppDatabase::completeSale through the generator. TALLYMED_BENCH_PRODUCTS and
// TALLYMED_BENCH_SALES change the size for a quick run.

#include "core/util/clock.h"

#include <filesystem>
#include <string>

namespace tallymed::bench {

struct HistorySize {
    int products = 20000;
    int sales = 500000;
};

HistorySize historySize();

// The administrator's password in the generated file.
inline const std::string historyAdminPassword = "bench-secret";

// The history's last moment: 5 March 2025, 09:00 local time.
TimePoint historyEnd();

// The history file of that size in the temporary folder, generated on first use (about five
// minutes at full size) under another name and renamed when complete, so an interrupted run
// never leaves a partial file behind. Delete it to generate afresh.
std::filesystem::path cachedHistory(const HistorySize& size);

} // namespace tallymed::bench
