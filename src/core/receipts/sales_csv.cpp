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

std::string buildSalesCsv(const std::vector<SaleSummary>& sales) {
    std::string csv = "Receipt,Date,Payment method,Reference,Items,Total";
    for (const auto& sale : sales) {
        csv += '\n';
        csv += escapeCsv(sale.receiptNumber);
        csv += ',';
        csv += escapeCsv(formatShortDateTime(sale.saleDate));
        csv += ',';
        csv += escapeCsv(sale.paymentMethod);
        csv += ',';
        csv += escapeCsv(sale.paymentReference.value_or(""));
        csv += ',';
        csv += std::to_string(sale.itemCount);
        csv += ',';
        csv += formatAmount(sale.total);
    }
    return csv;
}

std::string salesCsvFileName(const DateTime& date) { return "tallymed-sales-" + formatCompactDate(date) + ".csv"; }

} // namespace tallymed
