#pragma once

#include <cstdint>
#include <string>

namespace tallymed {

// One page of the outbox as the push-changes request sends it.
struct ChangePushPage {
    // Stable across retries until the page is acknowledged, so the cloud applies it once.
    std::string pushId;
    // The outbox sequences the page covers (rows changed again since have left the range).
    std::int64_t firstSeq = 0;
    std::int64_t lastSeq = 0;
    std::int64_t rowCount = 0;
    // The whole push-changes request body (compact JSON).
    std::string body;
};

// What one pulled page staged: its rows, the cloud's last sequence in it, the pharmacy's highest
// sequence (for progress: lastSeq / head) and whether more pages follow.
struct PulledChangePage {
    std::int64_t count = 0;
    std::int64_t lastSeq = 0;
    std::int64_t head = 0;
    bool more = false;
};

} // namespace tallymed
