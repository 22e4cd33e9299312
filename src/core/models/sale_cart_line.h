#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallymed {

// One line of the register's cart, as handed unchanged to the store's sale completion. The
// name, price and cap are copied when the line is created and never refreshed afterwards.
struct SaleCartLine {
    std::string productId;
    std::string productName;
    std::optional<std::string> genericName;
    std::optional<std::string> barcode;
    std::string unitOfMeasure = "unit";
    std::int64_t quantity = 1;
    double unitPrice = 0;
    std::int64_t availableQuantity = 0;

    // The same line with another quantity; every other field is kept.
    SaleCartLine copyWith(std::int64_t newQuantity) const {
        SaleCartLine line = *this;
        line.quantity = newQuantity;
        return line;
    }

    bool operator==(const SaleCartLine&) const = default;
};

} // namespace tallymed
