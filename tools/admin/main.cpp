// tallymed-admin: a headless command line over the same core as the program, for the
// pharmacy's IT person and for scripted checks.
#include "command.h"
#include "utf8_arguments.h"

#include <iostream>

int main(int argc, char** argv) {
    return tallymed::admin::runAdmin(tallymed::admin::utf8Arguments(argc, argv), std::cin, std::cout, std::cerr);
}
