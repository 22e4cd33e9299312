#pragma once

#include "../models/entities.h"
#include "store_unit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

struct SaleCartLine;
class UsersStore;

// Sales and receipts. SQL in sales_sql.h. The contracts are on the AppDatabase members of the
// same names.
class SalesStore : public StoreUnit {
public:
    SalesStore(StoreConnection& connection, UsersStore& users) : StoreUnit(connection), m_users(users) {}

    ReceiptData completeSale(const AppUser& cashier, const std::string& deviceCode,
                             const std::vector<SaleCartLine>& items, const PaymentInput& payment,
                             const Pharmacy& pharmacy, const std::string& pharmacyId);
    ReceiptData loadReceipt(const std::string& pharmacyId, const std::string& saleId);
    std::optional<std::string> findSaleIdByReceiptNumber(const std::string& pharmacyId,
                                                         const std::string& receiptNumber);

private:
    // The sale's writes in one transaction with `t` as its time (the checks are done).
    ReceiptData writeSale(const AppUser& cashier, const std::string& deviceCode, const std::vector<SaleCartLine>& items,
                          const PaymentInput& payment, const Pharmacy& pharmacy, const std::string& pharmacyId,
                          double total, double subtotal, bool isCash, TimePoint t);
    // Takes one cart line's units from the product's sellable batches, first expiry first, inside
    // the caller's transaction. Throws the insufficient-stock StateError before writing anything.
    void deductProductForSale(const std::string& cashierId, std::int64_t lineOffset, TimePoint saleTime,
                              const std::string& pharmacyId, const std::string& productId, double unitPrice,
                              const std::string& productName, std::int64_t quantity, const std::string& saleId);

    UsersStore& m_users;
};

} // namespace tallymed
