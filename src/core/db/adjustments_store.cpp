/*
 * Records stock adjustments, expired write-offs and stock counts against batches, and builds the
 * count sheet, the expired list and the stock reports from the adjustments_sql statements. Every
 * write goes through loadBatch, which reads one live batch of the pharmacy with its product, and
 * writeAdjustment, which sets the batch's units left, inserts an adjustment movement carrying the
 * reason key, and adds an audit event. The public write methods run these steps inside
 * transaction. The reports start from today's units and undo later movements to reach an earlier
 * day.
 */
#include "adjustments_store.h"

#include "../models/row_reader.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/money.h"
#include "../util/text.h"
#include "adjustments_sql.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace tallymed {

namespace {

// The order here is the order of AdjustmentReason::all() and of the rows in the reason report.
const std::vector<std::pair<std::string, std::string>>& reasonTable() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {AdjustmentReason::damaged, "Damaged"},
        {AdjustmentReason::expired, "Expired"},
        {AdjustmentReason::lostOrStolen, "Lost or stolen"},
        {AdjustmentReason::countCorrection, "Count correction"},
        {AdjustmentReason::receivingError, "Receiving error"},
        {AdjustmentReason::returnedToSupplier, "Returned to supplier"},
    };
    return table;
}

// The columns of the batches-on-hand statements.
enum OnHandColumn { ohBatchId, ohProductId, ohProductName, ohCategory, ohBatchNumber, ohExpiry, ohUnits, ohCost };

// Stored timestamps compare as text, so a day ends at the text of the next local midnight.
std::string endOfDay(const DateTime& day) {
    // Adding 86400 seconds to the local midnight of the day's date gives the next midnight, which
    // queries use as an exclusive upper bound.
    return formatTimestamp(fromLocal(day.dateOnly()) + std::chrono::seconds{86400});
}

std::string startOfDay(const DateTime& day) {
    return formatTimestamp(fromLocal(day.dateOnly()));
}

// Example: 5 gives "+5", -3 gives "-3", and 0 gives "0".
std::string signedUnits(std::int64_t units) {
    return (units > 0 ? "+" : "") + std::to_string(units);
}

// "%text%" for LIKE with its wildcards taken literally.
std::string likePattern(const std::string& text) {
    // Example: "5%_a" becomes "%5\%\_a%", which the statements match with ESCAPE '\'.
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "%";
}

} // namespace

// Built once from reasonTable, keeping its order.
const std::vector<std::string>& AdjustmentReason::all() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& [key, label] : reasonTable()) {
            k.push_back(key);
        }
        return k;
    }();
    return keys;
}

// Unknown keys give none; adjustStock relies on this to reject reasons outside the table.
std::optional<std::string> AdjustmentReason::label(std::string_view key) {
    for (const auto& [k, label] : reasonTable()) {
        if (k == key) {
            return label;
        }
    }
    return std::nullopt;
}

// A batch as read for a write. Expiry stays as stored text so it can be compared directly with an
// ISO date string.
struct AdjustmentsStore::Batch {
    std::string id;
    std::string productId;
    std::string productName;
    std::optional<std::string> batchNumber;
    std::optional<std::string> expiryDate; // as stored, "YYYY-MM-DD"
    std::optional<double> costPrice;
    std::int64_t unitsLeft = 0;

    // Used in audit texts, for example "Aspirin batch B12".
    std::string describe() const { return productName + (batchNumber ? " batch " + *batchNumber : ""); }
};

// The statement filters by pharmacy and skips deleted batches, so a batch of another pharmacy or a
// deleted one is reported as not found.
AdjustmentsStore::Batch AdjustmentsStore::loadBatch(const std::string& batchId, const std::string& pharmacyId) {
    const auto rows = query(adjustments_sql::batchForUpdate, {batchId, pharmacyId});
    if (rows.empty()) {
        throw StateError("Batch not found.");
    }
    const Row& row = rows.front();
    Batch batch;
    batch.id = read::requiredText(row, "id");
    batch.productId = read::requiredText(row, "product_id");
    batch.productName = read::requiredText(row, "product_name");
    batch.batchNumber = read::optionalText(row, "batch_number");
    batch.expiryDate = read::optionalText(row, "expiry_date");
    batch.costPrice = read::optionalReal(row, "cost_price");
    batch.unitsLeft = read::integer(row, "quantity_remaining");
    return batch;
}

