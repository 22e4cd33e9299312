/*
 * Runs one admin subcommand in-process by handing runAdmin string-backed input, output and error
 * streams, then returns its exit code and both captured texts.
 */
#include "admin_fixture.h"

#include "command.h"

#include <sstream>

namespace tallymed::test {

AdminRun AdminTest::admin(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    AdminRun run;
    run.exitCode = tallymed::admin::runAdmin(args, in, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

} // namespace tallymed::test
