/*
 * Records refunds against completed sales and reads them back. refundSale checks the request, then
 * calls writeRefund, which inside one transaction rereads what each sale slice has left, spreads
 * the requested units over the slices, prices them from the sale's discounted total, numbers the
 * refund for the day, and writes the refund, its items, stock movements and audit event. On a
 * time-based id clash refundSale retries at a later instant, up to five attempts, then loads the
 * receipt. loadSaleRefundState serves the refund screen; the listings return summaries.
 */
#include "refunds_store.h"

#include "../models/row_reader.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/text.h"
#include "refunds_sql.h"
#include "setup_store.h"
#include "users_store.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string_view>

namespace tallymed {

namespace {

struct DayWindow {
    std::string start;
    std::string end;
};

// Stored-format bounds of the local day that contains localDay, for the [start, end) window
// queries.
DayWindow dayWindow(const DateTime& localDay) {
    const TimePoint midnight = fromLocal(localDay.dateOnly());
    return DayWindow{formatTimestamp(midnight), formatTimestamp(midnight + std::chrono::seconds{86400})};
}

// Pads to at least four digits: 7 becomes "0007", while 12345 stays as it is.
std::string sequenceText(std::int64_t sequence) {
    std::string digits = std::to_string(sequence);
    if (digits.size() < 4) {
        digits.insert(0, 4 - digits.size(), '0');
    }
    return digits;
}

// Rounds to whole pesewas, halves away from zero: 3.456 becomes 3.46.
double toPesewas(double amount) {
    return std::round(amount * 100.0) / 100.0;
}

// One stored slice of a sale (the units of one batch) and what refunds took back from it.
struct SaleItemSlice {
    std::string id;
    std::string productId;
    std::string productName;
    std::string batchId;
    std::int64_t quantity = 0;
    std::int64_t refunded = 0;
    double unitPrice = 0;

    // Units still refundable from this slice, floored at zero so a refunded count above the sold
    // quantity reads as nothing left.
    std::int64_t left() const { return std::max<std::int64_t>(0, quantity - refunded); }
};

// Maps rows of saleItemsWithRefunded; a missing product name becomes empty and a missing refunded
// sum becomes 0.
std::vector<SaleItemSlice> readSlices(const std::vector<Row>& rows) {
    std::vector<SaleItemSlice> slices;
    slices.reserve(rows.size());
    for (const Row& row : rows) {
        slices.push_back(SaleItemSlice{read::requiredText(row, "id"), read::requiredText(row, "product_id"),
                                       read::optionalText(row, "product_name").value_or(""),
                                       read::requiredText(row, "batch_id"), read::integer(row, "quantity"),
                                       read::integer(row, "refunded", 0), read::real(row, "unit_price")});
    }
    return slices;
}

std::vector<RefundSummary> refundSummaries(const std::vector<Row>& rows) {
    std::vector<RefundSummary> refunds;
    refunds.reserve(rows.size());
    for (const Row& row : rows) {
        refunds.push_back(RefundSummary::fromMap(row));
    }
    return refunds;
}

} // namespace

// Throws StateError if the sale is missing, not completed or of another pharmacy. Slices of the
// same product and unit price merge into one RefundableLine, summing sold and refunded units, so a
// product sold from three batches shows as one line.
SaleRefundState RefundsStore::loadSaleRefundState(const std::string& pharmacyId, const std::string& saleId) {
    database();
    const auto saleRows = query(refunds_sql::saleForRefund, {saleId, pharmacyId});
    if (saleRows.empty()) {
        throw StateError("Sale not found.");
    }
    const Row& sale = saleRows.front();
    SaleRefundState state;
    state.saleId = saleId;
    state.receiptNumber = read::requiredText(sale, "receipt_number");
    state.saleSubtotal = read::real(sale, "subtotal");
    state.saleTotal = read::real(sale, "total");
    state.paymentMethod = read::requiredText(sale, "payment_method");
    state.paymentMethodCode = read::optionalText(sale, "payment_method_code").value_or("");

    for (const SaleItemSlice& slice : readSlices(query(refunds_sql::saleItemsWithRefunded, {pharmacyId, saleId}))) {
        const auto it = std::find_if(state.lines.begin(), state.lines.end(), [&](const RefundableLine& line) {
            return line.productId == slice.productId && line.unitPrice == slice.unitPrice;
        });
        if (it == state.lines.end()) {
            state.lines.push_back(
                RefundableLine{slice.productId, slice.productName, slice.unitPrice, slice.quantity, slice.refunded});
        } else {
            it->soldQuantity += slice.quantity;
            it->refundedQuantity += slice.refunded;
        }
    }
    state.refunds = refundSummaries(query(refunds_sql::refundsOfSale, {pharmacyId, saleId}));
    for (const auto& refund : state.refunds) {
        state.refundedAmount += refund.total;
    }
    return state;
}

RefundReceiptData RefundsStore::refundSale(const AppUser& cashier, const std::string& deviceCode,
                                           const RefundInput& input, const Pharmacy& pharmacy,
                                           const std::string& pharmacyId) {
    // All input checks run before any database work, so a bad request writes nothing.
    if (input.lines.empty()) {
        throw StateError("Choose at least one item to refund.");
    }
    for (const auto& line : input.lines) {
        if (line.quantity < 1) {
            throw StateError("Refund quantity must be at least 1.");
        }
        if (!std::isfinite(line.unitPrice)) {
            throw StateError("Refund amounts must be valid numbers.");
        }
    }
    const std::string reason = trim(input.reason);
    const auto& reasons = refundReasons();
    // The trimmed reason must match one of refundReasons() exactly; the "other" reason also needs
    // a non-blank note.
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
        throw StateError("Choose a reason for the refund.");
    }
    const std::string note = trim(input.note);
    if (reason == otherRefundReason && note.empty()) {
        throw StateError("Add a note saying why the sale is refunded.");
    }
    requireStorableText(note, "Refund note");
    requireStorableText(input.paymentMethod, "Refund method");
    requireStorableText(input.paymentMethodCode, "Refund method");
    // A reason with a fixed stock rule overrides the caller's choice; only a reason giving no
    // value leaves input.returnToStock in force.
    const bool returnToStock = refundReasonReturnsToStock(reason).value_or(input.returnToStock);