std::string AdjustmentsStore::writeAdjustment(const std::string& userId, const Batch& batch, std::int64_t change,
                                              const std::string& reason, const std::optional<std::string>& note,
                                              TimePoint t, int sequence, const std::string& pharmacyId) {
    // The change may be negative. Going below zero throws before this call writes anything.
    const std::int64_t unitsLeft = batch.unitsLeft + change;
    if (unitsLeft < 0) {
        throw StateError("Stock cannot go below zero.");
    }
    const std::string ts = formatTimestamp(t);
    // Several adjustments of one operation share its time; their ids step a microsecond apart, and
    // past any id a write of the same instant (a sale's movements) already took.
    TimePoint idTime = t + std::chrono::microseconds{sequence + 1};
    // Example: sequence 2 first tries t + 3 µs, and each id already taken pushes the time 1 ms
    // further.
    while (count("stock_movements", "id = ?", {makeId(idTime)}) > 0) {
        idTime += std::chrono::microseconds{1000};
    }
    const std::string movementId = makeId(idTime);
    // A blank note is stored as NULL.
    const auto trimmedNote = blankToNull(note);
    execute(adjustments_sql::setUnitsLeft, {unitsLeft, ts, batch.id, pharmacyId});
    // The reason key is written as reference_id, which is what the reason report groups by.
    execute(adjustments_sql::insertAdjustmentMovement,
            {movementId, pharmacyId, batch.productId, batch.id, change, reason,
             trimmedNote ? SqlValue{*trimmedNote} : SqlValue{}, userId, ts});
    // The audit text uses the reason's label, falling back to the raw key.
    insertAuditEvent(userId,
                     "Adjusted " + batch.describe() + " by " + signedUnits(change) + " units (" +
                         AdjustmentReason::label(reason).value_or(reason) + ")",
                     "inventory.adjust", t, pharmacyId);
    return movementId;
}

std::string AdjustmentsStore::adjustStock(const std::string& userId, const StockAdjustmentInput& input,
                                          const std::string& pharmacyId) {
    database();
    // All validation happens before the transaction, so invalid input opens none.
    if (!AdjustmentReason::label(input.reason)) {
        throw StateError("Choose a reason for the adjustment.");
    }
    if (input.quantityChange == 0) {
        throw StateError("Enter a quantity other than 0.");
    }
    requireStorableText(input.note, "Note");
    // Taken once, so the batch update, movement and audit event share one time.
    const TimePoint t = now();
    std::string movementId;
    // Reading and writing in one transaction means the units left that were read are the ones that
    // get updated.
    transaction([&] {
        const Batch batch = loadBatch(input.batchId, pharmacyId);
        movementId = writeAdjustment(userId, batch, input.quantityChange, input.reason, input.note, t, 0, pharmacyId);
    });
    return movementId;
}

void AdjustmentsStore::correctBatch(const std::string& userId, const BatchCorrectionInput& input,
                                    const std::string& pharmacyId) {
    database();
    // NaN, infinities and negatives are rejected; leaving the cost out keeps the stored cost.
    if (input.costPrice && (!std::isfinite(*input.costPrice) || *input.costPrice < 0)) {
        throw StateError("Cost price must be 0 or more.");
    }
    const TimePoint t = now();
    transaction([&] {
        const Batch batch = loadBatch(input.batchId, pharmacyId);
        std::optional<std::string> expiry = batch.expiryDate;
        // clearExpiry takes precedence over a new expiry date given alongside it.
        if (input.clearExpiry) {
            expiry.reset();
        } else if (input.expiryDate) {
            expiry = formatIsoDate(*input.expiryDate);
        }
        // Without a new cost the stored one is kept, so a cost can be changed but never cleared
        // here. This also means costChanged implies cost is set, which the audit text relies on.
        const std::optional<double> cost = input.costPrice ? input.costPrice : batch.costPrice;
        const bool expiryChanged = expiry != batch.expiryDate;
        const bool costChanged = cost != batch.costPrice;
        // A correction that matches the stored values throws, so it writes no update and no audit
        // event.
        if (!expiryChanged && !costChanged) {
            throw StateError("Nothing to correct.");
        }
        const std::string ts = formatTimestamp(t);
        execute(adjustments_sql::correctBatch, {expiry ? SqlValue{*expiry} : SqlValue{},
                                                cost ? SqlValue{*cost} : SqlValue{}, ts, batch.id, pharmacyId});
        std::string details = "Corrected receipt of " + batch.describe() + ":";
        if (expiryChanged) {
            details += " expiry " + batch.expiryDate.value_or("none") + " to " + expiry.value_or("none");
        }
        if (costChanged) {
            details += std::string(expiryChanged ? ";" : "") + " cost " +
                       (batch.costPrice ? formatAmount(*batch.costPrice) : "none") + " to " + formatAmount(*cost);
        }
        insertAuditEvent(userId, details, "inventory.correct_receipt", t, pharmacyId);
    });
}

