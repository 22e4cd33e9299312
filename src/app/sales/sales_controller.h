#pragma once

#include "app/common/controller_context.h"

#include "core/models/entities.h"
#include "core/models/sale_cart_line.h"
#include "core/util/dates.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// Sales and receipts: completing a sale, reading stored receipts and sales pages, and the two
// sales lists of the workspace (recent and today's).
class SalesController {
public:
    explicit SalesController(ControllerContext context) : m_ctx(context) {}

    // ---- Operations (guards documented on AppState) ----
    ReceiptData completeSale(const std::vector<SaleCartLine>& lines, const PaymentInput& payment);
    ReceiptData loadReceipt(const std::string& saleId);
    std::vector<SaleSummary> listSales(std::optional<std::int64_t> limit, std::int64_t offset);

    // ---- Lists ----
    const std::vector<SaleSummary>& recentSales() const { return m_recentSales; }
    const std::vector<SaleSummary>& todaySales() const { return m_todaySales; }

    // Recent, then today's sales.
    void load(const std::string& pharmacyId);
    // Puts the sale just completed (`receiptNumber`, on `today`) at the head of both lists and
    // returns it; none, changing nothing, when it is not the newest stored sale of today (a
    // clock set back, another writer), and then the lists must be loaded.
    std::optional<SaleSummary> applySale(const std::string& pharmacyId, const std::string& receiptNumber,
                                         const DateTime& today);
    void clear();

private:
    ControllerContext m_ctx;
    std::vector<SaleSummary> m_recentSales;
    std::vector<SaleSummary> m_todaySales;
};

} // namespace tallymed
