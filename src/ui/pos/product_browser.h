#pragma once

#include "core/models/entities.h"
#include "ui/pos/product_catalog.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QHBoxLayout;
class QScrollArea;

namespace tallymed {

class AppSearchField;
class CartController;
class CategoryChip;
class EmptyState;
class NoticeBox;
class ProductCardDelegate;
class ProductGridModel;
class ProductGridView;

// The left pane of the register: the search field (a barcode scanner types into it), the row
// of category chips, a hint while nothing can be sold, and the grid of product cards (or "No
// matching products found."). Tapping a sellable card adds it to the cart and gives the keyboard
// focus back to the search field.
//
// A scanner "types" its code followed by Enter. On Enter, with the trimmed text:
// - the barcode of exactly one active product: that product is handled as a tap on its card (or,
//   without stock, the error toast "{name} has no stock to sell." is shown);
// - the barcode of several active products: the warning "Barcode {code} belongs to more than one
//   product. Tap the one the customer is buying." - the grid shows them, and the text is selected
//   so the next scan replaces it;
// - otherwise, a search with exactly one sellable match adds that product; a search with no match
//   at all is a failed scan: the warning "No product has the barcode or name {code}.";
// and every case but a search with several matches ends with the field emptied, keeping the focus,
// so the next scan never lands on the end of the last one. A scan that adds nothing also leaves its
// message by the field until the next scan.
class ProductBrowser : public QWidget {
    Q_OBJECT

public:
    ProductBrowser(CartController& cart, QWidget* parent = nullptr);

    // Takes the controller's product list; indexes and redraws only when it changed.
    void setProducts(const std::vector<ProductStock>& products);
    // Takes new stock figures of the products `ids` of `products` (the list last set with only
    // those records changed): their cards are redrawn, the index and the grid stay. Falls back to
    // `setProducts` when a product record itself changed.
    void updateProducts(const std::vector<ProductStock>& products, const std::vector<std::string>& ids);
    const ProductCatalog& catalog() const { return m_catalog; }
    // How many expired units a product holds on hand (AppState::expiredUnitsOnHand): a scan of a
    // product with nothing to sell then says the stock has expired instead of "no stock".
    void setExpiredUnitsLookup(std::function<std::int64_t(const std::string&)> lookup) {
        m_expiredUnits = std::move(lookup);
    }

    // A tap on a card: adds a sellable product to the cart and refocuses the search field.
    void addProduct(const ProductStock& product);
    // Empties the search (the grid follows) and focuses the field.
    void resetSearch();
    void selectCategory(const std::string& category);
    const std::string& selectedCategory() const { return m_selectedCategory; }

    AppSearchField* searchField() const { return m_search; }
    ProductGridView* gridView() const { return m_grid; }
    ProductGridModel* gridModel() const { return m_model; }
    std::vector<CategoryChip*> chips() const { return m_chips; }
    QWidget* noStockHint() const { return m_noStockHint; }
    EmptyState* noMatchesState() const { return m_noMatches; }
    // What the last scan could not do, shown by the scan field until the next scan; hidden when
    // the last scan went through.
    NoticeBox* scanMessage() const { return m_scanMessage; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleSearchSubmitted(const QString& text);
    void showScanMessage(const QString& message);
    // Down, Up, Page Down, Page Up and Enter typed in the search field over the search results.
    bool handleListKey(int key);
    void addToCart(const ProductStock& product);
    void fitChipRow();
    void rebuildChips();
    void refreshGrid();
    void refreshChipSelection();

    CartController& m_cart;
    ProductCatalog m_catalog;
    std::function<std::int64_t(const std::string&)> m_expiredUnits;
    std::string m_searchText;
    std::string m_selectedCategory = ProductCatalog::allCategories;

    AppSearchField* m_search;
    NoticeBox* m_scanMessage;
    QScrollArea* m_chipScroll;
    QHBoxLayout* m_chipLayout;
    std::vector<CategoryChip*> m_chips;
    std::vector<std::string> m_chipCategories;
    QWidget* m_noStockHint;
    ProductGridModel* m_model;
    ProductCardDelegate* m_delegate;
    ProductGridView* m_grid;
    EmptyState* m_noMatches;
};

} // namespace tallymed