// Columns are read by position, in the order OnHandColumn gives. valueAtCost treats a missing cost
// as 0; for example 12 units at 2.5 give 30.
std::vector<BatchOnHand> AdjustmentsStore::onHand(const std::string& sql, const std::vector<SqlValue>& args) {
    std::vector<BatchOnHand> batches;
    Cursor q = select(sql, args);
    while (q.next()) {
        BatchOnHand b;
        b.batchId = std::string(read::text(q.at(ohBatchId), "id"));
        b.productId = std::string(read::text(q.at(ohProductId), "product_id"));
        b.productName = std::string(read::text(q.at(ohProductName), "name"));
        b.category = read::optionalText(q.at(ohCategory), "category");
        b.batchNumber = read::optionalText(q.at(ohBatchNumber), "batch_number");
        // Expiry is parsed into a timestamp here, while Batch keeps it as stored text.
        b.expiryDate = read::optionalTimestamp(q.at(ohExpiry), "expiry_date");
        b.unitsLeft = read::integer(q.at(ohUnits), "quantity_remaining");
        b.costPrice = read::optionalReal(q.at(ohCost), "cost_price");
        b.valueAtCost = static_cast<double>(b.unitsLeft) * b.costPrice.value_or(0.0);
        batches.push_back(std::move(b));
    }
    return batches;
}

std::vector<BatchOnHand> AdjustmentsStore::listExpiredBatches(const std::string& pharmacyId) {
    // Today's local date is the bound, so a batch that expires today is not yet listed.
    return onHand(adjustments_sql::expiredBatches, {pharmacyId, formatIsoDate(toLocal(now()))});
}

std::vector<BatchOnHand> AdjustmentsStore::listBatchesOnHand(const std::string& pharmacyId) {
    return onHand(adjustments_sql::batchesOnHand, {pharmacyId});
}

// Applies the same rule as the expired statement to batches already loaded: units left, an expiry,
// and that expiry strictly before today. If todayIso does not parse, nothing is returned.
std::vector<BatchOnHand> AdjustmentsStore::expiredFrom(const std::vector<BatchOnHand>& batches,
                                                       const std::string& todayIso) {
    const auto today = parseTimestamp(todayIso);
    std::vector<BatchOnHand> expired;
    for (const BatchOnHand& b : batches) {
        if (b.unitsLeft > 0 && b.expiryDate && today && *b.expiryDate < *today) {
            expired.push_back(b);
        }
    }
    // The same order as the statement: expiry, product name as NOCASE compares it, id.
    const auto folded = [](const std::string& s) {
        // Folds only ASCII letters, as SQLite's NOCASE does, so both orderings agree.
        std::string f = s;
        for (char& c : f) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return f;
    };
    // Only batches with an expiry get this far, so the dereferences are valid.
    std::stable_sort(expired.begin(), expired.end(), [&](const BatchOnHand& a, const BatchOnHand& b) {
        if (*a.expiryDate != *b.expiryDate) {
            return *a.expiryDate < *b.expiryDate;
        }
        if (const int c = folded(a.productName).compare(folded(b.productName)); c != 0) {
            return c < 0;
        }
        return a.batchId < b.batchId;
    });
    return expired;
}

