#pragma once

#include <cstddef>

namespace tallymed {

// Every account, the first administrator included, needs a password of at least this many
// characters (code points, counted untrimmed: blanks are characters too). The store enforces it;
// the forms check it first so the message shows beside the field.
inline constexpr std::size_t minimumPasswordLength = 6;
inline constexpr const char* passwordTooShortMessage = "Enter a password with at least 6 characters.";

} // namespace tallymed
