#include "bench_widgets.h"

#include "ui/kit/theme.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

namespace tallymed::bench {

void signInAndWait(AppState& state, const std::string& username, const std::string& password) {
    bool done = false;
    std::exception_ptr failure;
    state.signIn(AppState::SignInRequest{.username = username, .password = password}, [&](std::exception_ptr error) {
        failure = error;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!done) {
        throw std::runtime_error("sign-in did not complete");
    }
}

namespace {
std::vector<std::function<void()>>& cleanups() {
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

void beforeApplicationExit(std::function<void()> cleanup) { cleanups().push_back(std::move(cleanup)); }

int runWidgetBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    applyTheme(app);
    benchmark::RunSpecifiedBenchmarks();
    for (auto it = cleanups().rbegin(); it != cleanups().rend(); ++it) {
        (*it)();
    }
    cleanups().clear();
    benchmark::Shutdown();
    return 0;
}

} // namespace tallymed::bench
