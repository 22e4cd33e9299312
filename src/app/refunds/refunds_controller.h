#pragma once

#include "app/common/controller_context.h"

#include "core/models/refund_records.h"

#include <string>
#include <vector>

namespace tallymed {

// Refunds of completed sales: what a sale has left to refund, the refund itself and its receipt.
class RefundsController {
public:
    explicit RefundsController(ControllerContext context) : m_ctx(context) {}

    // ---- Operations (guards documented on AppState) ----
    SaleRefundState loadSaleRefundState(const std::string& saleId);
    std::string saleIdForReceipt(const std::string& receiptNumber);
    RefundReceiptData refundSale(const RefundInput& input);
    RefundReceiptData loadRefundReceipt(const std::string& refundId);
    std::vector<RefundSummary> listRefunds();

private:
    ControllerContext m_ctx;
};

} // namespace tallymed
