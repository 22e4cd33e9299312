#pragma once

#include <iosfwd>
#include <string>

namespace tallymed::admin {

// The first line of `in` without its line break; nothing else is trimmed, since spaces count in
// a password or passphrase. When `in` is the terminal, `prompt` goes to standard error and the
// typing is not echoed.
std::string readSecretLine(std::istream& in, const char* prompt);

} // namespace tallymed::admin
