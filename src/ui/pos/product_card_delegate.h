#pragma once

#include <QStyledItemDelegate>

namespace tallymed {

class CartController;
struct ProductStock;

// Paints one register product card (the grid draws cards; it creates no widget per card):
// the category badge, the cart badge or a plus square, the name on up to two lines, the
// descriptor, the price, the stock count (red at or below the reorder level) and, for a product
// that cannot be sold, a "Receive stock" pill. A card in the cart has a 2 px primary border.
class ProductCardDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int cardHeight = 212;
    static constexpr int maxCardWidth = 270;
    static constexpr int gap = 12;
    static constexpr int padding = 16;
    static constexpr int badgeSize = 40;
    static constexpr int cartBadgeHeight = 28;

    ProductCardDelegate(const CartController& cart, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Paints the card of `stock` with `cartQuantity` units in the cart into `rect`.
    static void paintCard(QPainter& painter, const QRect& rect, const ProductStock& stock, std::int64_t cartQuantity,
                          bool hovered, bool focused);

private:
    const CartController& m_cart;
};

} // namespace tallymed
