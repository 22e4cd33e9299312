#pragma once

#include <QStyledItemDelegate>

namespace tallymed {

class CartController;
struct ProductStock;

// Paints one register product card (the grid draws cards; it creates no widget per card):
// the category badge, the cart badge or a plus square, the name on up to two lines, the
// descriptor, the price, the stock count (red at or below the reorder level) and, for a product
// that cannot be sold, a "Receive stock" pill. A card in the cart has a 2 px primary border.
// In the grid's list mode (search results) it paints one row per product instead.
class ProductCardDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int cardHeight = 212;
    static constexpr int maxCardWidth = 270;
    static constexpr int gap = 12;
    static constexpr int padding = 16;
    static constexpr int badgeSize = 40;
    static constexpr int cartBadgeHeight = 28;
    // A row of the search results' list.
    static constexpr int listRowHeight = 56;
    static constexpr int listGap = 4;

    ProductCardDelegate(const CartController& cart, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Paints the card of `stock` with `cartQuantity` units in the cart into `rect`.
    static void paintCard(QPainter& painter, const QRect& rect, const ProductStock& stock, std::int64_t cartQuantity,
                          bool hovered, bool focused);
    // Paints the list row of `stock`: the name over its unit, generic name and SKU, then the
    // cart quantity, the price and the stock count, so look-alike names can be told apart.
    // `current` marks the row that Enter in the search field would add.
    static void paintRow(QPainter& painter, const QRect& rect, const ProductStock& stock, std::int64_t cartQuantity,
                         bool hovered, bool current);

private:
    const CartController& m_cart;
};

} // namespace tallymed
