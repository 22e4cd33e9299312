#include "sales_store.h"

#include "../models/row_reader.h"
#include "../models/sale_cart_line.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/money.h"
#include "../util/text.h"
#include "sales_sql.h"
#include "setup_store.h"
#include "users_store.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

namespace tallymed {

namespace {

// The half-open local day [midnight, midnight + 86 400 s) as stored timestamps, which compare
// as text.
struct DayWindow {
    std::string start;
    std::string end;
};

DayWindow dayWindow(const DateTime& localDay) {
    const TimePoint midnight = fromLocal(localDay.dateOnly());
    return DayWindow{formatTimestamp(midnight), formatTimestamp(midnight + std::chrono::seconds{86400})};
}

std::string sequenceText(std::int64_t sequence) {
    std::string digits = std::to_string(sequence);
    if (digits.size() < 4) {
        digits.insert(0, 4 - digits.size(), '0');
    }
    return digits;
}

std::string idAt(TimePoint t, std::int64_t offsetMicros) {
    return makeId(t + std::chrono::microseconds{offsetMicros});
}

} // namespace

ReceiptData SalesStore::completeSale(const AppUser& cashier, const std::string& deviceCode,
                                     const std::vector<SaleCartLine>& items, const PaymentInput& payment,
                                     const Pharmacy& pharmacy, const std::string& pharmacyId) {
    if (items.empty()) {
        throw StateError("Add at least one item before completing a sale.");
    }
    // A line of zero or fewer units would change the total without moving any stock, and a
    // non-finite amount would slip past every comparison below.
    for (const auto& item : items) {
        if (item.quantity < 1) {
            throw StateError("Quantity must be at least 1 for " + item.productName + ".");
        }
        if (!std::isfinite(item.unitPrice)) {
            throw StateError("Sale amounts must be valid numbers.");
        }
    }
    if (!std::isfinite(payment.discount) || !std::isfinite(payment.tax) ||
        (payment.paymentMethod == "Cash" && !std::isfinite(payment.amountPaid))) {
        throw StateError("Sale amounts must be valid numbers.");
    }
    if (payment.discount < 0) {
        throw StateError("Discount cannot be negative.");
    }
    requireStorableText(payment.reference, "Payment reference");
    requireStorableText(payment.paymentMethod, "Payment method");

    double subtotal = 0.0;
    for (const auto& item : items) {
        subtotal += static_cast<double>(item.quantity) * item.unitPrice;
    }
    // Compared to the pesewa (see `coversAmount`); a difference below it leaves a total or change
    // of a few 1e-17, which is stored as zero rather than as a negative amount.
    if (!coversAmount(subtotal, payment.discount)) {
        throw StateError("Total cannot be negative.");
    }
    const double total = std::max(0.0, subtotal - payment.discount);
    const bool isCash = payment.paymentMethod == "Cash";
    if (isCash && !coversAmount(payment.amountPaid, total)) {
        throw StateError("Cash amount paid must cover the total.");
    }

    // The ids of a sale's rows are its time plus a few microseconds per cart line, so a sale that
    // follows another within a few milliseconds (a scanner-fast register, not a person) can land
    // on one of its ids. The failed write was rolled back whole; the sale is written again a little
    // later instead of being refused.
    const TimePoint pressed = now();
    const auto step = std::chrono::microseconds{1000 * (static_cast<std::int64_t>(items.size()) + 2)};
    for (int attempt = 0;; ++attempt) {
        try {
            return writeSale(cashier, deviceCode, items, payment, pharmacy, pharmacyId, total, subtotal, isCash,
                             pressed + attempt * step);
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

ReceiptData SalesStore::writeSale(const AppUser& cashier, const std::string& deviceCode,
                                  const std::vector<SaleCartLine>& items, const PaymentInput& payment,
                                  const Pharmacy& pharmacy, const std::string& pharmacyId, double total,
                                  double subtotal, bool isCash, TimePoint t) {
    const DateTime saleDate = toLocal(t);
    const std::string saleId = makeId(t);
    const std::string ts = formatTimestamp(saleDate);
    const DayWindow window = dayWindow(saleDate);

    std::vector<ReceiptLine> lines;
    lines.reserve(items.size());
    for (const auto& item : items) {
        lines.push_back(ReceiptLine{item.productName, item.quantity, item.unitPrice,
                                    static_cast<double>(item.quantity) * item.unitPrice});
    }

    database();
    ReceiptSale sale;
    transaction([&] {
        // The count covers every workstation's sales of the day, merged ones included, so two
        // workstations' numbers interleave without one knowing the other's sequence.
        std::int64_t sequence = firstInt(query(sales_sql::countDaySales, {pharmacyId, window.start, window.end})) + 1;
        const std::string stem = receiptPrefixForName(pharmacy.name, pharmacy.receiptPrefix) + "-" +
                                 deviceCodeOrDefault(deviceCode) + "-" + formatCompactDate(saleDate) + "-";
        // The count alone can land on a number already used (a merged workstation sharing this
        // device code, rows removed by a restore); a receipt number must never repeat. Checked on
        // the receipt-number index: a day's worth of sales read row by row would cost a busy
        // register more than the rest of the sale.
        while (!query(sales_sql::receiptNumberTaken, {pharmacyId, stem + sequenceText(sequence)}).empty()) {
            ++sequence;
        }
        const std::string receiptNumber = stem + sequenceText(sequence);

        const double amountPaid = isCash ? payment.amountPaid : total;
        const double changeDue = isCash ? std::max(0.0, payment.amountPaid - total) : 0.0;
        const std::optional<std::string> reference = blankToNull(std::string_view(payment.reference));

        execute(sales_sql::insertSale,
                {saleId, pharmacyId, receiptNumber, ts, subtotal, payment.discount, payment.tax, total,
                 payment.paymentMethod, payment.paymentMethodCode, reference ? SqlValue{*reference} : SqlValue{},
                 amountPaid, changeDue, cashier.id, ts, ts});

        std::int64_t k = 1;
        for (const auto& item : items) {
            deductProductForSale(cashier.id, 1000 * k, t, pharmacyId, item.productId, item.unitPrice, item.productName,
                                 item.quantity, saleId);
            ++k;
        }

        // The header as printed now, so a reprint years later shows the same phone number.
        const auto orNull = [](const std::optional<std::string>& value) {
            return value ? SqlValue{*value} : SqlValue{};
        };
        execute(sales_sql::insertReceiptHeader,
                {saleId, pharmacyId, pharmacy.name, orNull(pharmacy.address), orNull(pharmacy.phone),
                 orNull(pharmacy.tin), orNull(pharmacy.vatNumber), orNull(pharmacy.licenseNumber), ts});

        insertAuditEvent(cashier.id, "Completed " + receiptNumber, "sales.complete", t, pharmacyId);

        sale = ReceiptSale{receiptNumber,         saleDate,  subtotal,   payment.discount, 0.0, total,
                           payment.paymentMethod, reference, amountPaid, changeDue};
    });

    return ReceiptData{pharmacy, cashier, sale, std::move(lines)};
}

void SalesStore::deductProductForSale(const std::string& cashierId, std::int64_t lineOffset, TimePoint saleTime,
                                      const std::string& pharmacyId, const std::string& productId, double unitPrice,
                                      const std::string& productName, std::int64_t quantity,
                                      const std::string& saleId) {
    const DateTime saleDate = toLocal(saleTime);
    const std::string ts = formatTimestamp(saleDate);
    // A batch expiring on the day of the sale is still sold; one that expired before is not.
    const auto batches = query(sales_sql::sellableBatches, {pharmacyId, productId, formatIsoDate(saleDate)});

    std::int64_t available = 0;
    for (const auto& batch : batches) {
        available += read::integer(batch, "quantity_remaining");
    }
    if (available < quantity) {
        throw StateError("Insufficient stock for " + productName + ". Available: " + std::to_string(available) + ".");
    }

    std::int64_t remaining = quantity;
    std::int64_t j = 0;
    for (const auto& batch : batches) {
        if (remaining <= 0) {
            break;
        }
        const std::string batchId = read::requiredText(batch, "id");
        const std::int64_t take = std::min(read::integer(batch, "quantity_remaining"), remaining);
        // The guard on the remaining quantity keeps a batch from going below zero even if the
        // row changed since it was read.
        if (execute(sales_sql::takeFromBatch, {take, ts, batchId, pharmacyId, take}) != 1) {
            throw StateError("Insufficient stock for " + productName +
                             ". Available: " + std::to_string(quantity - remaining) + ".");
        }
        execute(sales_sql::insertSaleMovement,
                {idAt(saleTime, lineOffset + j + 1), pharmacyId, productId, batchId, -take, saleId, cashierId, ts});
        execute(sales_sql::insertSaleItem, {idAt(saleTime, lineOffset + 500 + j + 1), pharmacyId, saleId, productId,
                                            batchId, take, unitPrice, static_cast<double>(take) * unitPrice, ts});
        remaining -= take;
        ++j;
    }
}

ReceiptData SalesStore::loadReceipt(const std::string& pharmacyId, const std::string& saleId) {
    database();
    const auto pharmacyRows = query(sales_sql::receiptPharmacy, {pharmacyId});
    if (pharmacyRows.empty()) {
        throw StateError("Pharmacy not found for receipt.");
    }
    const auto saleRows = query(sales_sql::receiptSale, {saleId, pharmacyId, std::string("completed")});
    if (saleRows.empty()) {
        throw StateError("Sale receipt not found.");
    }
    const std::string cashierId = read::requiredText(saleRows.front(), "cashier_id");
    const auto cashier = m_users.loadUser(cashierId, pharmacyId);
    if (!cashier) {
        throw StateError("Cashier not found for receipt.");
    }

    std::vector<ReceiptLine> lines;
    for (const auto& row : query(sales_sql::receiptLines, {pharmacyId, saleId})) {
        lines.push_back(ReceiptLine{read::requiredText(row, "product_name"), read::integer(row, "quantity"),
                                    read::real(row, "unit_price"), read::real(row, "line_total")});
    }
    Pharmacy pharmacy = Pharmacy::fromMap(pharmacyRows.front());
    // A reprint says what the receipt said on the day of the sale; only sales without a stored
    // header (older ones, merged ones) show the pharmacy as it is now.
    const auto header = query(sales_sql::receiptHeader, {saleId, pharmacyId});
    if (!header.empty()) {
        const Row& row = header.front();
        pharmacy.name = read::requiredText(row, "pharmacy_name");
        pharmacy.address = read::optionalText(row, "address");
        pharmacy.phone = read::optionalText(row, "phone");
        pharmacy.tin = read::optionalText(row, "tin");
        pharmacy.vatNumber = read::optionalText(row, "vat_number");
        pharmacy.licenseNumber = read::optionalText(row, "license_number");
    }
    return ReceiptData{std::move(pharmacy), *cashier, ReceiptSale::fromMap(saleRows.front()), std::move(lines)};
}

std::optional<std::string> SalesStore::findSaleIdByReceiptNumber(const std::string& pharmacyId,
                                                                 const std::string& receiptNumber) {
    database();
    const std::vector<Row> rows = query(sales_sql::saleIdsByReceiptNumber, {pharmacyId, receiptNumber});
    if (rows.empty()) {
        return std::nullopt;
    }
    if (rows.size() > 1) {
        throw StateError("More than one sale has the receipt number " + receiptNumber + ".");
    }
    return read::requiredText(rows.front(), "id");
}

} // namespace tallymed
