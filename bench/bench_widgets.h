#pragma once

// What the benchmarks that drive the controller or real widgets share.

#include "app/app_state.h"

#include <functional>
#include <string>

namespace tallymed::bench {

// Signs `username` in through the controller and runs the event loop until the sign-in has
// completed (at most 60 s); a failure or a time-out is thrown.
void signInAndWait(AppState& state, const std::string& username, const std::string& password);

// main() of a widget benchmark: the offscreen platform unless another is set, one themed
// QApplication, then every benchmark the command line selects.
int runWidgetBenchmarks(int argc, char** argv);

// Runs `cleanup` once the benchmarks are done, while the QApplication still exists. Windows kept
// across benchmarks must go here: destroyed with the other statics, after the application, they
// crash the program on its way out.
void beforeApplicationExit(std::function<void()> cleanup);

} // namespace tallymed::bench
