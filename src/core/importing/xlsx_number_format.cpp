/*
 * Decides whether a number format shows a serial as a date, a time, both or neither. Built-in ids
 * are judged by fixed ranges. Custom codes are scanned in their first section for date and time
 * letters, with runs of one letter collapsed into one token. Each "m" is then judged by the tokens
 * beside it.
 */
#include "xlsx_number_format.h"

#include <cctype>
#include <vector>

namespace tallymed {

XlsxDateKind dateKindOfBuiltinFormat(int id) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58)) {
        return XlsxDateKind::date;
    }
    if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47)) {
        return XlsxDateKind::time;
    }
    if (id == 22) {
        return XlsxDateKind::dateTime;
    }
    return XlsxDateKind::none;
}

XlsxDateKind dateKindOfFormatCode(std::string_view code) {
    // Only the first section (positive numbers) decides.
    std::vector<char> tokens; // 'y', 'd', 'h', 'm' (month or minute), 's', 'a' (AM/PM)
    // Text inside double quotes is literal; the closing quote ends it and is skipped with it.
    bool inQuote = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (inQuote) {
            inQuote = c != '"';
            continue;
        }
        if (c == '"') {
            inQuote = true;
            continue;
        }
        // Skipping the following character keeps literals such as "\d" or padding such as "_)"
        // from counting as date letters.
        if (c == '\\' || c == '_' || c == '*') {
            ++i; // the next character is literal (or padding)
            continue;
        }
        // Later sections, for negative numbers, zero and text, are never looked at.
        if (c == ';') {
            break;
        }
        // An unclosed bracket ends the scan. A closed one adds a token only when all its letters
        // are the same h, m or s, as in [hh] or [mm], so [Red] or [$-409] add nothing.
        if (c == '[') {
            const auto close = code.find(']', i);
            if (close == std::string_view::npos) {
                break;
            }
            const std::string_view inner = code.substr(i + 1, close - i - 1);
            if (!inner.empty()) {
                const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(inner[0])));
                bool same = true;
                for (char x : inner) {
                    same = same && std::tolower(static_cast<unsigned char>(x)) == first;
                }
                if (same && (first == 'h' || first == 'm' || first == 's')) {
                    tokens.push_back(first);
                }
            }
            i = close;
            continue;
        }
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The marker adds one time token. i moves to the marker's last character so the loop's ++i
        // lands after it: "AM/PM" advances 4, "A/P" advances 2.
        if (lower == 'a' && (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm" ||
                             code.substr(i, 3) == "A/P" || code.substr(i, 3) == "a/p")) {
            tokens.push_back('a');
            i += (code[i + 1] == '/') ? 2 : 4;
            continue;
        }
        if (lower == 'y' || lower == 'd' || lower == 'h' || lower == 's' || lower == 'm') {
            // A repeated letter collapses into one token, so "hh:mm" gives h, m and "dd/mm/yyyy"
            // gives d, m, y.
            if (tokens.empty() || tokens.back() != lower) {
                tokens.push_back(lower);
            }
        }
    }
    bool hasDate = false;
    bool hasTime = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        switch (tokens[i]) {
        case 'y':
        case 'd':
            hasDate = true;
            break;
        case 'h':
        case 's':
        case 'a':
            hasTime = true;
            break;
        // "h:mm" and "mm:ss" make m a minute; "dd/mm/yyyy" makes it a month, since it sits between
        // d and y.
        case 'm': {
            const bool afterHour = i > 0 && tokens[i - 1] == 'h';
            const bool beforeSecond = i + 1 < tokens.size() && tokens[i + 1] == 's';
            if (afterHour || beforeSecond) {
                hasTime = true;
            } else {
                hasDate = true;
            }
            break;
        }
        default:
            break;
        }
    }
    // A format showing both kinds is a date-time. For example, "dd/mm/yyyy hh:mm" gives the tokens
    // d, m, y, h, m: the first m is a month and the second a minute.
    if (hasDate && hasTime) {
        return XlsxDateKind::dateTime;
    }
    if (hasDate) {
        return XlsxDateKind::date;
    }
    return hasTime ? XlsxDateKind::time : XlsxDateKind::none;
}

} // namespace tallymed
