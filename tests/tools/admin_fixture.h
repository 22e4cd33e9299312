#pragma once

#include "fixtures/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallymed::test {

struct AdminRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The tool's subcommands run in-process through the same dispatcher as tallymed-admin's main(),
// with standard input, output and error as strings. `dir` is a scratch folder for the test's files.
class AdminTest : public ::testing::Test {
public:
    static AdminRun admin(const std::vector<std::string>& args, const std::string& input = {});

protected:
    TempDir dir;
};

} // namespace tallymed::test
