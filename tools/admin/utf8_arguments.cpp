/*
 * Converts the command's arguments to UTF-8. On Windows they are read again from the wide command
 * line and converted one UTF-16 unit at a time, falling back to `argv` if that read fails;
 * elsewhere `argv` is copied as it is.
 */
#include "utf8_arguments.h"

#include "core/util/text.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
#endif

namespace tallymed::admin {

std::string utf8FromUtf16(std::u16string_view text) {
    constexpr char32_t replacement = 0xFFFD;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A high surrogate counts only when a low one follows it. For example, D83D DE00 gives
        // high 0x3D and low 0x200, so the code point is 0x10000 + 0xF600 = 0x1F600. A high
        // surrogate without its pair becomes U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                const char32_t high = unit - 0xD800;
                const char32_t low = text[i + 1] - 0xDC00;
                appendUtf8(out, 0x10000 + ((high << 10) | low));
                ++i;
            } else {
                appendUtf8(out, replacement);
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            appendUtf8(out, replacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    // Element 0 is the program name and is skipped. A null result falls through to the `argv` copy
    // below.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> arguments;
        for (int i = 1; i < count; ++i) {
            // wchar_t is UTF-16 on Windows.
            arguments.push_back(utf8FromUtf16(reinterpret_cast<const char16_t*>(wide[i])));
        }
        LocalFree(wide);
        return arguments;
    }
#endif
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

} // namespace tallymed::admin
