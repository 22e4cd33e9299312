// The dispatcher behind tallymed-admin's main(): it picks the subcommand and turns its failures into
// messages and exit codes. Tests call it in-process with string streams.
#include "command.h"

#include <algorithm>
#include <exception>
#include <ostream>

namespace tallymed::admin {

// A function-local static is built on first use, so it already exists when another file's static
// Registration pushes into it, whatever order the files' static objects are initialized in.
std::vector<Command>& commands() {
    static std::vector<Command> list;
    return list;
}

// Only the first exact match is taken; a repeated option stays in args for the command's own count
// check. Example: {"db", "--out", "x.csv"} with "--out" sets value to "x.csv" and leaves {"db"}.
// If the name is the last argument, this throws UsageError instead.
bool takeOption(std::vector<std::string>& args, const std::string& name, std::string& value) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) {
                throw UsageError{name + " needs a value"};
            }
            value = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i + 2));
            return true;
        }
    }
    return false;
}

// Only the first occurrence is removed; a second copy of the flag stays among the arguments.
bool takeFlag(std::vector<std::string>& args, const std::string& name) {
    const auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end()) {
        return false;
    }
    args.erase(it);
    return true;
}

namespace {

void printHelp(std::ostream& out) {
    out << "Usage: tallymed-admin COMMAND [ARGS]\n\n"
           "Works on a Tallymed database file (tallymed.sqlite) without the program.\n\nCommands:\n";
    // A copy is sorted, so the order in which files registered stays as it is in commands().
    auto sorted = commands();
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& c : sorted) {
        out << "  " << c.usage << "\n      " << c.summary << "\n";
    }
}

} // namespace

int runAdmin(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
    // Only args[0] is checked for help, so "--help" written after a command name reaches that
    // command as an argument.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printHelp(out);
        // No arguments at all is a usage mistake and exits 2, while asking for help exits 0.
        return args.empty() ? 2 : 0;
    }
    const std::string name = args[0];
    // The command's run sees only the arguments after its own name.
    args.erase(args.begin());
    const auto& list = commands();
    const auto it = std::find_if(list.begin(), list.end(), [&](const Command& c) { return c.name == name; });
    if (it == list.end()) {
        err << "Unknown command: " << name << "\n\n";
        printHelp(err);
        return 2;
    }
    // UsageError is a plain struct, not a std::exception, so it needs its own catch. Anything
    // thrown that is neither type leaves runAdmin.
    try {
        return it->run(args, in, out);
    } catch (const UsageError& e) {
        err << e.message << "\nUsage: tallymed-admin " << it->usage << "\n";
        return 2;
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return 1;
    }
}

} // namespace tallymed::admin
