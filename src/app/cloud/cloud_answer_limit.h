#pragma once

#include <QtGlobal>

#include <atomic>

namespace tallymed {

// The longest answer read from the cloud: twice the largest snapshot supported (the long history
// of the benchmarks, 20 000 products and 500 000 sales, is about 1 GB of JSON). A longer answer is
// cut off as it arrives, never held whole, and fails with cloudAnswerTooLargeMessage, so a broken
// or hostile server cannot exhaust the workstation's memory.
inline constexpr qint64 defaultMaxCloudAnswerBytes = qint64{2} << 30;
inline constexpr const char* cloudAnswerTooLargeMessage = "Cloud answer is larger than this workstation accepts.";

// The limit in force. Only tests change it, to make an oversized answer cheaply.
inline std::atomic<qint64>& maxCloudAnswerBytes() {
    static std::atomic<qint64> limit{defaultMaxCloudAnswerBytes};
    return limit;
}

} // namespace tallymed