// Repeated ids are skipped. A batch that is not yet expired throws out of the transaction, and
// batches with no units left are skipped without counting. Returns how many batches were written
// off.
std::int64_t AdjustmentsStore::writeOffExpired(const std::string& userId, const std::vector<std::string>& batchIds,
                                               const std::string& pharmacyId) {
    database();
    const TimePoint t = now();
    const std::string today = formatIsoDate(toLocal(t));
    std::int64_t written = 0;
    transaction([&] {
        std::set<std::string> seen;
        int sequence = 0;
        for (const std::string& id : batchIds) {
            if (!seen.insert(id).second) {
                continue;
            }
            const Batch batch = loadBatch(id, pharmacyId);
            // ISO dates compare as text in date order. A batch expiring today counts as not
            // expired.
            if (!batch.expiryDate || *batch.expiryDate >= today) {
                throw StateError("Only expired batches can be written off.");
            }
            if (batch.unitsLeft == 0) {
                continue;
            }
            // The sequence advances only for batches actually written, keeping their movement ids
            // distinct.
            writeAdjustment(userId, batch, -batch.unitsLeft, AdjustmentReason::expired, std::nullopt, t, sequence++,
                            pharmacyId);
            ++written;
        }
    });
    return written;
}

// Filters are appended in a fixed order and each pushes its arguments in that same order, so the
// placeholders and values stay aligned.
std::vector<BatchOnHand> AdjustmentsStore::countSheet(const std::string& pharmacyId, const CountSelection& selection) {
    std::string sql = adjustments_sql::countSheetHead;
    std::vector<SqlValue> args{pharmacyId};
    // Blank selections count as absent.
    if (const auto category = blankToNull(selection.category)) {
        sql += adjustments_sql::countSheetByCategory;
        args.emplace_back(*category);
    }
    if (const auto supplier = blankToNull(selection.supplierId)) {
        sql += adjustments_sql::countSheetBySupplier;
        args.emplace_back(*supplier);
    }
    if (const auto search = blankToNull(selection.search)) {
        sql += adjustments_sql::countSheetBySearch;
        const std::string pattern = likePattern(*search);
        // One pattern each for name, generic name, SKU and barcode.
        for (int i = 0; i < 4; ++i) {
            args.emplace_back(pattern);
        }
    }
    sql += adjustments_sql::countSheetOrder;
    return onHand(sql, args);
}

// Checks every line and returns only those whose count differs. A negative count or a repeated
// batch throws.
std::vector<CountDifference> AdjustmentsStore::countDifferences(const std::string& pharmacyId,
                                                                const std::vector<CountLine>& lines) {
    database();
    std::vector<CountDifference> differences;
    std::set<std::string> seen;
    for (const CountLine& line : lines) {
        if (line.countedUnits < 0) {
            throw StateError("Counted units must be 0 or more.");
        }
        if (!seen.insert(line.batchId).second) {
            throw StateError("A batch is counted twice.");
        }
        const Batch batch = loadBatch(line.batchId, pharmacyId);
        // Booked units default to the batch's current units left. Example: booked 10 and counted 7
        // give -3.
        const std::int64_t difference = line.countedUnits - line.bookedUnits.value_or(batch.unitsLeft);
        if (difference == 0) {
            continue;
        }
        CountDifference d;
        d.batch.batchId = batch.id;
        d.batch.productId = batch.productId;
        d.batch.productName = batch.productName;
        d.batch.batchNumber = batch.batchNumber;
        // The stored expiry text is parsed to fill the same type the sheet uses.
        d.batch.expiryDate = batch.expiryDate ? parseTimestamp(*batch.expiryDate) : std::nullopt;
        d.batch.unitsLeft = batch.unitsLeft;
        d.batch.costPrice = batch.costPrice;
        d.batch.valueAtCost = static_cast<double>(batch.unitsLeft) * batch.costPrice.value_or(0.0);
        d.countedUnits = line.countedUnits;
        d.difference = difference;
        d.differenceAtCost = static_cast<double>(difference) * batch.costPrice.value_or(0.0);
        differences.push_back(std::move(d));
    }
    return differences;
}

// Returns how many adjustments were posted; an all-matching count posts none.
std::int64_t AdjustmentsStore::postCount(const std::string& userId, const std::vector<CountLine>& lines,
                                         const std::optional<std::string>& note, const std::string& pharmacyId) {
    database();
    requireStorableText(note, "Note");
    const TimePoint t = now();
    std::int64_t posted = 0;
    transaction([&] {
        // Read inside the transaction: the units left are those the adjustments move from.
        const auto differences = countDifferences(pharmacyId, lines);
        // Each posted line gets the next sequence, so the movements of one count get distinct ids.
        int sequence = 0;
        for (const CountDifference& d : differences) {
            // The batch is reloaded so the difference applies to the current units. Example:
            // booked 10, counted 7 and now 12 leaves 9.
            const Batch batch = loadBatch(d.batch.batchId, pharmacyId);
            writeAdjustment(userId, batch, d.difference, AdjustmentReason::countCorrection, note, t, sequence++,
                            pharmacyId);
            ++posted;
        }
    });
    return posted;
}

