/*
 * Holds a copy of the register's product-with-stock list and indexes it: product id to position, a
 * name-sorted list of active entries each with a trimmed category and a lower-case search string,
 * a barcode map, a sorted category list and a count of sellable products. setProducts either
 * copies stock figures in place, when every product record matches, or copies the list and
 * rebuilds every index. updateProducts copies only the named records, after checking that theirs
 * are unchanged. Entries point into the held list, and the in-place paths keep those pointers
 * valid.
 */
#include "ui/pos/product_catalog.h"

#include "core/util/text.h"

#include <algorithm>
#include <set>

namespace tallymed {

namespace {

// What decides whether the "no stock" hint shows: an active product with units on hand.
bool isSellableStock(const ProductStock& stock) {
    return stock.product.isActive && stock.onHand > 0;
}

} // namespace

// Every id is checked before anything is copied, so a false return leaves the catalog as it was.
// With ids {"a", "b"} where only b's name changed, a's new figures are not taken either. The
// record at the id's position in `products` must carry that id and an equal product record.
bool ProductCatalog::updateProducts(const std::vector<ProductStock>& products, const std::vector<std::string>& ids) {
    if (products.size() != m_products.size()) {
        return false;
    }
    std::vector<std::size_t> places;
    places.reserve(ids.size());
    for (const std::string& id : ids) {
        const auto it = m_indexById.find(id);
        if (it == m_indexById.end() || products[it->second].product.id != id ||
            !(products[it->second].product == m_products[it->second].product)) {
            return false;
        }
        places.push_back(it->second);
    }
    // The sellable count moves by this record's change alone: an active product going from 3 to 0
    // on hand subtracts one and adds none. A repeated id copies the same record twice and still
    // leaves the count right, because each pass subtracts before it adds.
    for (const std::size_t i : places) {
        m_sellableCount -= isSellableStock(m_products[i]) ? 1 : 0;
        m_products[i] = products[i];
        m_sellableCount += isSellableStock(m_products[i]) ? 1 : 0;
    }
    return true;
}

const ProductStock* ProductCatalog::find(const std::string& productId) const {
    const auto it = m_indexById.find(productId);
    return it == m_indexById.end() ? nullptr : &m_products[it->second];
}

bool ProductCatalog::setProducts(const std::vector<ProductStock>& products) {
    if (products == m_products) {
        return false;
    }
    // After a sale or a receipt only stock figures move. The search keys and the name order come
    // from the product records, so when those are all as they were the index stays; copying the
    // figures in place also keeps the entries' pointers valid. Re-indexing 20 000 products costs
    // tens of milliseconds on every sale otherwise.
    const bool sameRecords =
        products.size() == m_products.size() &&
        std::equal(products.begin(), products.end(), m_products.begin(),
                   [](const ProductStock& a, const ProductStock& b) { return a.product == b.product; });
    if (sameRecords) {
        // Recounted from zero, because any record's figures may have moved.
        m_sellableCount = 0;
        for (std::size_t i = 0; i < products.size(); ++i) {
            m_products[i] = products[i];
            m_sellableCount += isSellableStock(m_products[i]) ? 1 : 0;
        }
        return true;
    }
    // From here on, positions and pointers taken from the old list no longer match it, so every
    // index is cleared and rebuilt from the new copy.
    m_products = products;
    m_activeByName.clear();
    m_barcodes.clear();
    m_indexById.clear();
    m_indexById.reserve(m_products.size());
    for (std::size_t i = 0; i < m_products.size(); ++i) {
        // Inactive products get an id entry too, so find() sees them; for a repeated id, emplace
        // keeps the first position.
        m_indexById.emplace(m_products[i].product.id, i);
    }
    m_sellableCount = 0;

    std::vector<std::pair<std::string, Entry>> byName;
    std::set<std::string> categories;
    for (std::size_t i = 0; i < m_products.size(); ++i) {
        const ProductStock& stock = m_products[i];
        const Product& p = stock.product;
        if (!p.isActive) {
            continue;
        }
        m_sellableCount += isSellableStock(stock) ? 1 : 0;
        std::string category = p.category ? trim(*p.category) : std::string();
        if (!category.empty()) {
            categories.insert(category);
        }
        std::string joined = p.name;
        // The search string is the name, then each present optional field after one space, then
        // the unit. Name "Amoxil", SKU "AMX-500", unit "box" and no other fields give "amoxil
        // amx-500 box", so a query may span two fields.
        for (const auto* part : {&p.genericName, &p.sku, &p.barcode, &p.category}) {
            if (part->has_value()) {
                joined += ' ';
                joined += **part;
            }
        }
        joined += ' ';
        joined += p.unitOfMeasure;
        byName.emplace_back(toLower(p.name), Entry{&stock, std::move(category), toLower(joined)});

        if (p.barcode) {
            const std::string code = trim(*p.barcode);
            if (!code.empty()) {
                // The first product with a trimmed code stores its position. A second one sets it
                // to -1, and any later one also fails to insert, so the code stays marked as
                // shared.
                const auto [it, inserted] = m_barcodes.emplace(code, static_cast<long>(i));
                if (!inserted) {
                    it->second = -1;
                }
            }
        }
    }
    // Stable, so equal lower-case names keep their order in the list.
    std::stable_sort(byName.begin(), byName.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m_activeByName.reserve(byName.size());
    for (auto& [name, entry] : byName) {
        m_activeByName.push_back(std::move(entry));
    }

    std::vector<std::pair<std::string, std::string>> sorted;
    for (const auto& c : categories) {
        sorted.emplace_back(toLower(c), c);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_categories.assign(1, allCategories);
    for (auto& [lower, c] : sorted) {
        m_categories.push_back(std::move(c));
    }
    return true;
}

std::vector<const ProductStock*> ProductCatalog::visibleProducts(const std::string& searchText,
                                                                 const std::string& selectedCategory) const {
    const std::string query = toLower(trim(searchText));
    const bool anyCategory = selectedCategory == allCategories;
    std::vector<const ProductStock*> visible;
    for (const Entry& entry : m_activeByName) {
        if (!anyCategory && entry.category != selectedCategory) {
            continue;
        }
        if (!query.empty() && entry.haystack.find(query) == std::string::npos) {
            continue;
        }
        visible.push_back(entry.product);
    }
    return visible;
}

const ProductStock* ProductCatalog::findByBarcode(const std::string& text) const {
    const std::string code = trim(text);
    if (code.empty()) {
        return nullptr;
    }
    const auto it = m_barcodes.find(code);
    // Inactive products are never put in the map, so their codes find nothing here.
    if (it == m_barcodes.end() || it->second < 0) {
        return nullptr;
    }
    return &m_products[static_cast<std::size_t>(it->second)];
}

bool ProductCatalog::isSharedBarcode(const std::string& text) const {
    const auto it = m_barcodes.find(trim(text));
    return it != m_barcodes.end() && it->second < 0;
}

std::string ProductCatalog::categoryLabel(const Product& product) {
    if (product.category) {
        std::string category = trim(*product.category);
        if (!category.empty()) {
            return category;
        }
    }
    if (product.genericName) {
        std::string generic = trim(*product.genericName);
        if (!generic.empty()) {
            return generic;
        }
    }
    return product.name;
}

// Unit " tab ", generic "Paracetamol" and name "Panadol" give "tab - Paracetamol"; a generic name
// equal to the name gives just "tab".
std::string ProductCatalog::descriptor(const Product& product) {
    std::string unit = trim(product.unitOfMeasure);
    if (unit.empty()) {
        unit = "unit";
    }
    if (product.genericName) {
        const std::string generic = trim(*product.genericName);
        if (!generic.empty() && generic != product.name) {
            return unit + " - " + generic;
        }
    }
    return unit;
}

} // namespace tallymed
