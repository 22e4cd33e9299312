// One filter pass of the products screen over a catalog of 20 000 products: the table model's own
// filter function, called directly, for the filters a user types or picks. The model is a Qt item
// model, so this program links the UI library and stays apart from the Qt-free catalog benchmark.
#include "ui/products/products_table_model.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using tallymed::ProductFilter;
using tallymed::ProductStock;
using tallymed::ProductsTableModel;

constexpr int catalogSize = 20000;

std::vector<ProductStock> makeCatalog() {
    static const char* const categories[] = {"Analgesics", "Antibiotics", "Antimalarials", "Supplements", "Retail",
                                             "antibiotics"};
    std::vector<ProductStock> products;
    products.reserve(catalogSize);
    for (int i = 0; i < catalogSize; ++i) {
        ProductStock s;
        s.product.id = "p" + std::to_string(i);
        s.product.name = "Product " + std::to_string(i) + " Paracétamol 500mg";
        s.product.genericName = "Generic " + std::to_string(i % 977);
        s.product.sku = "SKU-" + std::to_string(100000 + i);
        s.product.barcode = "600" + std::to_string(1000000 + i);
        s.product.category = categories[i % 6];
        s.product.isActive = i % 9 != 0;
        s.onHand = i % 40;
        products.push_back(std::move(s));
    }
    return products;
}

const ProductsTableModel& model() {
    static ProductsTableModel* instance = [] {
        auto* m = new ProductsTableModel;
        m->setProducts(makeCatalog());
        return m;
    }();
    return *instance;
}

void BM_ProductsFilterPass(benchmark::State& state, ProductFilter filter) {
    const ProductsTableModel& m = model();
    std::size_t shown = 0;
    for (auto _ : state) {
        const std::vector<int> rows = m.matchingRows(filter);
        shown = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["shown"] = static_cast<double>(shown);
    state.SetItemsProcessed(state.iterations() * catalogSize);
}

BENCHMARK_CAPTURE(BM_ProductsFilterPass, no_filter, ProductFilter{});
BENCHMARK_CAPTURE(BM_ProductsFilterPass, search_text, ProductFilter{QStringLiteral("para"), std::nullopt, false});
BENCHMARK_CAPTURE(BM_ProductsFilterPass, search_miss, ProductFilter{QStringLiteral("zzzz"), std::nullopt, false});
BENCHMARK_CAPTURE(BM_ProductsFilterPass, category_and_active,
                  ProductFilter{QString(), QStringLiteral("Antibiotics"), true});

} // namespace

BENCHMARK_MAIN();
