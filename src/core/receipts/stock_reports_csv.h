#pragma once

#include "../models/adjustment_records.h"

#include <string>
#include <vector>

namespace tallymed {

// The stock valuation as CSV: "Product,Units,Value at cost,Value at selling price", one record per
// product, then a "Total" record; amounts with exactly two decimals, texts through `csvTextField`.
// Records end with a single line feed, the last one with none.
std::string buildValuationCsv(const StockValuation& valuation);

// The adjustments by reason as CSV: "Reason,Adjustments,Units in,Units out,Value at cost", one
// record per reason (its label; a key this version does not know as it is).
std::string buildAdjustmentsCsv(const std::vector<AdjustmentReasonTotal>& totals);

// "tallymed-stock-valuation-YYYYMMDD.csv" for the valued day, "tallymed-adjustments-YYYYMMDD-YYYYMMDD.csv".
std::string valuationCsvFileName(const DateTime& day);
std::string adjustmentsCsvFileName(const DateTime& firstDay, const DateTime& lastDay);

} // namespace tallymed
