#pragma once

#include "../db/app_database.h"
#include "../util/clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallymed::demo {

// What `generatePharmacy` writes. The contents (names, codes, prices, dates, ids) depend only on
// these options, so the same seed and `asOf` give the same data set; only the password hash
// differs (its salt is random).
struct GeneratorOptions {
    int products = 200;
    int batchesPerProduct = 3;
    std::uint64_t seed = 1;
    // Required, at least 6 characters: the password of the administrator "admin".
    std::string adminPassword;
    int suppliers = 12;
    std::string pharmacyName = "Osu Community Pharmacy";
    // The moment the data set is "as of": receipts lie in the `historyMonths` before it and the
    // expiry dates are spread around its date. None: the store's clock.
    std::optional<TimePoint> asOf;
    int historyMonths = 12;
};

struct GeneratorResult {
    std::string pharmacyId;
    std::string adminId;
    int suppliers = 0;
    int products = 0;
    int batches = 0;
    // Batches whose expiry date lies before the `asOf` date, and those in the 90-day window.
    int expiredBatches = 0;
    int expiringSoonBatches = 0;
};

// Writes a complete, set-up pharmacy into an open store that has not been set up: the pharmacy,
// the administrator "admin", suppliers, products (generic and branded medicines with strength and
// form, retail items; categories, SKUs, EAN-13 barcodes) and `batchesPerProduct` receipts of each
// product over past months, some expired and some near expiry. Everything goes through the
// store's own operations inside one transaction: it all lands or nothing does. While it runs the
// store reads time from the generator's own clock (the store's clock is put back afterwards).
// Throws StateError when the store is already set up or the options are out of range.
GeneratorResult generatePharmacy(AppDatabase& db, const GeneratorOptions& options);

// The EAN-13 check digit of twelve digits, and whether a text is a valid EAN-13 code.
char ean13CheckDigit(std::string_view twelveDigits);
bool isValidEan13(std::string_view code);

} // namespace tallymed::demo
