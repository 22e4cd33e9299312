#pragma once

// Pieces the two generators share.

#include "../db/app_database.h"
#include "../util/clock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallymed::demo::detail {

// SplitMix64: fully specified, so a seed gives the same data on every platform (the standard
// library's distributions are not portable).
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [lo, hi], both included.
    int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    bool chance(double p) { return unit() < p; }
    template <typename T, std::size_t N> const T& pick(const T (&items)[N]) { return items[next() % N]; }
    template <typename T> const T& pick(const std::vector<T>& items) { return items[next() % items.size()]; }

private:
    std::uint64_t m_state;
};

// Puts the store's clock back however generation ends.
class ClockSwap {
public:
    ClockSwap(AppDatabase& db, const Clock& replacement) : m_db(db), m_previous(db.clock()) {
        db.setClock(replacement);
    }
    ~ClockSwap() { m_db.setClock(m_previous); }
    ClockSwap(const ClockSwap&) = delete;
    ClockSwap& operator=(const ClockSwap&) = delete;

private:
    AppDatabase& m_db;
    const Clock& m_previous;
};

} // namespace tallymed::demo::detail
