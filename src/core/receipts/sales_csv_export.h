#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tallymed {

// Writes every completed sale of `pharmacyId`, newest first, to `destination` in the text of
// `buildSalesCsv`, reading the store file `databaseFile` a page at a time on a read-only
// connection of its own: it runs on a worker thread while the register goes on selling, and
// memory follows a page, not the history.
//
// The text goes into a private file beside `destination`, flushed and renamed over it only when
// complete, so a cancelled or failed export leaves no partial file under the chosen name and an
// earlier file there as it was. `progress(written, total)` is called after each page (total: the
// completed sales when the export began); when it returns false the export stops and this
// returns false. Throws StateError "Could not save {file name}: {reason}." when the file cannot
// be written, and the store's errors when the database cannot be read.
bool exportSalesCsv(const std::filesystem::path& databaseFile, const std::string& pharmacyId,
                    const std::filesystem::path& destination,
                    const std::function<bool(std::int64_t written, std::int64_t total)>& progress);

} // namespace tallymed
