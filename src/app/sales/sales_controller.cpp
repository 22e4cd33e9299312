#include "sales_controller.h"

#include "core/auth/permissions.h"

namespace tallymed {

ReceiptData SalesController::completeSale(const std::vector<SaleCartLine>& lines, const PaymentInput& payment) {
    OperationRunner& runner = m_ctx.runner;
    const Pharmacy pharmacy = runner.requirePharmacy();
    const AppUser cashier = runner.requireUser();
    runner.requirePermission(AppPermission::posSell);
    if (payment.discount > 0) {
        runner.requirePermission(AppPermission::posDiscount);
    }
    // The method's permission is looked up by code alone, so a method that is disabled or unknown
    // still needs a permission the user holds (cash for unknown codes).
    runner.requirePermission(PaymentMethodOption{.code = payment.paymentMethodCode}.permission());
    return runner.run([&] {
        ReceiptData receipt;
        try {
            receipt =
                m_ctx.database.completeSale(cashier, m_ctx.session.deviceCode, lines, payment, pharmacy, pharmacy.id);
        } catch (...) {
            // A sale refused for stock (another workstation sold the last units) must leave the
            // register showing what the store holds now, or the cashier tries the same again.
            try {
                WrittenRecords stock{.batchQuantitiesChanged = true};
                for (const SaleCartLine& line : lines) {
                    stock.productIds.push_back(line.productId);
                }
                m_ctx.host.refreshAfter(stock);
            } catch (const std::exception&) {
            }
            throw;
        }
        // The sale is written. Reporting a failure of what follows as a failed sale would have the
        // cashier ring it up again, so the receipt comes back regardless.
        runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            WrittenRecords written{.batchQuantitiesChanged = true, .receiptNumber = receipt.sale.receiptNumber};
            for (const SaleCartLine& line : lines) {
                written.productIds.push_back(line.productId);
            }
            m_ctx.host.refreshAfter(written);
        });
        return receipt;
    });
}

ReceiptData SalesController::loadReceipt(const std::string& saleId) {
    m_ctx.runner.requireAnyPermission({AppPermission::reportsView, AppPermission::posViewSales});
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    return m_ctx.database.loadReceipt(pharmacyId, saleId);
}

std::vector<SaleSummary> SalesController::listSales(std::optional<std::int64_t> limit, std::int64_t offset) {
    m_ctx.runner.requireAnyPermission({AppPermission::reportsView, AppPermission::posViewSales});
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    return m_ctx.database.listSales(pharmacyId, limit, offset);
}

void SalesController::load(const std::string& pharmacyId) {
    m_recentSales = m_ctx.database.listRecentSales(pharmacyId);
    m_todaySales = m_ctx.database.listTodaySales(pharmacyId);
}

std::optional<SaleSummary> SalesController::applySale(const std::string& pharmacyId, const std::string& receiptNumber,
                                                      const DateTime& today) {
    // The newest sale in the lists' own order (date, then row, from the last).
    std::vector<SaleSummary> newest = m_ctx.database.listSales(pharmacyId, 1, 0);
    if (newest.size() != 1 || newest.front().receiptNumber != receiptNumber) {
        return std::nullopt;
    }
    const SaleSummary& sale = newest.front();
    const auto follows = [&](const std::vector<SaleSummary>& list) {
        return list.empty() || list.front().saleDate <= sale.saleDate;
    };
    if (sale.saleDate.dateOnly() != today || !follows(m_recentSales) || !follows(m_todaySales)) {
        return std::nullopt;
    }
    m_recentSales.insert(m_recentSales.begin(), sale);
    if (m_recentSales.size() > static_cast<std::size_t>(AppDatabase::recentSalesLimit)) {
        m_recentSales.pop_back();
    }
    m_todaySales.insert(m_todaySales.begin(), sale);
    return sale;
}

void SalesController::clear() {
    m_recentSales = {};
    m_todaySales = {};
}

} // namespace tallymed
