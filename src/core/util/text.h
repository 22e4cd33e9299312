#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallymed {

// Unicode-aware text helpers over UTF-8 (utf8proc): trimming uses Unicode white space, case
// mapping is per code point so "Paracétamol" lower-cases correctly.
std::string trim(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool isBlank(std::string_view s);
// Number of code points (the length rules count characters, not bytes).
std::size_t codePointCount(std::string_view s);
// The first `n` code points.
std::string firstCodePoints(std::string_view s, std::size_t n);
// Splits at runs of white space, dropping empty parts.
std::vector<std::string> splitWhitespace(std::string_view s);

// The text trimmed; an empty result (or no text) becomes none.
std::optional<std::string> blankToNull(const std::optional<std::string>& text);
std::optional<std::string> blankToNull(std::string_view text);

} // namespace tallymed
