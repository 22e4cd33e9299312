/*
 * Writes signed integers, and the tick counts of instants, as base-36 text, and hashes text to a
 * value of at most 30 bits.
 */
#include "ids.h"

#include <algorithm>

namespace tallymed {

std::string makeId(std::int64_t v) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (v == 0) {
        return "0";
    }
    const bool negative = v < 0;
    // Adding one after the negation gives the size of INT64_MIN without signed overflow.
    std::uint64_t u = negative ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    std::string out;
    while (u > 0) {
        out.push_back(digits[u % 36]);
        u /= 36;
    }
    if (negative) {
        out.push_back('-');
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string makeId(TimePoint time) { return makeId(static_cast<std::int64_t>(time.time_since_epoch().count())); }

std::int64_t stableTextHash(std::string_view text) {
    // FNV-1a over the UTF-8 bytes.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    // The mask keeps the low 30 bits, so the result lies from 0 to 2^30 - 1.
    return static_cast<std::int64_t>(h & 0x3FFFFFFFu);
}

} // namespace tallymed
