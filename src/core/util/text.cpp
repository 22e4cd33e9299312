/*
 * Unicode text helpers built on one walker, forEachCodePoint, which hands each decoded code point
 * and its own bytes to a callback. Each invalid byte comes through as code point -1 with a length
 * of one byte, so every helper passes bad input through instead of dropping it. trim, toLower and
 * isBlank first try a pass over single ASCII bytes and decode only when that cannot decide.
 * foldCase and normalizeNfc go through utf8proc_map and fall back when it rejects the input.
 * requireStorableText counts code points only when the byte length already exceeds the limit.
 */
#include "text.h"

#include "errors.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

namespace tallymed {

namespace {

// The byte lengths passed to `f` always add up to s.size(). For example "é" (C3 A9) gives one call
// with 0xE9 and two bytes, while a lone 0xFF gives one call with -1 and one byte.
template <typename F> void forEachCodePoint(std::string_view s, F&& f) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            // An invalid byte stands for itself; never lose input.
            cp = -1;
            n = 1;
        }
        f(cp, std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
        p += n;
        left -= n;
    }
}

// The ASCII spaces, NEL, no-break space and BOM are settled without a lookup. An invalid byte (-1)
// counts as text, so trim and splitWhitespace keep it. Other code points are spaces when their
// category is Zs, Zl or Zp, as U+2003 is.
bool isSpace(utf8proc_int32_t cp) {
    if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0xFEFF) {
        return true;
    }
    if (cp < 0) {
        return false;
    }
    const auto cat = utf8proc_category(cp);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// An ASCII byte is always a code point of its own, so the ends of a text can be judged from
// single bytes before any decoding.
bool isAsciiSpace(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
// Any byte of 0x80 or more returns false, so a multi-byte character at either end sends trim to
// the decoding path.
bool isAsciiNonSpace(unsigned char c) {
    return c < 0x80 && !isAsciiSpace(c);
}

// utf8proc_encode_char reports how many of the four bytes it filled, from 1 to 4.
void append(std::string& out, utf8proc_int32_t cp) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

} // namespace

// The fast path copies the text unchanged when both ends are visible ASCII. Otherwise `begin` is
// the first non-space byte offset and `end` one past the last. For "  ab" followed by C2 A0,
// begin=2 and end=4, which gives "ab".
std::string trim(std::string_view s) {
    if (!s.empty() && isAsciiNonSpace(static_cast<unsigned char>(s.front())) &&
        isAsciiNonSpace(static_cast<unsigned char>(s.back()))) {
        return std::string(s);
    }
    size_t begin = std::string_view::npos;
    size_t end = 0;
    size_t offset = 0;
    forEachCodePoint(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
        if (!isSpace(cp)) {
            if (begin == std::string_view::npos) {
                begin = offset;
            }
            end = offset + bytes.size();
        }
        offset += bytes.size();
    });
    // A text that is empty or all white space never sets `begin`, and comes back empty.
    if (begin == std::string_view::npos) {
        return {};
    }
    return std::string(s.substr(begin, end - begin));
}

std::string toLower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // When every byte is ASCII, only A–Z change. Otherwise each code point goes through
    // utf8proc_tolower and invalid bytes are copied as they are.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : s) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    }
    forEachCodePoint(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
        if (cp < 0) {
            out.append(bytes);
        } else {
            append(out, utf8proc_tolower(cp));
        }
    });
    return out;
}

namespace {

// utf8proc_map returns a negative error code for input it cannot map, such as invalid UTF-8. On
// success its malloc'ed buffer is copied into the string and then freed.
std::optional<std::string> mapUtf8(std::string_view s, int options) {
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                     &mapped, static_cast<utf8proc_option_t>(options));
    if (n < 0) {
        return std::nullopt;
    }
    std::string out(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
    std::free(mapped);
    return out;
}

} // namespace

std::string foldCase(std::string_view s) {
    return mapUtf8(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD).value_or(toLower(s));
}

std::string normalizeNfc(std::string_view s) {
    return mapUtf8(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE).value_or(std::string(s));
}

std::string toUpper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // There is no ASCII shortcut here: every valid code point is mapped through utf8proc_toupper.
    forEachCodePoint(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
        if (cp < 0) {
            out.append(bytes);
        } else {
            append(out, utf8proc_toupper(cp));
        }
    });
    return out;
}

// This returns false at the first visible ASCII byte. An empty text or pure ASCII white space is
// blank. Any byte of 0x80 or more leaves the decision to trim, so a lone no-break space is blank
// too.
bool isBlank(std::string_view s) {
    bool ascii = true;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (isAsciiNonSpace(u)) {
            return false;
        }
        ascii = ascii && u < 0x80;
    }
    return ascii || trim(s).empty();
}

// The branches split at 0x80, 0x800 and 0x10000. For U+00E9 that gives 0xC0|0x03 = 0xC3, then
// 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Each invalid byte counts as one code point.
std::size_t codePointCount(std::string_view s) {
    std::size_t n = 0;
    forEachCodePoint(s, [&](utf8proc_int32_t, std::string_view) { ++n; });
    return n;
}

std::string firstCodePoints(std::string_view s, std::size_t n) {
    std::string out;
    std::size_t count = 0;
    // The walk still runs to the end of the text, but only the first `n` pieces are appended. With
    // n = 0 the result is empty.
    forEachCodePoint(s, [&](utf8proc_int32_t, std::string_view bytes) {
        if (count++ < n) {
            out.append(bytes);
        }
    });
    return out;
}

std::vector<std::string> splitWhitespace(std::string_view s) {
    std::vector<std::string> parts;
    std::string current;
    // Invalid bytes are not white space, so they stay inside the parts.
    forEachCodePoint(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
        if (isSpace(cp)) {
            if (!current.empty()) {
                parts.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.append(bytes);
        }
    });
    if (!current.empty()) {
        parts.push_back(std::move(current));
    }
    return parts;
}

// The text that comes back is the trimmed one, not the original.
std::optional<std::string> blankToNull(std::string_view text) {
    std::string t = trim(text);
    if (t.empty()) {
        return std::nullopt;
    }
    return t;
}

std::optional<std::string> blankToNull(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return blankToNull(std::string_view(*text));
}

void requireStorableText(std::string_view text, std::string_view label) {
    // Bytes bound code points from above: only a long text needs counting.
    if (text.size() > maxStoredTextLength && codePointCount(text) > maxStoredTextLength) {
        throw StateError(std::string(label) + " is too long (at most " + std::to_string(maxStoredTextLength) +
                         " characters).");
    }
}

void requireStorableText(const std::string& text, std::string_view label) {
    requireStorableText(std::string_view(text), label);
}

void requireStorableText(const std::optional<std::string>& text, std::string_view label) {
    if (text) {
        requireStorableText(std::string_view(*text), label);
    }
}

} // namespace tallymed
