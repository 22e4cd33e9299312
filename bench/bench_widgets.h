#pragma once

// What the benchmarks that drive the controller or real widgets share.

#include "app/app_state.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace tallymed::bench {

// Signs `username` in through the controller and runs the event loop until the sign-in has
// completed (at most 60 s); a failure or a time-out is thrown.
void signInAndWait(AppState& state, const std::string& username, const std::string& password);

// main() of a widget benchmark: the offscreen platform unless another is set, one themed
// QApplication, then every benchmark the command line selects.
int runWidgetBenchmarks(int argc, char** argv);
// The same, reporting through `reporter`, then `afterRuns` (while the application still exists).
int runWidgetBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter,
                        const std::function<void()>& afterRuns);

// The console report that also keeps each benchmark's mean times, so a benchmark can print ratios
// measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double wall = 0;
        double cpu = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override;
    // "label  wall W  cpu C" for `over` ÷ `under`; nothing when either did not run.
    void printRatio(const char* label, const std::string& over, const std::string& under) const;

private:
    std::map<std::string, Times> m_times;
};

// Runs `cleanup` once the benchmarks are done, while the QApplication still exists. Windows kept
// across benchmarks must go here: destroyed with the other statics, after the application, they
// crash the program on its way out.
void beforeApplicationExit(std::function<void()> cleanup);

} // namespace tallymed::bench
