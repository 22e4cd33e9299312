#pragma once

#include "core/models/entities.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace tallymed {

// What the register's product browser searches: the controller's product-with-stock list,
// indexed once per list change so that each keystroke (a scanner types a whole code in a burst)
// costs one substring test per active product and a barcode is found by one hash look-up.
class ProductCatalog {
public:
    static constexpr const char* allCategories = "All";

    // Replaces the list and rebuilds every index. Returns false, doing nothing, when `products`
    // equals the list already held (the controller notifies on every busy flip, not only when
    // the products change).
    bool setProducts(const std::vector<ProductStock>& products);
    // Takes the records `ids` from `products`, the list last set with only those records changed,
    // when none of their product records changed (a sale or a receipt moves stock figures only):
    // the figures are copied in place, so the index, the order and every pointer stay, without
    // looking at the other records. Returns false, doing nothing, otherwise; then the caller
    // sets the list.
    bool updateProducts(const std::vector<ProductStock>& products, const std::vector<std::string>& ids);
    // The held record of a product, or none.
    const ProductStock* find(const std::string& productId) const;
    const std::vector<ProductStock>& products() const { return m_products; }

    // "All" followed by the distinct trimmed categories of the active products (exact text),
    // sorted by their lower-case form.
    const std::vector<std::string>& categories() const { return m_categories; }
    bool hasActiveProducts() const { return !m_activeByName.empty(); }
    // Some active product has at least one unit on hand.
    bool hasSellableProducts() const { return m_sellableCount > 0; }

    // The active products that pass the category (exact, trimmed; "All" passes everything) and
    // the search text (trimmed, case-insensitive substring of name, generic name, SKU, barcode,
    // category and unit of measure joined by single spaces), sorted by lower-case name.
    // Pointers stay valid until the next setProducts.
    std::vector<const ProductStock*> visibleProducts(const std::string& searchText,
                                                     const std::string& selectedCategory) const;

    // The one active product whose barcode equals the trimmed text; none when no active product
    // or more than one carries it.
    const ProductStock* findByBarcode(const std::string& text) const;
    // Whether the trimmed text is the barcode of more than one active product.
    bool isSharedBarcode(const std::string& text) const;

    // The label of a product's category badge: the trimmed category, else the trimmed generic
    // name, else the name.
    static std::string categoryLabel(const Product& product);
    // "{unit}" or "{unit} - {generic name}" (when the generic name is set and differs from the
    // name); the unit is "unit" when blank.
    static std::string descriptor(const Product& product);
    // True when a tap may add the product to the cart.
    static bool isSellable(const ProductStock& product) { return product.product.isActive && product.onHand >= 1; }

private:
    struct Entry {
        const ProductStock* product;
        std::string category; // trimmed
        std::string haystack; // lower case
    };

    std::vector<ProductStock> m_products;
    std::vector<Entry> m_activeByName;
    std::vector<std::string> m_categories{allCategories};
    // Barcode -> index into m_products, or -1 when several active products share it.
    std::unordered_map<std::string, long> m_barcodes;
    // Product id -> index into m_products.
    std::unordered_map<std::string, std::size_t> m_indexById;
    // Active products with stock on hand.
    std::size_t m_sellableCount = 0;
};

} // namespace tallymed
