#pragma once

#include "../models/refund_records.h"
#include "store_unit.h"

#include <set>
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

    // What another workstation's snapshot carries of refunds and closings (rows in local form).
    struct MergeInput {
        std::string pharmacyId;
        std::vector<Row> refunds;
        std::vector<Row> refundItems;
        std::vector<Row> stockMovements;
        std::vector<Row> cashFloats;
        std::vector<Row> dayClosings;
        std::vector<Row> auditEvents;
        // Batches that arrived in the same merge: they already carry the cloud's units left.
        std::set<std::string> batchesNewInMerge;
    };
    // Copies the refunds, cash floats and closings this workstation does not hold yet, with the
    // refunds' items, stock movements (putting units back on batches held here) and audit events,
    // inside the caller's transaction. Rows are append-only: one already here is never changed, and
    // two refunds of the same units from two registers are both kept. Returns how many refunds,
    // floats and closings were new. Throws StateError for a row that refers to a sale, sale item,
    // batch, product or user this workstation does not know, or a movement that is no refund's.
    std::int64_t mergeAppendOnly(const MergeInput& input);

private:
    std::string writeRefund(const AppUser& cashier, const std::string& deviceCode, const RefundInput& input,
                            const Pharmacy& pharmacy, const std::string& pharmacyId, bool returnToStock, TimePoint t);

    UsersStore& m_users;
};

} // namespace tallymed
