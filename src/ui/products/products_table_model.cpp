#include "ui/products/products_table_model.h"

#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/products/catalog_table_delegate.h"

#include <set>

namespace tallymed {

namespace {

QString lowered(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text).toLower() : QString();
}

QString orDash(const std::optional<std::string>& text) {
    return text && !text->empty() ? QString::fromStdString(*text) : QStringLiteral("-");
}

} // namespace

void ProductsTableModel::setProducts(std::vector<ProductStock> products) {
    beginResetModel();
    m_products = std::move(products);
    m_keys.clear();
    m_keys.reserve(m_products.size());
    for (const ProductStock& p : m_products) {
        m_keys.push_back(Keys{QString::fromStdString(p.product.name).toLower(), lowered(p.product.genericName),
                              lowered(p.product.sku), lowered(p.product.barcode),
                              p.product.category ? QString::fromStdString(*p.product.category).trimmed() : QString()});
    }
    m_visible = matchingRows(m_filter);
    endResetModel();
}

void ProductsTableModel::setFilter(ProductFilter filter) {
    beginResetModel();
    m_filter = std::move(filter);
    m_visible = matchingRows(m_filter);
    endResetModel();
}

std::vector<int> ProductsTableModel::matchingRows(const ProductFilter& filter) const {
    const QString needle = filter.search.trimmed().toLower();
    std::vector<int> rows;
    rows.reserve(m_products.size());
    for (std::size_t i = 0; i < m_products.size(); ++i) {
        const Keys& k = m_keys[i];
        if (!needle.isEmpty() && !k.name.contains(needle) && !k.genericName.contains(needle) &&
            !k.sku.contains(needle) && !k.barcode.contains(needle)) {
            continue;
        }
        if (filter.category && k.category != *filter.category) {
            continue;
        }
        if (filter.activeOnly && !m_products[i].product.isActive) {
            continue;
        }
        rows.push_back(static_cast<int>(i));
    }
    return rows;
}

const ProductStock& ProductsTableModel::productAt(int row) const {
    return m_products.at(static_cast<std::size_t>(m_visible.at(static_cast<std::size_t>(row))));
}

QStringList ProductsTableModel::categories() const {
    // QString orders by UTF-16 code unit: upper-case letters before lower-case ones.
    std::set<QString> distinct;
    for (const Keys& k : m_keys) {
        if (!k.category.isEmpty()) {
            distinct.insert(k.category);
        }
    }
    return QStringList(distinct.begin(), distinct.end());
}

StatusTone ProductsTableModel::onHandTone(const ProductStock& product) {
    if (product.onHand <= 0) {
        return StatusTone::danger;
    }
    return product.onHand > product.product.reorderLevel ? StatusTone::success : StatusTone::warning;
}

int ProductsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_visible.size());
}

int ProductsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant ProductsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ProductStock& s = productAt(index.row());
    const Product& p = s.product;
    const auto column = static_cast<Column>(index.column());
    const bool numeric = column == onHand || column == price;
    if (role == Qt::DisplayRole) {
        switch (column) {
        case name:
            return QString::fromStdString(p.name);
        case sku:
            return orDash(p.sku);
        case barcode:
            return orDash(p.barcode);
        case category:
            return orDash(p.category);
        case onHand:
            return QString::number(s.onHand);
        case price:
            return QString::fromStdString(formatMoney(s.sellingPrice));
        case expiry:
            return s.earliestExpiry ? QString::fromStdString(formatShortDate(*s.earliestExpiry)) : QStringLiteral("-");
        case status:
            return p.isActive ? QStringLiteral("Active") : QStringLiteral("Inactive");
        case actions:
        case columnCount_:
            return {};
        }
        return {};
    }
    switch (role) {
    case Qt::ToolTipRole:
        if (column == actions) {
            return QStringLiteral("Product actions");
        }
        return column == name ? QVariant(QString::fromStdString(p.name)) : QVariant();
    case Qt::TextAlignmentRole:
        return numeric ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case CatalogTableDelegate::TitleRole:
        return column == name ? QVariant(true) : QVariant();
    case CatalogTableDelegate::SubtitleRole:
        return column == name && p.genericName && !p.genericName->empty()
                   ? QVariant(QString::fromStdString(*p.genericName))
                   : QVariant();
    case CatalogTableDelegate::MonoRole:
        return (column == sku && p.sku) || (column == barcode && p.barcode) ? QVariant(true) : QVariant();
    case CatalogTableDelegate::PillToneRole:
        if (column == onHand) {
            return static_cast<int>(onHandTone(s));
        }
        if (column == status) {
            return static_cast<int>(p.isActive ? StatusTone::success : StatusTone::neutral);
        }
        return {};
    case CatalogTableDelegate::MenuRole:
        return column == actions ? QVariant(true) : QVariant();
    default:
        return {};
    }
}

QVariant ProductsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return section == onHand || section == price ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                                     : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    static const QStringList titles = {
        QStringLiteral("Name"),          QStringLiteral("SKU"),           QStringLiteral("Barcode"),
        QStringLiteral("Category"),      QStringLiteral("On-hand"),       QStringLiteral("Default price"),
        QStringLiteral("Earliest expiry"), QStringLiteral("Status"),      QStringLiteral("Actions")};
    return section >= 0 && section < titles.size() ? QVariant(titles.at(section)) : QVariant();
}

} // namespace tallymed
