#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tallymed::clouddev {

// The rows the change exchanges carry: versioned rows are replaced by a later `updated_at`,
// append rows are written once and never again.
enum class ChangeKind { versioned, append };

struct ChangeTable {
    std::string_view name;
    std::string_view key; // the row's key field (its pharmacy is implied)
    ChangeKind kind;
};

inline constexpr int maxChangesPerPage = 2000;
inline constexpr int defaultPullLimit = 500;

const ChangeTable* changeTable(std::string_view name);

// The key a change's row is kept under, or none when the change is malformed: not an object, an
// unknown table, a row without its key, of another pharmacy, or (for the stock ledger) a batch
// or a movement without its quantities.
std::optional<std::string> changeRowKey(const nlohmann::ordered_json& change, const std::string& pharmacyId);

} // namespace tallymed::clouddev
