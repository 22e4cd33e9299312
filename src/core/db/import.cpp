// Product import: many catalog rows in one transaction.
#include "app_database.h"

#include <chrono>

namespace tallymed {

std::int64_t AppDatabase::importProducts(const std::vector<ProductInput>& inputs, const std::string& pharmacyId) {
    if (inputs.empty()) {
        return 0;
    }
    database();
    const TimePoint now = m_clock.get().now();
    // One microsecond apart: every product gets its own id, and ids and timestamps follow the
    // workbook's order. All rows or none: a failure on any row rolls back the whole import.
    transaction([&] {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            insertProduct(inputs[i], now + std::chrono::microseconds(static_cast<std::int64_t>(i)), pharmacyId);
        }
    });
    return static_cast<std::int64_t>(inputs.size());
}

} // namespace tallymed
