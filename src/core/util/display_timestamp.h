#pragma once

#include "dates.h"

#include <string>

namespace tallymed {

// A local date-time for a person to read, as the cloud panel shows its check and merge times:
// "YYYY-MM-DD HH:MM:SS.mmm", with three more microsecond digits only when they are not zero. The
// stored form (formatTimestamp) differs only in the "T" between date and time.
std::string formatDisplayTimestamp(const DateTime& time);

} // namespace tallymed
