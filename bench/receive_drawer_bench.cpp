// Opening the stock-receiving drawer in a large pharmacy (20 000 products, generated once per run
// into a temporary folder): from the call that opens it to the drawer drawn on the offscreen
// window, product and supplier pickers filled, then closing it again.
// Run: build/bench/tallymed_bench_receive_drawer
#include "app/app_state.h"
#include "bench_widgets.h"
#include "core/db/app_database.h"
#include "core/demo/generator.h"
#include "ui/inventory/receive_stock_drawer.h"
#include "ui/kit/app_drawer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

using namespace tallymed;

namespace {

// The size of the generated catalog, also used to pick the middle product that each drawer opens
// on.
constexpr int productCount = 20000;

// Builds one pharmacy for the whole run in its own temporary folder: the database is initialized,
// filled by the generator, wrapped in an AppState, signed in as the generated administrator, and a
// 1280 × 720 window is shown to host the drawer.
struct LargePharmacy {
    LargePharmacy() {
        std::random_device rd;
        // A random suffix, so that two runs never share a folder.
        dir = std::filesystem::temp_directory_path() / ("tallymed-bench-receive-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        db = std::make_unique<AppDatabase>(dir);
        db->initialize();
        demo::GeneratorOptions options;
        options.products = productCount;
        options.batchesPerProduct = 5;
        options.adminPassword = "bench-password";
        demo::generatePharmacy(*db, options);
        state = std::make_unique<AppState>(*db);
        state->initialize();
        bench::signInAndWait(*state, "admin", "bench-password");
        window.resize(1280, 720);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            throw std::runtime_error("The offscreen window was never exposed.");
        }
    }
    // The state is reset before the database it was built on, and a failure to remove the folder
    // is ignored through the error code.
    ~LargePharmacy() {
        state.reset();
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<AppState> state;
    QWidget window;
};

// Runs pending events, then the deferred deletions, so a closed drawer is freed before the next
// iteration.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_OpenReceiveStockDrawer(benchmark::State& bm) {
    // Built on the first call and kept for every iteration; it is torn down by the hook given to
    // bench::beforeApplicationExit.
    static std::unique_ptr<LargePharmacy> kept;
    if (!kept) {
        kept = std::make_unique<LargePharmacy>();
        bench::beforeApplicationExit([] { kept.reset(); });
    }
    LargePharmacy& pharmacy = *kept;
    // at() throws if fewer active products than half the catalog are listed.
    const std::string productId = pharmacy.state->activeProducts().at(productCount / 2).product.id;
    for (auto _ : bm) {
        QPointer<AppDrawer> drawer = openReceiveStockDrawer(*pharmacy.state, &pharmacy.window, productId);
        // Drawn once: what the user sees the moment it opens.
        drawer->repaint();
        QCoreApplication::processEvents();
        // Closing and settling are paused, so only the opening and its first paint are timed.
        bm.PauseTiming();
        drawer->close();
        settle();
        bm.ResumeTiming();
    }
    bm.counters["products"] = static_cast<double>(pharmacy.state->activeProducts().size());
}
BENCHMARK(BM_OpenReceiveStockDrawer)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    return bench::runWidgetBenchmarks(argc, argv);
}
