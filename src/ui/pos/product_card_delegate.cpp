/*
 * Paints each product of the register's grid either as a tall card or, while the grid view is in
 * list mode, as a one-line row, and sizes items by the same mode. paint looks the ProductStock up
 * by row through the grid model and reads its cart quantity from the CartController given at
 * construction. It then hands both, with the hover and focus state, to paintRow or paintCard. Each
 * painter saves the painter, clips to the item rect and restores it at the end. Borders, colours
 * and the "Receive stock" mark follow ProductCatalog::isSellable and the product's reorder level.
 * The delegate keeps only a reference to the cart, so the controller must outlive it.
 */
#include "ui/pos/product_card_delegate.h"

#include "app/cart_controller.h"
#include "core/util/money.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/status_colors.h"
#include "ui/kit/theme.h"
#include "ui/pos/category_badge.h"
#include "ui/pos/clamped_text.h"
#include "ui/pos/product_catalog.h"
#include "ui/pos/product_grid_model.h"
#include "ui/pos/product_grid_view.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tallymed {

namespace {

// Starts from the theme font of `style` and overrides its weight; a pixelSize of 0 or less keeps
// the theme's own size.
QFont withWeight(TextStyle style, QFont::Weight weight, int pixelSize = 0) {
    QFont font = AppTheme::font(style);
    font.setWeight(weight);
    if (pixelSize > 0) {
        font.setPixelSize(pixelSize);
    }
    return font;
}

// The warning pill of a card that cannot be sold, drawn the way the kit's StatusPill draws.
void paintReceiveStockPill(QPainter& painter, const QPointF& topLeft) {
    constexpr qreal height = 26;
    constexpr qreal paddingX = 10;
    constexpr qreal iconSide = 14;
    constexpr qreal iconGap = 6;
    const StatusColors colors = StatusColors::forTone(StatusTone::warning);
    const QString text = QStringLiteral("Receive stock");
    const QFont font = withWeight(TextStyle::small, QFont::DemiBold);
    // Both paddings, the icon and its gap are 10 + 10 + 14 + 6 = 40 px; the text's advance and 1
    // px of slack are added to that.
    const qreal width = 2 * paddingX + iconSide + iconGap + QFontMetricsF(font).horizontalAdvance(text) + 1;
    const QRectF box(topLeft, QSizeF(width, height));
    painter.setPen(QPen(colors.border, 1));
    painter.setBrush(colors.background);
    // The half-pixel inset keeps the 1 px stroke inside `box`, and a radius of half the height
    // makes both ends semicircles.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), height / 2, height / 2);
    paintMaterialIcon(painter, QRectF(box.left() + paddingX, box.top() + (height - iconSide) / 2, iconSide, iconSide),
                      QStringLiteral("inventory_2"), colors.foreground);
    painter.setPen(colors.foreground);
    painter.setFont(font);
    painter.drawText(QRectF(box.left() + paddingX + iconSide + iconGap, box.top(), width, height),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

} // namespace

ProductCardDelegate::ProductCardDelegate(const CartController& cart, QObject* parent)
    : QStyledItemDelegate(parent), m_cart(cart) {}

// Width is always maxCardWidth; the height is listRowHeight in list mode, and cardHeight
// otherwise, including when option.widget is not a ProductGridView.
QSize ProductCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const auto* view = qobject_cast<const ProductGridView*>(option.widget);
    return view != nullptr && view->isListMode() ? QSize(maxCardWidth, listRowHeight) : QSize(maxCardWidth, cardHeight);
}

void ProductCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const ProductGridModel*>(index.model());
    const ProductStock* stock = model != nullptr ? model->productAt(index.row()) : nullptr;
    // Nothing is painted when the model is not a ProductGridModel or has no product at that row.
    if (stock == nullptr) {
        return;
    }
    const auto* view = qobject_cast<const ProductGridView*>(option.widget);
    if (view != nullptr && view->isListMode()) {
        // In list mode a row that is either selected or has focus is drawn as the current row.
        paintRow(*painter, option.rect, *stock, m_cart.quantityFor(stock->product.id),
                 option.state.testFlag(QStyle::State_MouseOver),
                 option.state.testFlag(QStyle::State_Selected) || option.state.testFlag(QStyle::State_HasFocus));
        return;
    }
    paintCard(*painter, option.rect, *stock, m_cart.quantityFor(stock->product.id),
              option.state.testFlag(QStyle::State_MouseOver), option.state.testFlag(QStyle::State_HasFocus));
}

