#pragma once

#include "core/models/entities.h"
#include "core/models/sale_cart_line.h"

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

namespace tallymed {

// The cart of one register screen: an ordered list of lines, at most one per product, kept in
// the order their products were first added. It lives and dies with the screen and is never
// stored. Each line keeps the price and the stock cap seen when it was created; the store's own
// stock check at sale completion is final. Nothing here fails: a product that cannot be sold is
// ignored, a quantity above the cap is cut to it, an unknown product id is ignored.
class CartController : public QObject {
    Q_OBJECT

public:
    explicit CartController(QObject* parent = nullptr);

    // Adds one unit of the product (a new line at quantity 1, or +1 on its line up to the line's
    // cap). An inactive product or one with nothing on hand is ignored without a signal; otherwise
    // `changed()` is emitted, also when the line was already at its cap.
    void addProduct(const ProductStock& product);
    // Sets the line's quantity, cut to its cap; 0 or below removes the line. Emits `changed()`
    // unless no line has the product.
    void setQuantity(const std::string& productId, std::int64_t quantity);
    // Removes the product's line; always emits `changed()`.
    void remove(const std::string& productId);
    // Removes every line; always emits `changed()`.
    void clear();

    // The line's quantity, 0 when the product is not in the cart.
    std::int64_t quantityFor(const std::string& productId) const;
    // A copy of the lines in order.
    std::vector<SaleCartLine> items() const { return m_lines; }
    // Read-only view of the lines for drawing without a copy; valid until the next change.
    const std::vector<SaleCartLine>& lines() const { return m_lines; }
    bool isEmpty() const { return m_lines.empty(); }
    // Sum of quantity × unit price in line order, unrounded: the sale's subtotal.
    double total() const;

signals:
    void changed();

private:
    std::vector<SaleCartLine>::iterator find(const std::string& productId);

    std::vector<SaleCartLine> m_lines;
};

} // namespace tallymed
