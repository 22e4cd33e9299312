/*
 * Keeps the sale cart as an ordered list of lines, at most one per product id, each priced and
 * capped by the stock it was added with. Adding, setting, removing and clearing lines emit
 * changed() so views can redraw. Reads of a product's quantity and of the cart total walk the same
 * list.
 */
#include "cart_controller.h"

#include <algorithm>

namespace tallymed {

CartController::CartController(QObject* parent) : QObject(parent) {}

// Linear search by product id; end() means absent, and callers check for it before dereferencing.
std::vector<SaleCartLine>::iterator CartController::find(const std::string& productId) {
    return std::find_if(m_lines.begin(), m_lines.end(),
                        [&](const SaleCartLine& line) { return line.productId == productId; });
}

void CartController::addProduct(const ProductStock& stock) {
    const Product& product = stock.product;
    // Inactive or out-of-stock products are ignored silently, without a changed() signal.
    if (!product.isActive || stock.onHand < 1) {
        return;
    }
    const auto line = find(product.id);
    if (line == m_lines.end()) {
        m_lines.push_back(SaleCartLine{product.id, product.name, product.genericName, product.barcode,
                                       product.unitOfMeasure, 1, stock.sellingPrice, stock.onHand});
    } else if (line->quantity < line->availableQuantity) {
        // The line keeps the price and cap it was created with, even if the workspace has
        // reloaded since with another batch price.
        *line = line->copyWith(line->quantity + 1);
    }
    emit changed();
}

void CartController::setQuantity(const std::string& productId, std::int64_t quantity) {
    const auto line = find(productId);
    if (line == m_lines.end()) {
        return;
    }
    // Clamped to the line's cap: asking 12 with 5 available stores 5; zero or negative removes the
    // line.
    if (quantity > 0) {
        *line = line->copyWith(std::min(quantity, line->availableQuantity));
    } else {
        m_lines.erase(line);
    }
    emit changed();
}

void CartController::remove(const std::string& productId) {
    // Emits changed() even when no line matched.
    std::erase_if(m_lines, [&](const SaleCartLine& line) { return line.productId == productId; });
    emit changed();
}

void CartController::clear() {
    m_lines.clear();
    emit changed();
}

std::int64_t CartController::quantityFor(const std::string& productId) const {
    const auto line = std::find_if(m_lines.begin(), m_lines.end(),
                                   [&](const SaleCartLine& l) { return l.productId == productId; });
    return line == m_lines.end() ? 0 : line->quantity;
}

double CartController::total() const {
    double sum = 0.0;
    for (const auto& line : m_lines) {
        // Summed in double, e.g. 3 × 2.50 plus 1 × 4.00 gives 11.50.
        sum += static_cast<double>(line.quantity) * line.unitPrice;
    }
    return sum;
}

} // namespace tallymed
