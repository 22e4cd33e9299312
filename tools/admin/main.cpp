// tallymed-admin: a headless command line over the same core as the program, for the
// pharmacy's IT person and for scripted checks.
#include "command.h"

#include <iostream>

int main(int argc, char** argv) {
    return tallymed::admin::runAdmin(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
}
