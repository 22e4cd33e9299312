#include "core/receipts/sales_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallymed {
namespace {

SaleSummary sale(const std::string& number, const DateTime& at, double total, const std::string& method,
                 std::optional<std::string> reference, std::int64_t items) {
    return SaleSummary{"id-" + number, number, at, total, method, std::move(reference), items};
}

TEST(SalesCsv, EscapesOnlyFieldsThatNeedIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MP240105.1234", "MP240105.1234"},
        {"", ""},
        {"ref, with comma", "\"ref, with comma\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"Paracétamol 500mg", "Paracétamol 500mg"},
    };
    for (const auto& [field, expected] : cases) {
        EXPECT_EQ(escapeCsv(field), expected) << field;
    }
}

TEST(SalesCsv, HeaderThenOneRecordPerSaleWithoutATrailingLineBreak) {
    EXPECT_EQ(buildSalesCsv({}), "Receipt,Date,Payment method,Reference,Items,Total");

    const std::vector<SaleSummary> sales = {
        sale("HLP-T1-20240105-0002", DateTime{2024, 1, 5, 14, 3, 59, 999000}, 1234.5, "MTN MoMo", "0244, \"A\"", 3),
        sale("HLP-T1-20240105-0001", DateTime{2024, 1, 5, 8, 0, 0}, 7.5, "Cash", std::nullopt, 0),
        sale("HLP-T1-20231231-0007", DateTime{2023, 12, 31, 23, 59, 0}, 1000000, "Bank Transfer", "TRX9", 12),
    };
    EXPECT_EQ(buildSalesCsv(sales), "Receipt,Date,Payment method,Reference,Items,Total\n"
                                    "HLP-T1-20240105-0002,05/01/2024 14:03,MTN MoMo,\"0244, \"\"A\"\"\",3,1234.50\n"
                                    "HLP-T1-20240105-0001,05/01/2024 08:00,Cash,,0,7.50\n"
                                    "HLP-T1-20231231-0007,31/12/2023 23:59,Bank Transfer,TRX9,12,1000000.00");
}

TEST(SalesCsv, SuggestedFileNameCarriesTheCompactDate) {
    EXPECT_EQ(salesCsvFileName(DateTime{2024, 1, 5, 17, 45, 0}), "tallymed-sales-20240105.csv");
    EXPECT_EQ(salesCsvFileName(DateTime{2025, 12, 31}), "tallymed-sales-20251231.csv");
}

} // namespace
} // namespace tallymed
