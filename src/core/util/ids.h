#pragma once

#include "clock.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tallymed {

// The microseconds since the Unix epoch in lower-case base 36, without leading zeros.
std::string makeId(TimePoint time);
std::string makeId(std::int64_t microsecondsSinceEpoch);

// A stable, non-negative hash of a text (the audit-event id offset). Stable across runs and
// platforms, unlike std::hash; kept below 2^30 so the offset stays under twenty minutes.
std::int64_t stableTextHash(std::string_view text);

} // namespace tallymed
