#pragma once

#include "../models/entities.h"
#include "store_unit.h"

#include <string>
#include <vector>

namespace tallymed {

// The catalog: products and suppliers. SQL in catalog_sql.h. The contracts are on the
// AppDatabase members of the same names.
class CatalogStore : public StoreUnit {
public:
    using StoreUnit::StoreUnit;

    std::string addProduct(const ProductInput& input, const std::string& pharmacyId);
    std::string insertProduct(const ProductInput& input, TimePoint now, const std::string& pharmacyId);
    void updateProduct(const ProductInput& input, const std::string& pharmacyId, const std::string& productId);
    std::int64_t updateProductAndRepriceStock(const std::string& userId, const ProductInput& input,
                                              const std::string& pharmacyId, const std::string& productId);
    std::string addSupplier(const SupplierInput& input, const std::string& pharmacyId);
    std::vector<Supplier> listSuppliers(const std::string& pharmacyId);
};

} // namespace tallymed
