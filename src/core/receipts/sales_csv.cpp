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

std::string buildSalesCsv(const std::vector<SaleSummary>& sales) {
    std::string csv = "Receipt,Date,Payment method,Reference,Items,Total";
    appendSalesCsvRecords(csv, sales);
    return csv;
}

void appendSalesCsvRecords(std::string& csv, const std::vector<SaleSummary>& sales) {
    for (const auto& sale : sales) {
        csv += '\n';
        csv += csvTextField(sale.receiptNumber);
        csv += ',';
        csv += escapeCsv(formatShortDateTime(sale.saleDate));
        csv += ',';
        csv += csvTextField(sale.paymentMethod);
        csv += ',';
        csv += csvTextField(sale.paymentReference.value_or(""));
        csv += ',';
        csv += std::to_string(sale.itemCount);
        csv += ',';
        csv += formatAmount(sale.total);
    }
}

std::string salesCsvFileName(const DateTime& date) { return "tallymed-sales-" + formatCompactDate(date) + ".csv"; }

} // namespace tallymed
