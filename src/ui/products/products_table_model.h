#pragma once

#include "core/models/entities.h"
#include "ui/kit/status_tone.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// The three filter values of the products screen.
struct ProductFilter {
    QString search;                  // as typed; trimmed and lower-cased when applied
    std::optional<QString> category; // none: every category
    bool activeOnly = false;
};

// The products table of the catalog screen over the controller's product list: it keeps the whole
// list and the rows that pass the filter, in list order. Search keys are lower-cased once when the
// list is set, so a filter pass over 20 000 products is a plain scan.
class ProductsTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { name, sku, barcode, category, onHand, price, expiry, status, actions, columnCount_ };

    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the list and applies the current filter again (a model reset).
    void setProducts(std::vector<ProductStock> products);
    // Takes the records `ids` from `products` (the list this model last held, with those records
    // changed in place or inserted) and updates only their rows: dataChanged for a row that stays
    // visible, a row insert or removal where the filter now says otherwise. Returns false, doing
    // nothing, when `products` is not such a list (the caller resets instead). `categoriesMoved`
    // is set when a touched product's category changed or a product was added.
    bool updateProducts(const std::vector<ProductStock>& products, const std::vector<std::string>& ids,
                        bool* categoriesMoved = nullptr);
    // Applies a new filter.
    void setFilter(ProductFilter filter);
    const ProductFilter& filter() const { return m_filter; }

    // The indexes (into the whole list) of the products that pass `filter`, in list order.
    std::vector<int> matchingRows(const ProductFilter& filter) const;

    int totalCount() const { return static_cast<int>(m_products.size()); }
    const ProductStock& productAt(int row) const;
    // Every distinct category of the list, trimmed, blanks left out, in plain character order.
    QStringList categories() const;

    // The tone of the on-hand pill: danger at 0 or less, success above the reorder level,
    // warning from 1 up to it.
    static StatusTone onHandTone(const ProductStock& product);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    bool passes(std::size_t index, const ProductFilter& filter, const QString& needle) const;

    struct Keys {
        QString name;
        QString genericName;
        QString sku;
        QString barcode;
        QString category; // trimmed, case kept
    };

    std::vector<ProductStock> m_products;
    std::vector<Keys> m_keys;
    std::vector<int> m_visible;
    ProductFilter m_filter;
};

} // namespace tallymed
