#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallymed::admin {

// The command's arguments (without the program name) as UTF-8. Windows hands `main` its arguments
// in the ANSI code page, where a folder such as C:\Users\José\ may not be spelled at all; there
// they are read again from the wide command line. Elsewhere they already are UTF-8.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, so a damaged name is still shown and
// refused by the file system instead of being cut short.
std::string utf8FromUtf16(std::u16string_view text);

} // namespace tallymed::admin
