/*
 * Holds the catalog for the products table and shows only the rows that pass a ProductFilter.
 * m_products holds the records, m_keys holds one lower-cased search key set per record at the same
 * index, and m_visible lists the indices of passing records in ascending order. setProducts and
 * setFilter rebuild m_visible with a model reset. updateProducts patches a few records in place
 * with row-level signals, or returns false so the caller reloads. data and headerData turn a shown
 * row into text and into the roles CatalogTableDelegate uses for pills, titles, monospaced codes
 * and the menu button.
 */
#include "ui/products/products_table_model.h"

#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/products/catalog_table_delegate.h"

#include <algorithm>
#include <set>

namespace tallymed {

namespace {

// A missing optional gives an empty key, which matches no non-empty search.
QString lowered(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text).toLower() : QString();
}

QString orDash(const std::optional<std::string>& text) {
    return text && !text->empty() ? QString::fromStdString(*text) : QStringLiteral("-");
}

// Category keys are trimmed but keep their case, so filtering and the drop-down treat " Syrups"
// and "Syrups" as one category.
QString categoryKey(const ProductStock& p) {
    return p.product.category ? QString::fromStdString(*p.product.category).trimmed() : QString();
}

} // namespace

void ProductsTableModel::setProducts(std::vector<ProductStock> products) {
    beginResetModel();
    m_products = std::move(products);
    m_keys.clear();
    // m_keys is built in the same order as m_products, so an index into one is an index into the
    // other.
    m_keys.reserve(m_products.size());
    for (const ProductStock& p : m_products) {
        m_keys.push_back(Keys{QString::fromStdString(p.product.name).toLower(), lowered(p.product.genericName),
                              lowered(p.product.sku), lowered(p.product.barcode), categoryKey(p)});
    }
    // The current filter is reapplied to the new list before the reset ends, so views never see
    // stale row indices.
    m_visible = matchingRows(m_filter);
    endResetModel();
}

void ProductsTableModel::setFilter(ProductFilter filter) {
    beginResetModel();
    m_filter = std::move(filter);
    m_visible = matchingRows(m_filter);
    endResetModel();
}

bool ProductsTableModel::updateProducts(const std::vector<ProductStock>& products,
                                        const std::vector<std::string>& ids, bool* categoriesMoved) {
    // Where each touched record sits in the new list; the others must be where they were.
    std::vector<std::pair<std::size_t, const std::string*>> inserted;
    std::vector<std::size_t> updated;
    // Each id must exist in the new list; a removed record makes this return false and the caller
    // reloads. An id this model already holds counts as an update at its new position, and any
    // other id counts as an insert.
    for (const std::string& id : ids) {
        const auto it = std::find_if(products.begin(), products.end(),
                                     [&](const ProductStock& p) { return p.product.id == id; });
        if (it == products.end()) {
            return false;
        }
        const auto at = static_cast<std::size_t>(it - products.begin());
        const bool held = std::any_of(m_products.begin(), m_products.end(),
                                      [&](const ProductStock& p) { return p.product.id == id; });
        if (held) {
            updated.push_back(at);
        } else {
            inserted.emplace_back(at, &id);
        }
    }
    // The new list must be the old one plus the inserts. If an untouched record disappeared or
    // appeared, the sizes differ and the patch is refused.
    if (products.size() != m_products.size() + inserted.size()) {
        return false;
    }
    std::sort(inserted.begin(), inserted.end());
    // Checked before anything changes: every untouched record keeps its place once the new ones
    // are in, and every updated one is the record already at its place.
    {
        std::size_t next = 0;
        std::size_t skipped = 0;
        // For example, old [A, B, C] with ids {D, B} and new [A, D, B, C]: D is inserted at 1.
        // Then i=0 gives A against A, i=1 is skipped, i=2 gives B against old index 1, which is B,
        // and i=3 gives C against C. The patch goes ahead.
        for (std::size_t i = 0; i < products.size(); ++i) {
            if (next < inserted.size() && inserted[next].first == i) {
                ++next;
                ++skipped;
                continue;
            }
            if (products[i].product.id != m_products[i - skipped].product.id) {
                return false;
            }
        }
    }

    const QString needle = m_filter.search.trimmed().toLower();
    // Any inserted record may bring a category, so inserts alone count as moving categories.
    bool moved = !inserted.empty();
    // Inserts are taken in ascending position and come before updates. Each at is then already the
    // record's final index, and the updated positions, taken from the new list, line up with
    // m_products once every insert is in.
    for (const auto& [at, id] : inserted) {
        const ProductStock& p = products[at];
        m_products.insert(m_products.begin() + static_cast<std::ptrdiff_t>(at), p);
        m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(at),
                      Keys{QString::fromStdString(p.product.name).toLower(), lowered(p.product.genericName),
                           lowered(p.product.sku), lowered(p.product.barcode), categoryKey(p)});
        const auto place = std::lower_bound(m_visible.begin(), m_visible.end(), static_cast<int>(at));
        // Visible indices at or after the new record move up by one before the new record may be
        // added, keeping m_visible sorted and pointing at the same records.
        for (auto it = place; it != m_visible.end(); ++it) {
            ++*it;
        }
        if (passes(at, m_filter, needle)) {
            const int row = static_cast<int>(place - m_visible.begin());
            beginInsertRows(QModelIndex(), row, row);
            m_visible.insert(place, static_cast<int>(at));
            endInsertRows();
        }
    }
    for (const std::size_t at : updated) {
        const ProductStock& p = products[at];
        Keys keys{QString::fromStdString(p.product.name).toLower(), lowered(p.product.genericName),
                  lowered(p.product.sku), lowered(p.product.barcode), categoryKey(p)};
        // Only a changed category key counts; renaming or repricing leaves the drop-down as it is.
        moved = moved || keys.category != m_keys[at].category;
        m_products[at] = p;
        m_keys[at] = std::move(keys);
        const auto place = std::lower_bound(m_visible.begin(), m_visible.end(), static_cast<int>(at));
        // The lower bound finds the record's place in m_visible. It was shown only if that slot
        // holds exactly this index, and the same slot serves as its row for the change, insert or
        // remove below.
        const bool wasVisible = place != m_visible.end() && *place == static_cast<int>(at);
        const bool visible = passes(at, m_filter, needle);
        const int row = static_cast<int>(place - m_visible.begin());
        if (wasVisible && visible) {
            emit dataChanged(index(row, 0), index(row, columnCount_ - 1));
        } else if (visible) {
            beginInsertRows(QModelIndex(), row, row);
            m_visible.insert(place, static_cast<int>(at));
            endInsertRows();
        } else if (wasVisible) {
            beginRemoveRows(QModelIndex(), row, row);
            m_visible.erase(place);
            endRemoveRows();
        }
    }
    if (categoriesMoved != nullptr) {
        *categoriesMoved = moved;
    }
    return true;
}