void ProductCardDelegate::paintRow(QPainter& painter, const QRect& rect, const ProductStock& stock,
                                   std::int64_t cartQuantity, bool hovered, bool current) {
    const Product& product = stock.product;
    const bool sellable = ProductCatalog::isSellable(stock);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect);

    // The current row gets a 2 px border. Otherwise the colour comes from the first case that
    // holds: current, then in the cart, then hovered and sellable.
    const qreal borderWidth = current ? 2.0 : 1.0;
    QRgb borderColor = AppTheme::divider;
    QRgb fill = AppTheme::surface;
    if (current) {
        borderColor = AppTheme::secondary;
        fill = AppTheme::primaryTint;
    } else if (cartQuantity > 0) {
        borderColor = AppTheme::primary;
    } else if (hovered && sellable) {
        borderColor = AppTheme::strongBorder;
        fill = AppTheme::background;
    }
    // A pen straddles its path, so insetting by half the pen width keeps the whole stroke inside
    // rect; with a 2 px border the frame shrinks by 1 px on each side.
    const qreal inset = borderWidth / 2;
    painter.setPen(QPen(QColor::fromRgba(borderColor), borderWidth));
    painter.setBrush(QColor::fromRgba(fill));
    painter.drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), AppTheme::controlRadius,
                            AppTheme::controlRadius);

    constexpr qreal side = 12;
    const qreal left = rect.left() + side;
    // QRect::right() is left + width - 1, hence the + 1: a row at x 0 and 400 px wide ends its
    // content at 400 - 12 = 388.
    qreal right = rect.right() + 1 - side;

    // Right to left: the stock count under the price, then the cart quantity.
    const QFont priceFont = withWeight(TextStyle::body, QFont::Bold, 15);
    const QFont stockFont = withWeight(TextStyle::small, QFont::ExtraBold);
    const QString price = QString::fromStdString(formatMoney(stock.sellingPrice));
    const QString stockText = QStringLiteral("%1 in stock").arg(stock.onHand);
    // The column is as wide as the wider of the two texts plus 1 px, so price and stock count
    // share one right edge.
    const qreal figuresWidth =
        qMax(QFontMetricsF(priceFont).horizontalAdvance(price), QFontMetricsF(stockFont).horizontalAdvance(stockText)) +
        1;
    // The price fills the 21 px above the row's centre and the stock count the 18 px starting 1 px
    // below it, so the two lines stack around the middle.
    const qreal middle = rect.top() + rect.height() / 2.0;
    painter.setFont(priceFont);
    painter.setPen(QColor::fromRgba(sellable ? AppTheme::ink : AppTheme::muted));
    painter.drawText(QRectF(right - figuresWidth, middle - 21, figuresWidth, 21),
                     Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine, price);
    painter.setFont(stockFont);
    // The count turns to the error colour at or below the reorder level: 5 on hand with a reorder
    // level of 5 is already red.
    painter.setPen(QColor::fromRgba(stock.onHand <= product.reorderLevel ? AppTheme::error : AppTheme::muted));
    painter.drawText(QRectF(right - figuresWidth, middle + 1, figuresWidth, 18),
                     Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, stockText);
    // Whatever is drawn next ends 12 px left of the figures column.
    right -= figuresWidth + 12;

    if (cartQuantity > 0) {
        const QFont font = withWeight(TextStyle::small, QFont::ExtraBold, 13);
        const QString text = QString::number(cartQuantity);
        // The badge is at least as wide as it is tall, so a one-digit count sits in a circle;
        // longer counts widen it to the text advance plus 16 px.
        const qreal badgeWidth = qMax<qreal>(cartBadgeHeight, QFontMetricsF(font).horizontalAdvance(text) + 16);
        const QRectF badge(right - badgeWidth, middle - cartBadgeHeight / 2.0, badgeWidth, cartBadgeHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(AppTheme::primary));
        painter.drawRoundedRect(badge, cartBadgeHeight / 2.0, cartBadgeHeight / 2.0);
        painter.setPen(QColor::fromRgba(AppTheme::surface));
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, text);
        right -= badgeWidth + 12;
    }

    // The name, then what tells two products of one name apart: unit and strength, generic name,
    // SKU (and "Receive stock" for one that cannot be sold).
    const qreal width = qMax<qreal>(0, right - left);
    const QFont nameFont = withWeight(TextStyle::body, QFont::DemiBold);
    painter.setFont(nameFont);
    painter.setPen(QColor::fromRgba(sellable ? AppTheme::ink : AppTheme::muted));
    painter.drawText(QRectF(left, middle - 21, width, 21), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                     QFontMetricsF(nameFont).elidedText(QString::fromStdString(product.name), Qt::ElideRight, width));
    QString detail = QString::fromStdString(ProductCatalog::descriptor(product));
    // The SKU is added only when it is present and not empty, giving "{descriptor}  ·  SKU {sku}".
    if (product.sku && !product.sku->empty()) {
        detail += QStringLiteral("  ·  SKU ") + QString::fromStdString(*product.sku);
    }
    if (!sellable) {
        // This goes in front rather than at the end, so right-eliding a long detail line never
        // cuts off "Receive stock".
        detail = QStringLiteral("Receive stock  ·  ") + detail;
    }
    const QFont smallFont = AppTheme::font(TextStyle::small);
    painter.setFont(smallFont);
    painter.setPen(
        QColor::fromRgba(sellable ? AppTheme::muted : StatusColors::forTone(StatusTone::warning).foreground.rgba()));
    painter.drawText(QRectF(left, middle + 1, width, 18), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QFontMetricsF(smallFont).elidedText(detail, Qt::ElideRight, width));
    painter.restore();
}

