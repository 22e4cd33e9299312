#pragma once

#include <optional>
#include <string>

namespace tallymed {

// The receipt prefix for a pharmacy name: the override's letters and digits upper-cased, or
// else the initials of the name's words; "TMD" when nothing remains; at most 8 characters.
// Declared here as well as beside the store so the setup screen can suggest a prefix while the
// name is typed without reaching for a store header.
std::string receiptPrefixForName(const std::string& name, const std::optional<std::string>& override);

} // namespace tallymed
