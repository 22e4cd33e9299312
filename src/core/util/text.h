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
// The form two names are compared in without regard to case: canonical composition (NFC) and
// full Unicode case folding, so "Émile", "ÉMILE" and "E\u0301mile" all match, as do "Ɔsei" and
// "ɔsei". Text that is not valid UTF-8 falls back to `toLower`.
std::string foldCase(std::string_view s);
// Canonical composition (NFC): "e" + combining acute becomes "é". Invalid UTF-8 comes back as is.
std::string normalizeNfc(std::string_view s);
// Number of code points (the length rules count characters, not bytes).
std::size_t codePointCount(std::string_view s);
// The first `n` code points.
std::string firstCodePoints(std::string_view s, std::size_t n);
// Appends the UTF-8 bytes of one code point (which the caller has checked is one).
void appendUtf8(std::string& out, char32_t codePoint);
// Splits at runs of white space, dropping empty parts.
std::vector<std::string> splitWhitespace(std::string_view s);

// The store takes no text longer than this into one field: far beyond any real name, address or
// reference, and short enough that every screen, receipt and export handles it.
constexpr std::size_t maxStoredTextLength = 1000;
// Throws StateError("{label} is too long (at most 1000 characters).") for a longer text.
void requireStorableText(std::string_view text, std::string_view label);
void requireStorableText(const std::string& text, std::string_view label);
void requireStorableText(const std::optional<std::string>& text, std::string_view label);

// The text trimmed; an empty result (or no text) becomes none.
std::optional<std::string> blankToNull(const std::optional<std::string>& text);
std::optional<std::string> blankToNull(std::string_view text);

} // namespace tallymed