    // Ids are made from the time, as a sale's are: a refund that lands on ids another write just
    // took is written again a moment later instead of failing.
    const TimePoint pressed = now();
    // Attempt n writes at pressed plus n times 50 ms, so the ids move on; attempt 3 uses pressed
    // plus 150 ms. Only a primary-key or unique violation whose message ends in ".id" is retried,
    // never while a transaction is still open on the connection; anything else, or a failure on
    // attempt 4, is rethrown.
    for (int attempt = 0;; ++attempt) {
        try {
            const std::string refundId = writeRefund(cashier, deviceCode, input, pharmacy, pharmacyId, returnToStock,
                                                     pressed + attempt * std::chrono::milliseconds{50});
            return loadRefundReceipt(pharmacyId, refundId);
        } catch (const SQLite::Exception& e) {
            const int code = e.getExtendedErrorCode();
            const bool idTaken = (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE) &&
                                 std::string_view(e.what()).ends_with(".id");
            if (!idTaken || connection().inTransaction() || attempt == 4) {
                throw;
            }
        }
    }
}

// Writes the whole refund at instant t in one transaction and returns its id; t fixes the refund
// id, the stored date, the numbering day window and the item and movement ids, so refundSale
// changes only t between attempts.
std::string RefundsStore::writeRefund(const AppUser& cashier, const std::string& deviceCode, const RefundInput& input,
                                      const Pharmacy& pharmacy, const std::string& pharmacyId, bool returnToStock,
                                      TimePoint t) {
    const DateTime refundDate = toLocal(t);
    const std::string ts = formatTimestamp(refundDate);
    const std::string refundId = makeId(t);
    const DayWindow window = dayWindow(refundDate);
    const std::string device = deviceCodeOrDefault(deviceCode);
    const std::string reason = trim(input.reason);
    const std::optional<std::string> note = blankToNull(std::string_view(input.note));

    database();
    transaction([&] {
        // Read inside the transaction: what is left to refund must be what this write sees.
        const auto saleRows = query(refunds_sql::saleForRefund, {input.saleId, pharmacyId});
        if (saleRows.empty()) {
            throw StateError("Sale not found.");
        }
        const Row& sale = saleRows.front();
        const std::string receiptNumber = read::requiredText(sale, "receipt_number");
        const double saleSubtotal = read::real(sale, "subtotal");
        const double saleTotal = read::real(sale, "total");
        // slices is updated in place below as units are taken, so two requested lines for the same
        // product and price cannot both claim the same units.
        std::vector<SaleItemSlice> slices =
            readSlices(query(refunds_sql::saleItemsWithRefunded, {pharmacyId, input.saleId}));

        // Each requested line takes its units from the sale's slices of that product and price, so
        // every unit goes back to the batch it was sold from.
        struct Take {
            std::size_t slice;
            std::int64_t quantity;
        };
        std::vector<Take> takes;
        double listValue = 0;
        for (const auto& line : input.lines) {
            std::int64_t left = 0;
            std::string name;
            bool onSale = false;
            for (const auto& slice : slices) {
                if (slice.productId == line.productId && slice.unitPrice == line.unitPrice) {
                    left += slice.left();
                    name = slice.productName;
                    onSale = true;
                }
            }
            if (!onSale) {
                throw StateError("That item is not on this sale.");
            }
            // left sums every matching slice, so a line may draw from several batches; slices with
            // 2 and 3 left allow up to 5.
            if (line.quantity > left) {
                throw StateError("Only " + std::to_string(left) + " of " + name + " can still be refunded.");
            }
            std::int64_t remaining = line.quantity;
            // Takes greedily in the sale's item order (created_at, then id): with 2 and 3 left and
            // 4 requested, the first slice gives 2 and the second 2.
            for (std::size_t i = 0; i < slices.size() && remaining > 0; ++i) {
                SaleItemSlice& slice = slices[i];
                if (slice.productId != line.productId || slice.unitPrice != line.unitPrice || slice.left() == 0) {
                    continue;
                }
                const std::int64_t take = std::min(slice.left(), remaining);
                takes.push_back(Take{i, take});
                slice.refunded += take;
                remaining -= take;
            }
            listValue += static_cast<double>(line.quantity) * line.unitPrice;
        }

        // The customer gets back what they paid for these units: the sale's discount is shared out
        // over its lines. The refund that takes the last unit gets whatever is left of the total,
        // so a sale refunded in parts never pays back a pesewa more or less than it took.
        const bool allUnitsBack =
            std::all_of(slices.begin(), slices.end(), [](const SaleItemSlice& s) { return s.left() == 0; });
        // A sale with a 100.00 subtotal and a 90.00 total refunds 20.00 of listed goods as
        // toPesewas(20 * 90 / 100) = 18.00; a zero subtotal refunds 0.
        double total = saleSubtotal > 0 ? toPesewas(listValue * saleTotal / saleSubtotal) : 0.0;
        // When this refund empties every slice, it pays exactly what earlier refunds left of the
        // sale total: 90.00 less 18.00 and 36.00 already refunded gives 36.00, absorbing rounding
        // drift, never below zero.
        if (allUnitsBack) {
            double refundedBefore = 0;
            for (const Row& r : query(refunds_sql::refundsOfSale, {pharmacyId, input.saleId})) {
                refundedBefore += read::real(r, "total");
            }
            total = std::max(0.0, toPesewas(saleTotal - refundedBefore));
        }
        total = std::min(total, saleTotal);

        // A blank method code refunds by the sale's own method code and name; a given code uses
        // the given name, or the code itself when the name is blank.
        const std::string methodCode = isBlank(input.paymentMethodCode)
                                           ? read::optionalText(sale, "payment_method_code").value_or("")
                                           : trim(input.paymentMethodCode);
        const std::string methodName = isBlank(input.paymentMethodCode)
                                           ? read::requiredText(sale, "payment_method")
                                           : (isBlank(input.paymentMethod) ? methodCode : trim(input.paymentMethod));

        // Numbered like the day's receipts, with an "R" marking the sequence: the count covers every
        // workstation's refunds of the day, and a number already taken is stepped over.
        std::int64_t sequence =
            firstInt(query(refunds_sql::countDayRefunds, {pharmacyId, window.start, window.end})) + 1;
        // The number is this stem plus the padded sequence, so the third refund of a day ends in
        // "-R0003"; the loop steps past any number already taken in the same day window.
        const std::string stem = receiptPrefixForName(pharmacy.name, pharmacy.receiptPrefix) + "-" + device + "-" +
                                 formatCompactDate(refundDate) + "-R";
        while (!query(refunds_sql::refundNumberTakenInDay,
                      {pharmacyId, window.start, window.end, stem + sequenceText(sequence)})
                    .empty()) {
            ++sequence;
        }
        const std::string refundNumber = stem + sequenceText(sequence);

        // Binds in statement order; an empty method code and a missing note go in as NULL, and ts
        // serves as both refund_date and created_at.
        execute(refunds_sql::insertRefund,
                {refundId, pharmacyId, input.saleId, refundNumber, ts, total, methodName,
                 methodCode.empty() ? SqlValue{} : SqlValue{methodCode}, reason, note ? SqlValue{*note} : SqlValue{},
                 std::int64_t{returnToStock ? 1 : 0}, device, cashier.id, ts});

        // k numbers the takes from 1 so each take's rows get distinct ids: take k's item, movement
        // and write-off ids sit 10000+k, 20000+k and 30000+k microseconds after t, so the second
        // take uses 10002, 20002 and 30002.
        std::int64_t k = 1;
        for (const Take& take : takes) {
            const SaleItemSlice& slice = slices[take.slice];
            // The refund row holds the instant itself; its items and movements sit a few
            // milliseconds after it, one microsecond apart.
            const auto id = [&](std::int64_t base) { return makeId(t + std::chrono::microseconds{base + k}); };
            execute(refunds_sql::insertRefundItem,
                    {id(10000), pharmacyId, refundId, slice.id, slice.productId, slice.batchId, take.quantity,
                     slice.unitPrice, static_cast<double>(take.quantity) * slice.unitPrice, ts});
            execute(refunds_sql::insertRefundMovement,
                    {id(20000), pharmacyId, slice.productId, slice.batchId, std::string("refund"), take.quantity,
                     refundId, std::string("Refund " + refundNumber), cashier.id, ts});
            // Restocking adds the units back to the batch; otherwise a negative write-off movement
            // cancels the refund movement and the batch's quantity stays as it was.
            if (returnToStock) {
                execute(refunds_sql::returnToBatch, {take.quantity, ts, slice.batchId, pharmacyId});
            } else {
                execute(refunds_sql::insertRefundMovement,
                        {id(30000), pharmacyId, slice.productId, slice.batchId, std::string("refund_write_off"),
                         -take.quantity, refundId, std::string("Written off: " + reason), cashier.id, ts});
            }
            ++k;
        }

        // The audit event joins the same transaction, so it exists exactly when the refund does.
        insertAuditEvent(cashier.id, "Refunded " + refundNumber + " of " + receiptNumber, "sales.refund", t,
                         pharmacyId);
    });
    return refundId;
}

