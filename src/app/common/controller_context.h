#pragma once

#include "operation_runner.h"
#include "session.h"
#include "workspace_host.h"

#include "core/db/app_database.h"
#include "core/util/clock.h"

#include <functional>

namespace tallymed {

// What every area controller is built with: the store, the clock, the shared session, the
// guards and wrapper, and the front for the steps that reach beyond the area. All of them are
// owned by AppState and outlive the controllers.
struct ControllerContext {
    AppDatabase& database;
    std::reference_wrapper<const Clock> clock;
    Session& session;
    OperationRunner& runner;
    WorkspaceHost& host;
};

} // namespace tallymed
