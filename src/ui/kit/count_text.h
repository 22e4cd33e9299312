#pragma once

#include <QString>

namespace tallymed {

// "1 item", "2 items": one wording for every count of sale lines the screens show.
inline QString itemCountText(long long count) {
    return count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count);
}

} // namespace tallymed
