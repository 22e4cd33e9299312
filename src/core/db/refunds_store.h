/*
 * Declares the refund store, which works over the shared store connection and keeps a reference to
 * the users store so it can load a refund's cashier for the receipt. refundSale, the loaders and
 * the listings are public; writeRefund is the private step that refundSale retries.
 */
#pragma once

#include "../models/refund_records.h"
#include "store_unit.h"

#include <string>
#include <vector>

namespace tallymed {

class UsersStore;

// Refunds of completed sales. SQL in refunds_sql.h. The contracts are on the AppDatabase members
// of the same names.
class RefundsStore : public StoreUnit {
public:
    RefundsStore(StoreConnection& connection, UsersStore& users) : StoreUnit(connection), m_users(users) {}

    SaleRefundState loadSaleRefundState(const std::string& pharmacyId, const std::string& saleId);
    RefundReceiptData refundSale(const AppUser& cashier, const std::string& deviceCode, const RefundInput& input,
                                 const Pharmacy& pharmacy, const std::string& pharmacyId);
    RefundReceiptData loadRefundReceipt(const std::string& pharmacyId, const std::string& refundId);
    std::vector<RefundSummary> listRefunds(const std::string& pharmacyId);
    std::vector<RefundSummary> listRefundsOfDay(const std::string& pharmacyId, const DateTime& day);

private:
    std::string writeRefund(const AppUser& cashier, const std::string& deviceCode, const RefundInput& input,
                            const Pharmacy& pharmacy, const std::string& pharmacyId, bool returnToStock, TimePoint t);

    // Held by reference: the users store must outlive this one.
    UsersStore& m_users;
};

} // namespace tallymed
