/*
 * Presents the catalog's filtered products as a one-column list model of raw pointers, in the
 * catalog's order. setProducts replaces the whole list with a reset, while recordChanged signals a
 * single row after its figures were copied in place. data gives the name, a spoken description,
 * the product id and whether the product is sellable.
 */
#include "ui/pos/product_grid_model.h"

#include "core/util/money.h"
#include "ui/pos/product_catalog.h"

#include <algorithm>

namespace tallymed {

ProductGridModel::ProductGridModel(QObject* parent) : QAbstractListModel(parent) {}

void ProductGridModel::setProducts(std::vector<const ProductStock*> products) {
    // Resetting around the swap makes views drop every old index before the pointers change.
    beginResetModel();
    m_products = std::move(products);
    endResetModel();
}

const ProductStock* ProductGridModel::productAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= m_products.size()) {
        return nullptr;
    }
    return m_products[static_cast<std::size_t>(row)];
}

int ProductGridModel::rowOf(const std::string& productId) const {
    for (std::size_t i = 0; i < m_products.size(); ++i) {
        // A linear scan over the shown rows; the first matching id wins.
        if (m_products[i]->product.id == productId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ProductGridModel::recordChanged(const ProductStock* record) {
    // Matched by pointer identity, not by id, so a record the model does not hold changes nothing.
    const auto it = std::find(m_products.begin(), m_products.end(), record);
    if (it != m_products.end()) {
        const QModelIndex changed = index(static_cast<int>(it - m_products.begin()));
        emit dataChanged(changed, changed);
    }
}

int ProductGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_products.size());
}

QVariant ProductGridModel::data(const QModelIndex& index, int role) const {
    const ProductStock* stock = productAt(index.row());
    if (stock == nullptr || index.parent().isValid()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(stock->product.name);
    case Qt::AccessibleDescriptionRole:
        // The first arg() fills %1 and %2 with the descriptor and the price; the second fills %3
        // with the on-hand count.
        return QStringLiteral("%1, %2, %3 in stock")
            .arg(QString::fromStdString(ProductCatalog::descriptor(stock->product)),
                 QString::fromStdString(formatMoney(stock->sellingPrice)))
            .arg(stock->onHand);
    case ProductIdRole:
        return QString::fromStdString(stock->product.id);
    case SellableRole:
        return ProductCatalog::isSellable(*stock);
    default:
        return {};
    }
}

Qt::ItemFlags ProductGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Cards without stock stay visible (and focusable) so the cashier sees them, but a tap on one
    // does nothing; the browser checks SellableRole.
    return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

} // namespace tallymed
