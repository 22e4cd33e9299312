// The register over a catalog of 20 000 products: indexing the controller's list, one keystroke of
// the search (a scanner types a whole code in a burst), a barcode look-up, and a keystroke through
// the real browser widgets (model reset, grid height and the paint of the cards in view).
#include "app/cart_controller.h"
#include "bench_widgets.h"
#include "ui/kit/app_search_field.h"
#include "ui/kit/theme.h"
#include "ui/pos/product_browser.h"
#include "ui/pos/product_catalog.h"
#include "ui/pos/product_grid_view.h"

#include <QScrollArea>
#include <QTest>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using tallymed::ProductCatalog;
using tallymed::ProductStock;

constexpr int catalogSize = 20000;

std::vector<ProductStock> makeCatalog(double priceShift = 0, const std::string& genericSuffix = {}) {
    static const char* const categories[] = {"Analgesics", "Antibiotics", "Antimalarials", "Supplements",
                                             "Cough and Cold", "Retail", "Vitamins", "First Aid"};
    std::vector<ProductStock> products;
    products.reserve(catalogSize);
    for (int i = 0; i < catalogSize; ++i) {
        ProductStock s;
        s.product.id = "p" + std::to_string(i);
        s.product.name = "Product " + std::to_string(i) + " Paracétamol 500mg";
        s.product.genericName = "Generic " + std::to_string(i % 977) + genericSuffix;
        s.product.sku = "SKU-" + std::to_string(100000 + i);
        s.product.barcode = "600" + std::to_string(1000000 + i);
        s.product.category = categories[i % 8];
        s.product.unitOfMeasure = "tablet";
        s.product.reorderLevel = 5;
        s.product.isActive = i % 9 != 0;
        s.onHand = i % 40;
        s.sellingPrice = 1.5 + (i % 50) + priceShift;
        products.push_back(std::move(s));
    }
    return products;
}

void BM_IndexCatalog(benchmark::State& state) {
    // Two lists whose product records differ, so every iteration really rebuilds the index.
    const std::vector<ProductStock> lists[2] = {makeCatalog(), makeCatalog(0, " B")};
    ProductCatalog catalog;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(catalog.setProducts(lists[i++ % 2]));
    }
    state.SetItemsProcessed(state.iterations() * catalogSize);
}
BENCHMARK(BM_IndexCatalog)->Unit(benchmark::kMillisecond);

// What follows a sale: the same records with new stock figures, taken without re-indexing.
void BM_UpdateStockFigures(benchmark::State& state) {
    const std::vector<ProductStock> lists[2] = {makeCatalog(), makeCatalog(0.25)};
    ProductCatalog catalog;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(catalog.setProducts(lists[i++ % 2]));
    }
    state.SetItemsProcessed(state.iterations() * catalogSize);
}
BENCHMARK(BM_UpdateStockFigures)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state, std::string query, std::string category) {
    ProductCatalog catalog;
    catalog.setProducts(makeCatalog());
    std::size_t shown = 0;
    for (auto _ : state) {
        const auto visible = catalog.visibleProducts(query, category);
        shown = visible.size();
        benchmark::DoNotOptimize(visible.data());
    }
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK_CAPTURE(BM_SearchKeystroke, empty_all, std::string(), std::string("All"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, one_letter, std::string("p"), std::string("All"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, partial_barcode, std::string("6001019"), std::string("All"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, category, std::string(), std::string("Vitamins"))
    ->Unit(benchmark::kMicrosecond);

void BM_BarcodeLookup(benchmark::State& state) {
    ProductCatalog catalog;
    catalog.setProducts(makeCatalog());
    int i = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(catalog.findByBarcode("600" + std::to_string(1000000 + (i++ % catalogSize))));
    }
}
BENCHMARK(BM_BarcodeLookup);

// One keystroke through the widgets: the search field's edit, the grid's model reset and height,
// and the paint of what a 1280 × 720 window shows.
void BM_BrowserKeystroke(benchmark::State& state) {
    tallymed::CartController cart;
    QScrollArea window;
    window.setWidgetResizable(true);
    auto* browser = new tallymed::ProductBrowser(cart);
    window.setWidget(browser);
    window.resize(1280, 720);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("window not exposed");
        return;
    }
    browser->setProducts(makeCatalog());
    QCoreApplication::processEvents();
    tallymed::AppSearchField* search = browser->searchField();
    const QString keys = QStringLiteral("para");
    int i = 0;
    for (auto _ : state) {
        if (i % 5 == 4) {
            QTest::keyClick(search, Qt::Key_Backspace);
            QTest::keyClick(search, Qt::Key_Backspace);
            QTest::keyClick(search, Qt::Key_Backspace);
            QTest::keyClick(search, Qt::Key_Backspace);
        } else {
            QTest::keyClick(search, keys.at(i % 5).toLatin1());
        }
        ++i;
        QCoreApplication::processEvents();
        window.viewport()->repaint();
    }
    state.counters["cards"] = browser->gridView()->model()->rowCount();
}
BENCHMARK(BM_BrowserKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return tallymed::bench::runWidgetBenchmarks(argc, argv); }
