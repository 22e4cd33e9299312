#pragma once

#include <QString>

namespace tallymed {

// "1 batch", "3 batches": the stock screens count batches, units and adjustments in sentences a
// person reads aloud, so one never shows "1 units".
inline QString countedText(long long count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

inline QString batchCountText(long long count) {
    return countedText(count, QStringLiteral("batch"), QStringLiteral("batches"));
}

inline QString unitCountText(long long count) {
    return countedText(count, QStringLiteral("unit"), QStringLiteral("units"));
}

} // namespace tallymed
