#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace tallymed::admin {

// One subcommand of tallymed-admin. `run` gets the arguments after the subcommand's name and
// returns the exit code; it throws for failures, whose message main() prints to stderr.
struct Command {
    std::string name;
    std::string usage;   // e.g. "check FILE"
    std::string summary; // one line for --help
    std::function<int(const std::vector<std::string>& args, std::istream& in, std::ostream& out)> run;
};

// Each subcommand file registers itself with a static Registration.
std::vector<Command>& commands();
struct Registration {
    explicit Registration(Command c) { commands().push_back(std::move(c)); }
};

// Thrown for wrong arguments: main() prints the message and the command's usage, exit 2.
struct UsageError {
    std::string message;
};

// "--name VALUE" out of args (removed from them); none when absent.
bool takeOption(std::vector<std::string>& args, const std::string& name, std::string& value);
bool takeFlag(std::vector<std::string>& args, const std::string& name);

// The whole command line after the program's name: runs the named subcommand with `in` and `out`,
// writes help and failure messages to `err` (help to `out` when asked for), and returns the exit
// code: 0 done, 1 failed, 2 wrong arguments or unknown command.
int runAdmin(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace tallymed::admin
