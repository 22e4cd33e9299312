/*
 * Builds the stock valuation and adjustments CSV texts and their file names. Each builder collects
 * the header, one record per line and, for the valuation, a "Total" record as separate strings,
 * then `joined` puts them together; product names and reason labels go through `csvTextField`,
 * amounts through `formatAmount`.
 */
#include "stock_reports_csv.h"

#include "../util/money.h"
#include "sales_csv.h"

namespace tallymed {

namespace {

// Adds a line feed only before the second and later records, so the text never ends with one.
std::string joined(const std::vector<std::string>& records) {
    std::string csv;
    for (std::size_t i = 0; i < records.size(); ++i) {
        csv += (i ? "\n" : "") + records[i];
    }
    return csv;
}

} // namespace

std::string buildValuationCsv(const StockValuation& valuation) {
    std::vector<std::string> records{"Product,Units,Value at cost,Value at selling price"};
    for (const ValuationLine& line : valuation.lines) {
        records.push_back(csvTextField(line.productName) + "," + std::to_string(line.units) + "," +
                          formatAmount(line.valueAtCost) + "," + formatAmount(line.valueAtSellingPrice));
    }
    // The totals come from the valuation's own fields, not from summing the lines here.
    records.push_back("Total," + std::to_string(valuation.units) + "," + formatAmount(valuation.valueAtCost) + "," +
                      formatAmount(valuation.valueAtSellingPrice));
    return joined(records);
}

std::string buildAdjustmentsCsv(const std::vector<AdjustmentReasonTotal>& totals) {
    std::vector<std::string> records{"Reason,Adjustments,Units in,Units out,Value at cost"};
    for (const AdjustmentReasonTotal& t : totals) {
        // A reason key with no label is written as the key itself.
        records.push_back(csvTextField(AdjustmentReason::label(t.reason).value_or(t.reason)) + "," +
                          std::to_string(t.adjustments) + "," + std::to_string(t.unitsIn) + "," +
                          std::to_string(t.unitsOut) + "," + formatAmount(t.valueAtCost));
    }
    return joined(records);
}

std::string valuationCsvFileName(const DateTime& day) {
    return "tallymed-stock-valuation-" + formatCompactDate(day) + ".csv";
}

std::string adjustmentsCsvFileName(const DateTime& firstDay, const DateTime& lastDay) {
    return "tallymed-adjustments-" + formatCompactDate(firstDay) + "-" + formatCompactDate(lastDay) + ".csv";
}

} // namespace tallymed