bool ProductsTableModel::passes(std::size_t index, const ProductFilter& filter, const QString& needle) const {
    const Keys& k = m_keys[index];
    // The needle must appear in the name, generic name, SKU or barcode. An empty needle passes
    // every record.
    if (!needle.isEmpty() && !k.name.contains(needle) && !k.genericName.contains(needle) && !k.sku.contains(needle) &&
        !k.barcode.contains(needle)) {
        return false;
    }
    // The category must match the trimmed key exactly, case included.
    if (filter.category && k.category != *filter.category) {
        return false;
    }
    return !filter.activeOnly || m_products[index].product.isActive;
}

std::vector<int> ProductsTableModel::matchingRows(const ProductFilter& filter) const {
    const QString needle = filter.search.trimmed().toLower();
    std::vector<int> rows;
    rows.reserve(m_products.size());
    for (std::size_t i = 0; i < m_products.size(); ++i) {
        if (passes(i, filter, needle)) {
            rows.push_back(static_cast<int>(i));
        }
    }
    return rows;
}

const ProductStock& ProductsTableModel::productAt(int row) const {
    // Both lookups use at(), so a row outside the shown range throws rather than reading past the
    // end.
    return m_products.at(static_cast<std::size_t>(m_visible.at(static_cast<std::size_t>(row))));
}

QStringList ProductsTableModel::categories() const {
    // QString orders by UTF-16 code unit: upper-case letters before lower-case ones.
    std::set<QString> distinct;
    // The set drops duplicates and blank categories and returns the rest sorted.
    for (const Keys& k : m_keys) {
        if (!k.category.isEmpty()) {
            distinct.insert(k.category);
        }
    }
    return QStringList(distinct.begin(), distinct.end());
}

StatusTone ProductsTableModel::onHandTone(const ProductStock& product) {
    // For example, with a reorder level of 10: 0 or less on hand gives danger, 1 to 10 gives
    // warning and 11 or more gives success.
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
        // columnCount_ is listed only so the switch covers every enumerator; it is never a real
        // column.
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
        // The price tooltip explains itself only when stock is on hand and its price differs from
        // the product's default.
        if (column == price && s.onHand > 0 && s.sellingPrice != p.defaultSellingPrice) {
            return QStringLiteral("The price of the stock on hand; the default price is %1.")
                .arg(QString::fromStdString(formatMoney(p.defaultSellingPrice)));
        }
        if (column == name) {
            return QString::fromStdString(p.name);
        }
        // What a narrow column may cut, whole.
        return column == sku || column == barcode || column == category ? data(index, Qt::DisplayRole) : QVariant();
    case CatalogTableDelegate::WrapRole:
        return column == name ? QVariant(true) : QVariant();
    case Qt::TextAlignmentRole:
        return numeric ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case CatalogTableDelegate::TitleRole:
        return column == name ? QVariant(true) : QVariant();
    case CatalogTableDelegate::SubtitleRole:
        // The generic name becomes a subtitle under the name only when it is present and not
        // empty.
        return column == name && p.genericName && !p.genericName->empty()
                   ? QVariant(QString::fromStdString(*p.genericName))
                   : QVariant();
    case CatalogTableDelegate::MonoRole:
        // The SKU and barcode cells get the monospaced style only when the product has a value; a
        // "-" keeps the body font.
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
    if (role == Qt::ToolTipRole && section == price) {
        return QStringLiteral("What the register charges now: the price of the batch that sells first, else the "
                              "product's default price.");
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    // Titles are looked up by section index, so their order must follow the column numbering;
    // sections outside the list get no title.
    static const QStringList titles = {QStringLiteral("Name"),
                                       QStringLiteral("SKU"),
                                       QStringLiteral("Barcode"),
                                       QStringLiteral("Category"),
                                       QStringLiteral("On-hand"),
                                       QStringLiteral("Selling price"),
                                       QStringLiteral("Earliest expiry"),
                                       QStringLiteral("Status"),
                                       QStringLiteral("Actions")};
    return section >= 0 && section < titles.size() ? QVariant(titles.at(section)) : QVariant();
}

} // namespace tallymed
