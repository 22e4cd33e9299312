// tallymed-admin stock FILE [--expired] [--json]: the batches with units left, as the expired view
// and the count sheet list them: product, batch, expiry, units left and their value at cost.
#include "command.h"

#include "core/db/adjustments_store.h"
#include "core/db/app_database.h"
#include "core/util/errors.h"
#include "core/util/money.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <ostream>

namespace tallymed::admin {

namespace {

// Sums of binary fractions drift ("149.73000000000002"); a reader of the JSON gets the amount to
// the pesewa, as the text and the screens show it.
double toPesewa(double amount) {
    return std::round(amount * 100.0) / 100.0;
}

void printJson(const std::vector<BatchOnHand>& batches, std::ostream& out) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    double total = 0;
    std::int64_t units = 0;
    for (const BatchOnHand& b : batches) {
        nlohmann::ordered_json entry;
        entry["batchId"] = b.batchId;
        entry["productId"] = b.productId;
        entry["product"] = b.productName;
        entry["batchNumber"] = b.batchNumber ? nlohmann::ordered_json(*b.batchNumber) : nlohmann::ordered_json();
        entry["expiryDate"] =
            b.expiryDate ? nlohmann::ordered_json(formatIsoDate(*b.expiryDate)) : nlohmann::ordered_json();
        entry["unitsLeft"] = b.unitsLeft;
        entry["costPrice"] = b.costPrice ? nlohmann::ordered_json(*b.costPrice) : nlohmann::ordered_json();
        entry["valueAtCost"] = toPesewa(b.valueAtCost);
        list.push_back(std::move(entry));
        total += b.valueAtCost;
        units += b.unitsLeft;
    }
    nlohmann::ordered_json result;
    result["batches"] = std::move(list);
    result["totalUnits"] = units;
    result["totalValueAtCost"] = toPesewa(total);
    out << result.dump(2) << "\n";
}

void printText(const std::vector<BatchOnHand>& batches, bool expiredOnly, std::ostream& out) {
    double total = 0;
    std::int64_t units = 0;
    for (const BatchOnHand& b : batches) {
        out << b.productName << "  batch " << b.batchNumber.value_or("-") << "  expires "
            << (b.expiryDate ? formatIsoDate(*b.expiryDate) : std::string("never")) << "  " << b.unitsLeft
            << " units  " << formatMoney(b.valueAtCost) << "\n";
        total += b.valueAtCost;
        units += b.unitsLeft;
    }
    out << batches.size() << (batches.size() == 1 ? " batch" : " batches") << (expiredOnly ? " past expiry" : "")
        << ", " << units << " units, " << formatMoney(total) << " at cost\n";
}

int runStock(std::vector<std::string> args, std::istream&, std::ostream& out) {
    const bool expiredOnly = takeFlag(args, "--expired");
    const bool json = takeFlag(args, "--json");
    if (args.size() != 1) {
        throw UsageError{"expected exactly one FILE"};
    }
    const std::filesystem::path file = args[0];
    // Read-only: a file that is not a current Tallymed database is refused, never created or migrated.
    const auto db = AppDatabase::forFile(std::filesystem::absolute(file), AppDatabase::OpenMode::read);
    db->initialize();
    const auto pharmacy = db->loadPharmacy();
    if (!pharmacy) {
        throw StateError("No pharmacy is set up in this database.");
    }
    AdjustmentsStore& stock = db->adjustments();
    const auto batches = expiredOnly ? stock.listExpiredBatches(pharmacy->id) : stock.listBatchesOnHand(pharmacy->id);
    if (json) {
        printJson(batches, out);
    } else {
        printText(batches, expiredOnly, out);
    }
    return 0;
}

const Registration registration{
    Command{"stock", "stock FILE [--expired] [--json]",
            "Lists the batches with units left (only those past expiry with --expired): product, batch, expiry, "
            "units and value at cost.",
            [](const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
                return runStock(args, in, out);
            }}};

} // namespace

} // namespace tallymed::admin
