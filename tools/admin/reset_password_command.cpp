// tallymed-admin reset-password FILE USERNAME: the way back in for a pharmacy that lost its
// only administrator password. The password is read from standard input, never from the
// command line, where other users of the machine could see it.
#include "command.h"

#include "core/db/app_database.h"

#include <filesystem>
#include <cstdio>
#include <iostream>
#include <ostream>

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

namespace tallymed::admin {
namespace {

std::string readPassword(std::istream& in) {
    std::string line;
#ifndef _WIN32
    const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs("New password: ", stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::getline(in, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
#else
    std::getline(in, line);
#endif
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

int resetPassword(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    if (args.size() != 2) {
        throw UsageError{"reset-password takes FILE and USERNAME"};
    }
    const std::filesystem::path file = args[0];
    // Only a current Tallymed database is changed; anything else is refused untouched, before a
    // password is asked for.
    auto store = AppDatabase::forFile(file, AppDatabase::OpenMode::write);
    store->initialize();
    const std::string password = readPassword(in);
    if (password.empty()) {
        throw std::runtime_error("No password was given on standard input.");
    }
    const AppUser user = store->resetPassword(args[1], password);
    out << "Password updated for " << user.username << ".\n";
    return 0;
}

const Registration registration{Command{"reset-password", "reset-password FILE USERNAME",
                                        "Reads a new password from standard input and stores it for the user "
                                        "(username compared without regard to case).",
                                        resetPassword}};

} // namespace
} // namespace tallymed::admin
