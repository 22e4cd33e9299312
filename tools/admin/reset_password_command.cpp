// tallymed-admin reset-password FILE USERNAME: the way back in for a pharmacy that lost its
// only administrator password. The password is read from standard input, never from the
// command line, where other users of the machine could see it.
#include "command.h"
#include "secret_input.h"

#include "cloud_marks.h"
#include "core/db/app_database.h"
#include "core/util/durable_file.h"

#include <filesystem>
#include <stdexcept>
#include <cstdio>
#include <iostream>
#include <ostream>


namespace tallymed::admin {
namespace {

int resetPassword(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    if (args.size() != 2) {
        throw UsageError{"reset-password takes FILE and USERNAME"};
    }
    const std::filesystem::path file = args[0];
    // Only a current Tallymed database is changed; anything else is refused untouched, before a
    // password is asked for.
    if (!std::filesystem::is_regular_file(file)) {
        throw std::runtime_error("No database file at " + pathToUtf8(file) + ".");
    }
    auto store = AppDatabase::forFile(file, AppDatabase::OpenMode::write);
    store->initialize();
    const std::string password = readSecretLine(in, "New password: ");
    if (password.empty()) {
        throw std::runtime_error("No password was given on standard input.");
    }
    const AppUser user = store->resetPassword(args[1], password);
    markChangedIfLinked(*store);
    out << "Password updated for " << user.username << ".\n";
    return 0;
}

const Registration registration{Command{"reset-password", "reset-password FILE USERNAME",
                                        "Reads a new password from standard input and stores it for the user "
                                        "(username compared without regard to case).",
                                        resetPassword}};

} // namespace
} // namespace tallymed::admin
