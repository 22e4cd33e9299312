/*
 * Gives the stored timestamp text with its "T" replaced by a space.
 */
#include "display_timestamp.h"

namespace tallymed {

std::string formatDisplayTimestamp(const DateTime& time) {
    std::string text = formatTimestamp(time);
    text[text.find('T')] = ' ';
    return text;
}

} // namespace tallymed