void ProductCardDelegate::paintCard(QPainter& painter, const QRect& rect, const ProductStock& stock,
                                    std::int64_t cartQuantity, bool hovered, bool focused) {
    const Product& product = stock.product;
    const bool sellable = ProductCatalog::isSellable(stock);
    const bool inCart = cartQuantity > 0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect);

    // Frame: a 2 px primary border marks a card in the cart; focus and hover show on the others.
    const qreal borderWidth = inCart || focused ? 2.0 : 1.0;
    QRgb borderColor = AppTheme::divider;
    if (inCart) {
        borderColor = AppTheme::primary;
    } else if (focused) {
        borderColor = AppTheme::secondary;
    } else if (hovered && sellable) {
        borderColor = AppTheme::strongBorder;
    }
    const qreal inset = borderWidth / 2;
    const QRectF frame = QRectF(rect).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(QColor::fromRgba(borderColor), borderWidth));
    painter.setBrush(QColor::fromRgba(hovered && sellable && !inCart ? AppTheme::background : AppTheme::surface));
    painter.drawRoundedRect(frame, AppTheme::cardRadius, AppTheme::cardRadius);

    // padding is taken off all four sides; right and bottom add 1 for the same QRect reason as the
    // row.
    const qreal left = rect.left() + padding;
    const qreal right = rect.right() + 1 - padding;
    const qreal top = rect.top() + padding;
    const qreal bottom = rect.bottom() + 1 - padding;
    const qreal width = right - left;

    paintCategoryBadge(painter, QRectF(left, top, badgeSize, badgeSize),
                       QString::fromStdString(ProductCatalog::categoryLabel(product)));

    // Top right: the cart quantity on a dark badge, or a light square with a plus sign.
    if (inCart) {
        QFont font = withWeight(TextStyle::small, QFont::ExtraBold, 13);
        const QString text = QString::number(cartQuantity);
        const qreal badgeWidth = qMax<qreal>(cartBadgeHeight, QFontMetricsF(font).horizontalAdvance(text) + 16);
        // The quantity badge is right-aligned to the inner edge and level with the category badge.
        const QRectF badge(right - badgeWidth, top, badgeWidth, cartBadgeHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(AppTheme::primary));
        painter.drawRoundedRect(badge, cartBadgeHeight / 2.0, cartBadgeHeight / 2.0);
        painter.setPen(QColor::fromRgba(AppTheme::surface));
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, text);
    } else {
        // Without a cart quantity there is a square of cartBadgeHeight per side with the plus
        // inset 5 px. The plus is drawn in the hint colour when the product cannot be sold.
        const QRectF square(right - cartBadgeHeight, top, cartBadgeHeight, cartBadgeHeight);
        painter.setPen(QPen(QColor::fromRgba(AppTheme::divider), 1));
        painter.setBrush(QColor::fromRgba(AppTheme::neutralTint));
        painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), AppTheme::controlRadius,
                                AppTheme::controlRadius);
        paintMaterialIcon(painter, square.adjusted(5, 5, -5, -5), QStringLiteral("add"),
                          QColor::fromRgba(sellable ? AppTheme::primary : AppTheme::hint));
    }

    // Name (up to two lines) and descriptor.
    const QFont nameFont = withWeight(TextStyle::body, QFont::DemiBold, 15);
    const qreal nameLine = QFontMetricsF(nameFont).lineSpacing();
    // The name starts 12 px below the category badge.
    qreal y = top + badgeSize + 12;
    painter.setFont(nameFont);
    painter.setPen(QColor::fromRgba(AppTheme::ink));
    // clampedLines gives at most two lines. y moves down one line spacing per line drawn, so the
    // descriptor follows the name whether the name took one line or two.
    for (const QString& line : clampedLines(QString::fromStdString(product.name), nameFont, width, 2)) {
        painter.drawText(QRectF(left, y, width, nameLine), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += nameLine;
    }
    const QFont smallFont = AppTheme::font(TextStyle::small);
    const qreal smallLine = AppTheme::lineHeight(TextStyle::small);
    painter.setFont(smallFont);
    painter.setPen(QColor::fromRgba(AppTheme::muted));
    painter.drawText(QRectF(left, y + 2, width, smallLine), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(smallFont).elidedText(QString::fromStdString(ProductCatalog::descriptor(product)),
                                                         Qt::ElideRight, width));

    // Bottom: the "Receive stock" pill for a card that cannot be sold, above it (or at the very
    // bottom) the price and the stock count.
    qreal priceBottom = bottom;
    if (!sellable) {
        // 26 is the pill's fixed height; the price row is raised above it by that height plus an 8
        // px gap.
        paintReceiveStockPill(painter, QPointF(left, bottom - 26));
        priceBottom = bottom - 26 - 8;
    }
    const QFont priceFont = withWeight(TextStyle::sectionTitle, QFont::Bold);
    const qreal priceLine = AppTheme::lineHeight(TextStyle::sectionTitle);
    const QRectF priceRow(left, priceBottom - priceLine, width, priceLine);

    QFont stockFont = withWeight(TextStyle::small, QFont::ExtraBold);
    const QString stockText = QStringLiteral("%1 in stock").arg(stock.onHand);
    // The stock count is measured and drawn first so that the price gets what is left. For
    // example, a 180 px width with a 70 px count leaves 180 - 70 - 8 = 102 px, and a longer price
    // elides.
    const qreal stockWidth = QFontMetricsF(stockFont).horizontalAdvance(stockText);
    painter.setFont(stockFont);
    painter.setPen(QColor::fromRgba(stock.onHand <= product.reorderLevel ? AppTheme::error : AppTheme::muted));
    painter.drawText(priceRow, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, stockText);

    painter.setFont(priceFont);
    painter.setPen(QColor::fromRgba(AppTheme::ink));
    const qreal priceRoom = qMax<qreal>(0, width - stockWidth - 8);
    painter.drawText(QRectF(priceRow.left(), priceRow.top(), priceRoom, priceLine),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(priceFont).elidedText(QString::fromStdString(formatMoney(stock.sellingPrice)),
                                                         Qt::ElideRight, priceRoom));
    painter.restore();
}

} // namespace tallymed
