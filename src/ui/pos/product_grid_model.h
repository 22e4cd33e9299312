#pragma once

#include "core/models/entities.h"

#include <QAbstractListModel>

#include <vector>

namespace tallymed {

// The cards the register's product grid shows, in order: pointers into the browser's catalog,
// replaced whole whenever the catalog is re-indexed or the search or the category changes; a card
// whose stock figures changed in place is only redrawn.
class ProductGridModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { ProductIdRole = Qt::UserRole + 1, SellableRole };

    explicit ProductGridModel(QObject* parent = nullptr);

    // Resets the model. The records must stay alive until the next call.
    void setProducts(std::vector<const ProductStock*> products);
    const ProductStock* productAt(int row) const;
    // The row of the product, or -1.
    int rowOf(const std::string& productId) const;
    // Tells the views that the card of `record` (a pointer the model holds) has new figures.
    void recordChanged(const ProductStock* record);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<const ProductStock*> m_products;
};

} // namespace tallymed
