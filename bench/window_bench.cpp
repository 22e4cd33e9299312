// What a person waits for in the real window of a large pharmacy (the shared history of
// bench_history.h: 20 000 products, 500 000 sales): signing in up to a drawn dashboard, opening
// the register, and a sale from the pay key to the receipt on screen, with the reload and the
// register's re-indexing. Widgets are real, on the offscreen platform.
// Run: build/bench/tallymed_bench_window
#include "app/app_state.h"
#include "app/cart_controller.h"
#include "bench_history.h"
#include "bench_widgets.h"
#include "core/db/app_database.h"
#include "core/util/dates.h"
#include "ui/app/tallymed_app.h"
#include "ui/kit/app_toast.h"
#include "ui/pos/payment_panel.h"
#include "ui/pos/pos_screen.h"
#include "ui/pos/receipt_preview.h"
#include "ui/shell/app_shell.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

using namespace tallymed;

namespace {

// Pending events, then the screens a switch released with deleteLater. The program's running event
// loop deletes those by itself; the benchmark calls processEvents outside any loop, which does not,
// and screens left alive would go on reloading on every change.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop until `done` holds, for at most 60 s.
template <class Done> void waitFor(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (!done()) {
        throw std::runtime_error("timed out");
    }
}

struct Window {
    ManualClock clock{bench::historyEnd()};
    std::filesystem::path dir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<AppState> state;
    std::unique_ptr<TallymedApp> root;