// Builds a receipt from stored rows only: the pharmacy, the refund's summary and cashier_id, that
// cashier through the users store, and lines grouped by product and price. Each missing piece
// throws StateError.
RefundReceiptData RefundsStore::loadRefundReceipt(const std::string& pharmacyId, const std::string& refundId) {
    database();
    const auto pharmacyRows = query("SELECT * FROM pharmacies WHERE id = ? LIMIT 1", {pharmacyId});
    if (pharmacyRows.empty()) {
        throw StateError("Pharmacy not found for receipt.");
    }
    const auto refundRows = query(refunds_sql::refundById, {refundId, pharmacyId});
    if (refundRows.empty()) {
        throw StateError("Refund not found.");
    }
    const auto cashier = m_users.loadUser(read::requiredText(refundRows.front(), "cashier_id"), pharmacyId);
    if (!cashier) {
        throw StateError("Cashier not found for receipt.");
    }
    std::vector<ReceiptLine> lines;
    for (const auto& row : query(refunds_sql::refundReceiptLines, {pharmacyId, refundId})) {
        lines.push_back(ReceiptLine{read::requiredText(row, "product_name"), read::integer(row, "quantity"),
                                    read::real(row, "unit_price"), read::real(row, "line_total")});
    }
    return RefundReceiptData{Pharmacy::fromMap(pharmacyRows.front()), *cashier,
                             RefundSummary::fromMap(refundRows.front()), std::move(lines)};
}

std::vector<RefundSummary> RefundsStore::listRefunds(const std::string& pharmacyId) {
    database();
    return refundSummaries(query(refunds_sql::allRefunds, {pharmacyId}));
}

// The window is the local day containing day, oldest refund first.
std::vector<RefundSummary> RefundsStore::listRefundsOfDay(const std::string& pharmacyId, const DateTime& day) {
    database();
    const DayWindow window = dayWindow(day);
    return refundSummaries(query(refunds_sql::refundsInWindow, {pharmacyId, window.start, window.end}));
}

} // namespace tallymed