// Takes today's units of each batch received before the end of the day and subtracts what later
// movements summed to. Example: 20 units now with later movements summing to -5 gives 25 on that
// day.
StockValuation AdjustmentsStore::valuationOn(const std::string& pharmacyId, const DateTime& day) {
    database();
    const std::string end = endOfDay(day);
    StockValuation valuation;
    valuation.day = day.dateOnly();
    std::unordered_map<std::string, std::int64_t> later;
    {
        Cursor q = select(adjustments_sql::movementsSince, {pharmacyId, end});
        while (q.next()) {
            // The statement groups by batch, so each batch appears once in the map.
            later.emplace(std::string(read::text(q.at(0), "batch_id")), read::integer(q.at(1), "quantity"));
        }
    }
    std::map<std::string, ValuationLine> byProduct;
    Cursor q = select(adjustments_sql::valuationBatches, {pharmacyId, end});
    while (q.next()) {
        const std::string batchId(read::text(q.at(0), "id"));
        std::int64_t units = read::integer(q.at(3), "quantity_remaining");
        if (const auto it = later.find(batchId); it != later.end()) {
            units -= it->second;
        }
        // Batches with no units on that day are left out.
        if (units <= 0) {
            continue;
        }
        const std::string productId(read::text(q.at(1), "product_id"));
        // Keyed by product id, so the batches of one product merge into one line.
        ValuationLine& line = byProduct[productId];
        line.productId = productId;
        line.productName = std::string(read::text(q.at(2), "name"));
        line.units += units;
        line.valueAtCost += static_cast<double>(units) * read::optionalReal(q.at(4), "cost_price").value_or(0.0);
        line.valueAtSellingPrice += static_cast<double>(units) * read::real(q.at(5), "selling_price");
    }
    // Report totals are the sums of the product lines.
    for (auto& [id, line] : byProduct) {
        valuation.units += line.units;
        valuation.valueAtCost += line.valueAtCost;
        valuation.valueAtSellingPrice += line.valueAtSellingPrice;
        valuation.lines.push_back(std::move(line));
    }
    // The map orders lines by id, so they are re-sorted by lowercase name, with id breaking ties.
    std::sort(valuation.lines.begin(), valuation.lines.end(), [](const ValuationLine& a, const ValuationLine& b) {
        const auto c = toLower(a.productName).compare(toLower(b.productName));
        return c != 0 ? c < 0 : a.productId < b.productId;
    });
    return valuation;
}

// Starts with a zero row for every known reason in table order, so unused reasons still appear.
// Stored reasons outside the table are appended after them. The range runs from the start of
// firstDay to the end of lastDay.
std::vector<AdjustmentReasonTotal> AdjustmentsStore::adjustmentsByReason(const std::string& pharmacyId,
                                                                         const DateTime& firstDay,
                                                                         const DateTime& lastDay) {
    database();
    std::vector<AdjustmentReasonTotal> totals;
    for (const std::string& key : AdjustmentReason::all()) {
        totals.push_back(AdjustmentReasonTotal{key});
    }
    Cursor q = select(adjustments_sql::adjustmentsByReason, {pharmacyId, startOfDay(firstDay), endOfDay(lastDay)});
    while (q.next()) {
        // A NULL reason reads as "".
        const std::string reason = read::optionalText(q.at(0), "reason").value_or("");
        auto it = std::find_if(totals.begin(), totals.end(),
                               [&](const AdjustmentReasonTotal& t) { return t.reason == reason; });
        if (it == totals.end()) {
            totals.push_back(AdjustmentReasonTotal{reason});
            it = totals.end() - 1;
        }
        it->adjustments = read::integer(q.at(1), "adjustments");
        // Missing sums read as 0.
        it->unitsIn = read::integer(q.at(2), "units_in", 0);
        it->unitsOut = read::integer(q.at(3), "units_out", 0);
        it->valueAtCost = read::real(q.at(4), "value_at_cost", 0.0);
    }
    return totals;
}

} // namespace tallymed