    explicit Window(const bench::HistorySize& size) {
        const auto history = bench::cachedHistory(size);
        dir = std::filesystem::temp_directory_path() /
              ("tallymed-bench-window-" + std::to_string(size.sales) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(history, dir / "tallymed.sqlite");
        db = AppDatabase::forFile(dir / "tallymed.sqlite", clock);
        state = std::make_unique<AppState>(*db, clock, CloudConfig{});
        root = std::make_unique<TallymedApp>(*state);
        root->resize(1280, 800);
        root->show();
        waitFor([&] { return root->currentRoute() == TopLevelRoute::login; });
    }

    ~Window() {
        root.reset();
        state.reset();
        db.reset();
        std::filesystem::remove_all(dir);
    }

    AppShell* shell() const { return qobject_cast<AppShell*>(root->currentScreen()); }

    void signIn() {
        clock.advance(std::chrono::milliseconds(10));
        bench::signInAndWait(*state, "admin", bench::historyAdminPassword);
        waitFor([&] { return shell() != nullptr; });
        settle();
        // Drawn: the dashboard has been painted once.
        QTest::qWait(0);
        root->repaint();
    }

    PosScreen* openRegister() {
        shell()->selectSection(AppSection::pos);
        settle();
        auto* pos = qobject_cast<PosScreen*>(shell()->sectionScreen());
        if (pos == nullptr) {
            throw std::runtime_error("the register did not open");
        }
        root->repaint();
        return pos;
    }
};

Window& window() {
    static std::unique_ptr<Window> w;
    if (!w) {
        w = std::make_unique<Window>(bench::historySize());
        bench::beforeApplicationExit([] { w.reset(); });
    }
    return *w;
}

// The same pharmacy with a short history: what opening and signing in cost must not grow with
// the years of sales, and the ratio of the two is printed at the end.
constexpr int shortHistorySales = 1000;

Window& shortHistoryWindow() {
    static std::unique_ptr<Window> w;
    if (!w) {
        w = std::make_unique<Window>(bench::HistorySize{bench::historySize().products, shortHistorySales});
        bench::beforeApplicationExit([] { w.reset(); });
    }
    return *w;
}

// From opening the store file to the drawn login screen: the schema step, the foreign key check
// the store makes on every open, and the setup state. The file's pages are in the page cache after
// the first round, as they are on a workstation opened again the same day.
void startToDrawnLogin(benchmark::State& st, Window& w) {
    const auto file = w.dir / "start.sqlite";
    if (!std::filesystem::exists(file)) {
        std::filesystem::copy_file(w.dir / "tallymed.sqlite", file);
    }
    for (auto _ : st) {
        auto db = AppDatabase::forFile(file, w.clock);
        auto state = std::make_unique<AppState>(*db, w.clock, CloudConfig{});
        auto root = std::make_unique<TallymedApp>(*state);
        root->resize(1280, 800);
        root->show();
        waitFor([&] { return root->currentRoute() == TopLevelRoute::login; });
        root->repaint();
        st.PauseTiming();
        // The foreign-key check behind the login screen ends with its window (the program's own
        // goes on; its work is not what a person waits for).
        root.reset();
        state.reset();
        db.reset();
        settle();
        st.ResumeTiming();
    }
}

// From opening the store file to the drawn login screen: the schema step and the setup state;
// the full foreign-key check runs behind the screen. The file's pages are in the page cache after
// the first round, as they are on a workstation opened again the same day.
void BM_StartToDrawnLogin(benchmark::State& st) { startToDrawnLogin(st, window()); }
BENCHMARK(BM_StartToDrawnLogin)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StartToDrawnLoginShortHistory(benchmark::State& st) { startToDrawnLogin(st, shortHistoryWindow()); }
BENCHMARK(BM_StartToDrawnLoginShortHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

void signInToDrawnDashboard(benchmark::State& st, Window& w) {
    for (auto _ : st) {
        st.PauseTiming();
        w.state->signOut();
        settle();
        st.ResumeTiming();
        w.signIn();
    }
}

void BM_SignInToDrawnDashboard(benchmark::State& st) { signInToDrawnDashboard(st, window()); }
BENCHMARK(BM_SignInToDrawnDashboard)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SignInToDrawnDashboardShortHistory(benchmark::State& st) {
    signInToDrawnDashboard(st, shortHistoryWindow());
}
BENCHMARK(BM_SignInToDrawnDashboardShortHistory)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_OpenRegister(benchmark::State& st) {
    Window& w = window();
    if (w.shell() == nullptr) {
        w.signIn();
    }
    for (auto _ : st) {
        st.PauseTiming();
        w.shell()->selectSection(AppSection::dashboard);
        settle();
        st.ResumeTiming();
        benchmark::DoNotOptimize(w.openRegister());
    }
}
BENCHMARK(BM_OpenRegister)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Three products with stock in the cart, then F10's action: the sale, the reload, the register
// re-indexing its catalog and the receipt drawn in place of the payment panel.
void BM_SaleFromPayKeyToDrawnReceipt(benchmark::State& st) {
    Window& w = window();
    if (w.shell() == nullptr) {
        w.signIn();
    }
    PosScreen* pos = w.openRegister();
    std::vector<ProductStock> stocked;
    for (const ProductStock& p : w.state->products()) {
        if (p.product.isActive && p.onHand > 1000) {
            stocked.push_back(p);
        }
    }
    if (stocked.size() < 3) {
        st.SkipWithError("not enough stocked products");
        return;
    }
    std::size_t next = 0;
    for (auto _ : st) {
        st.PauseTiming();
        w.clock.advance(std::chrono::minutes(2));
        // A cashier's next sale comes long after the last sale's 3-second toast is gone; without
        // this, a hundred toasts pile up in the corner and each repaint draws them all.
        for (AppToast* toast : w.root->findChildren<AppToast*>()) {
            delete toast;
        }
        if (pos->receiptPreview() != nullptr) {
            pos->newSale();
            settle();
        }
        for (int line = 0; line < 3; ++line) {
            pos->cart().addProduct(stocked[next++ % stocked.size()]);
        }
        QCoreApplication::processEvents();
        st.ResumeTiming();
        pos->payFromShortcut();
        settle();
        w.root->repaint();
        if (pos->receiptPreview() == nullptr) {
            st.SkipWithError("the sale did not complete");
            return;
        }
    }
}
BENCHMARK(BM_SaleFromPayKeyToDrawnReceipt)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    bench::RatioReporter reporter;
    return bench::runWidgetBenchmarks(argc, argv, reporter, [&reporter] {
        std::printf("\n");
        reporter.printRatio("start to drawn login, long history / short history:       ", "BM_StartToDrawnLogin",
                            "BM_StartToDrawnLoginShortHistory");
        reporter.printRatio("sign-in to drawn dashboard, long history / short history: ",
                            "BM_SignInToDrawnDashboard", "BM_SignInToDrawnDashboardShortHistory");
    });
}
