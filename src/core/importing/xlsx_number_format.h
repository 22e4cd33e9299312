#pragma once

#include <string_view>

namespace tallymed {

// What a number format makes of a serial number: nothing, a calendar date, a date with a time
// or a time of day.
enum class XlsxDateKind { none, date, dateTime, time };

// The kind of a built-in format id (0-163) that has no format code in the file.
XlsxDateKind dateKindOfBuiltinFormat(int id);
// The kind of a format code such as "dd/mm/yyyy", "[$-409]h:mm AM/PM" or "#,##0.00": date and
// time letters count only outside quotes, escapes and brackets (colours, locales), except the
// elapsed-time brackets [h], [m] and [s]; "m" is minutes next to an hour or a second, else a month.
XlsxDateKind dateKindOfFormatCode(std::string_view code);

} // namespace tallymed
