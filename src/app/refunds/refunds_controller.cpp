/*
 * Permission-checked entry points for refunds. Each read requires the reports or sales-view
 * permission and the current pharmacy, then reads through the database scoped to that pharmacy's
 * id. refundSale instead takes the pharmacy, the cashier and the refund permission up front,
 * writes the refund inside the runner's operation, and defers the cloud mark and the workspace
 * reload until after commit. saleIdForReceipt turns a receipt number into the sale id that
 * loadSaleRefundState takes.
 */
#include "refunds_controller.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"

namespace tallymed {

SaleRefundState RefundsController::loadSaleRefundState(const std::string& saleId) {
    m_ctx.runner.requireAnyPermission({AppPermission::reportsView, AppPermission::posViewSales});
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    return m_ctx.database.loadSaleRefundState(pharmacyId, saleId);
}

std::string RefundsController::saleIdForReceipt(const std::string& receiptNumber) {
    m_ctx.runner.requireAnyPermission({AppPermission::reportsView, AppPermission::posViewSales});
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    const auto saleId = m_ctx.database.findSaleIdByReceiptNumber(pharmacyId, receiptNumber);
    if (!saleId) {
        // An unknown receipt number ends in a StateError, so callers never get an empty id back.
        throw StateError("Sale not found.");
    }
    return *saleId;
}

RefundReceiptData RefundsController::refundSale(const RefundInput& input) {
    OperationRunner& runner = m_ctx.runner;
    // The guards run before the operation opens, so a refused refund writes nothing; the pharmacy
    // is passed both whole and as its id.
    const Pharmacy pharmacy = runner.requirePharmacy();
    const AppUser cashier = runner.requireUser();
    runner.requirePermission(AppPermission::posRefund);
    return runner.run([&] {
        RefundReceiptData receipt =
            m_ctx.database.refundSale(cashier, m_ctx.session.deviceCode, input, pharmacy, pharmacy.id);
        // The refund is written: a failed reload must not read as a failed refund, or the cashier
        // would pay the customer twice.
        runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            // Stock, the day's takings and the chart all move; refunds are rare enough for the
            // whole reload.
            m_ctx.host.refreshWorkspace();
        });
        return receipt;
    });
}

RefundReceiptData RefundsController::loadRefundReceipt(const std::string& refundId) {
    m_ctx.runner.requireAnyPermission({AppPermission::reportsView, AppPermission::posViewSales});
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    return m_ctx.database.loadRefundReceipt(pharmacyId, refundId);
}

std::vector<RefundSummary> RefundsController::listRefunds() {
    m_ctx.runner.requireAnyPermission({AppPermission::reportsView, AppPermission::posViewSales});
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    return m_ctx.database.listRefunds(pharmacyId);
}

} // namespace tallymed
