/*
 * Shared setup for the benchmarks that drive the controller or real Qt widgets.
 * runWidgetBenchmarks sets the offscreen platform, creates one themed QApplication and runs the
 * selected benchmarks. It then runs the cleanups that beforeApplicationExit collected, while the
 * application still exists. signInAndWait turns the controller's asynchronous sign-in into a
 * blocking call by spinning the event loop. RatioReporter stores each benchmark's adjusted times
 * under its base name, so printRatio can divide two of them from the same run.
 */
#include "bench_widgets.h"

#include "ui/kit/theme.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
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
    // Polls in 5 ms slices until the callback has run or 60 000 ms have passed.
    while (!done && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The failure is checked first, so an error the callback reported is rethrown rather than
    // turned into a time-out.
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!done) {
        throw std::runtime_error("sign-in did not complete");
    }
}

namespace {
// A function-local static is built on first use, so cleanups can be registered from any point
// before main's run without initialization-order trouble.
std::vector<std::function<void()>>& cleanups() {
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

void beforeApplicationExit(std::function<void()> cleanup) { cleanups().push_back(std::move(cleanup)); }

int runWidgetBenchmarks(int argc, char** argv) {
    benchmark::ConsoleReporter reporter;
    return runWidgetBenchmarks(argc, argv, reporter, [] {});
}

int runWidgetBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter,
                        const std::function<void()>& afterRuns) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // benchmark::Initialize removes the flags it recognises from argv before QApplication sees the
    // remaining arguments.
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    applyTheme(app);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    afterRuns();
    // Runs the cleanups newest first, so later windows go before earlier ones they may depend on.
    // The list is cleared afterwards, so a second call does not run them again.
    for (auto it = cleanups().rbegin(); it != cleanups().rend(); ++it) {
        (*it)();
    }
    cleanups().clear();
    benchmark::Shutdown();
    return 0;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Aggregate rows (mean, median) and failed runs are skipped. A later iteration run with
        // the same base name overwrites the earlier one.
        if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
            // "BM_x/iterations:3": the name before the options.
            const std::string name = run.benchmark_name();
            m_times[name.substr(0, name.find('/'))] = Times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::printRatio(const char* label, const std::string& over, const std::string& under) const {
    const auto a = m_times.find(over);
    const auto b = m_times.find(under);
    // Either benchmark missing, or a zero divisor, prints nothing rather than a division by zero.
    if (a == m_times.end() || b == m_times.end() || b->second.wall <= 0 || b->second.cpu <= 0) {
        return;
    }
    std::printf("%s  wall %.2f  cpu %.2f\n", label, a->second.wall / b->second.wall, a->second.cpu / b->second.cpu);
}

} // namespace tallymed::bench
