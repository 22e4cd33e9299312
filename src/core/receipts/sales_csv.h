#pragma once

#include "../models/entities.h"
#include "../models/refund_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace tallymed {

// The field as one CSV field: every double quote doubled, and the whole enclosed in double
// quotes when it holds a comma, a double quote or a line break.
std::string escapeCsv(std::string_view field);

// A text cell: `escapeCsv` of the text, with an apostrophe put in front when it begins with "=",
// "+", "-", "@", a tab or a carriage return, so a spreadsheet shows it instead of running it, or
// with an apostrophe (so removing one leading apostrophe always gives the text back).
std::string csvTextField(std::string_view text);

// The sales as CSV text: the header "Receipt,Date,Payment method,Reference,Items,Total", then one
// record per sale in the given order (receipt number; sale time as DD/MM/YYYY HH:MM; payment
// method; reference or an empty field; item count; total with exactly two decimals), the texts
// through `csvTextField`. Records end with a single line feed, the last one with none. UTF-8, no
// byte-order mark.
std::string buildSalesCsv(const std::vector<SaleSummary>& sales);
// The same with the refunds among the sales, both lists newest first and merged by time (a refund
// before a sale of the same moment). With at least one refund the header gains "Original receipt":
// a refund's record has its own number, its time and method, an empty reference, its units and
// amount as negative numbers and the refunded sale's receipt number; a sale's last field is empty.
// Without refunds the text is exactly that of the sales alone.
std::string buildSalesCsv(const std::vector<SaleSummary>& sales, const std::vector<RefundSummary>& refunds);
// The records of `sales` as `buildSalesCsv` writes them, each behind its line feed, appended to
// `csv`: a long history goes out a page at a time.
void appendSalesCsvRecords(std::string& csv, const std::vector<SaleSummary>& sales);
// The header `buildSalesCsv` writes: with refunds among the records, one more field, "Original receipt".
std::string salesCsvHeader(bool withRefunds);
// One page of `sales` (newest first, like the whole list) appended as `buildSalesCsv(sales,
// refunds)` writes it: before each sale the refunds from `refunds[next]` on that came at or after
// its time, and with `last` every refund left after the page. `next` moves past those written, so
// a long history goes out a page at a time with the refunds in their places.
void appendSalesAndRefundsCsvRecords(std::string& csv, const std::vector<SaleSummary>& sales,
                                     const std::vector<RefundSummary>& refunds, std::size_t& next, bool last);

// The suggested name of an export made on `date`: "tallymed-sales-YYYYMMDD.csv".
std::string salesCsvFileName(const DateTime& date);

} // namespace tallymed
