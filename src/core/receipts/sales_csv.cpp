#include "sales_csv.h"

#include "../util/dates.h"
#include "../util/money.h"

namespace tallymed {

std::string escapeCsv(std::string_view field) {
    // A carriage return is quoted as well as a line feed: spreadsheet programs end a record at
    // either, and an unquoted one would split the sale over two rows.
    const bool enclose = field.find_first_of(",\"\n\r") != std::string_view::npos;
    std::string out;
    out.reserve(field.size() + 2);
    if (enclose) {
        out += '"';
    }
    for (char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    if (enclose) {
        out += '"';
    }
    return out;
}

std::string csvTextField(std::string_view text) {
    // A spreadsheet runs a cell that starts with one of these as a formula (a tab or carriage
    // return can hide the sign in front of one). A reference typed at the counter or a pharmacy
    // name is outside input, so it goes out as text behind an apostrophe, the mark spreadsheets
    // hide. A text that itself starts with an apostrophe gets one too, so one leading apostrophe
    // always comes off to give the stored text back.
    if (!text.empty() && std::string_view("=+-@\t\r'").find(text.front()) != std::string_view::npos) {
        return escapeCsv("'" + std::string(text));
    }
    return escapeCsv(text);
}

namespace {

void appendRecord(std::string& csv, const std::string& number, const DateTime& date, const std::string& method,
                  const std::string& reference, std::int64_t items, double total) {
    csv += '\n';
    csv += csvTextField(number);
    csv += ',';
    csv += escapeCsv(formatShortDateTime(date));
    csv += ',';
    csv += csvTextField(method);
    csv += ',';
    csv += csvTextField(reference);
    csv += ',';
    csv += std::to_string(items);
    csv += ',';
    csv += formatAmount(total);
}

void appendSale(std::string& csv, const SaleSummary& sale) {
    appendRecord(csv, sale.receiptNumber, sale.saleDate, sale.paymentMethod, sale.paymentReference.value_or(""),
                 sale.itemCount, sale.total);
}

} // namespace

std::string salesCsvHeader(bool withRefunds) {
    std::string header = "Receipt,Date,Payment method,Reference,Items,Total";
    if (withRefunds) {
        header += ",Original receipt";
    }
    return header;
}

std::string buildSalesCsv(const std::vector<SaleSummary>& sales) {
    std::string csv = salesCsvHeader(false);
    appendSalesCsvRecords(csv, sales);
    return csv;
}

void appendSalesCsvRecords(std::string& csv, const std::vector<SaleSummary>& sales) {
    for (const auto& sale : sales) {
        appendSale(csv, sale);
    }
}

std::string buildSalesCsv(const std::vector<SaleSummary>& sales, const std::vector<RefundSummary>& refunds) {
    if (refunds.empty()) {
        return buildSalesCsv(sales);
    }
    std::string csv = salesCsvHeader(true);
    std::size_t next = 0;
    appendSalesAndRefundsCsvRecords(csv, sales, refunds, next, true);
    return csv;
}

void appendSalesAndRefundsCsvRecords(std::string& csv, const std::vector<SaleSummary>& sales,
                                     const std::vector<RefundSummary>& refunds, std::size_t& next, bool last) {
    const auto appendRefund = [&](const RefundSummary& refund) {
        // The money went back out: the units and the amount count against the sales.
        appendRecord(csv, refund.refundNumber, refund.refundDate, refund.paymentMethod, "", -refund.itemCount,
                     refund.total == 0 ? 0.0 : -refund.total);
        csv += ',';
        csv += csvTextField(refund.originalReceiptNumber);
    };
    for (const auto& sale : sales) {
        while (next < refunds.size() && refunds[next].refundDate >= sale.saleDate) {
            appendRefund(refunds[next++]);
        }
        appendSale(csv, sale);
        csv += ',';
    }
    if (last) {
        while (next < refunds.size()) {
            appendRefund(refunds[next++]);
        }
    }
}

std::string salesCsvFileName(const DateTime& date) { return "tallymed-sales-" + formatCompactDate(date) + ".csv"; }

} // namespace tallymed
