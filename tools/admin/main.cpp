// tallymed-admin: a headless command line over the same core as the program, for the
// pharmacy's IT person and for scripted checks.
#include "command.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace tallymed::admin {

std::vector<Command>& commands() {
    static std::vector<Command> list;
    return list;
}

bool takeOption(std::vector<std::string>& args, const std::string& name, std::string& value) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) {
                throw UsageError{name + " needs a value"};
            }
            value = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + 2));
            return true;
        }
    }
    return false;
}

bool takeFlag(std::vector<std::string>& args, const std::string& name) {
    const auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end()) {
        return false;
    }
    args.erase(it);
    return true;
}

} // namespace tallymed::admin

namespace {

void printHelp(std::ostream& out) {
    out << "Usage: tallymed-admin COMMAND [ARGS]\n\n"
           "Works on a Tallymed database file (tallymed.sqlite) without the program.\n\nCommands:\n";
    auto sorted = tallymed::admin::commands();
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& c : sorted) {
        out << "  " << c.usage << "\n      " << c.summary << "\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace tallymed::admin;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printHelp(std::cout);
        return args.empty() ? 2 : 0;
    }
    const std::string name = args[0];
    args.erase(args.begin());
    const auto& list = commands();
    const auto it = std::find_if(list.begin(), list.end(), [&](const Command& c) { return c.name == name; });
    if (it == list.end()) {
        std::cerr << "Unknown command: " << name << "\n\n";
        printHelp(std::cerr);
        return 2;
    }
    try {
        return it->run(args, std::cin, std::cout);
    } catch (const UsageError& e) {
        std::cerr << e.message << "\nUsage: tallymed-admin " << it->usage << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
