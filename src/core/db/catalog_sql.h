#pragma once

#include "edit_time_sql.h"

namespace tallymed::catalog_sql {

// The eleven catalog columns (name through is_active) come in the same order in both.
inline constexpr const char* insertProduct =
    "INSERT INTO products (id, pharmacy_id, name, generic_name, sku, barcode, category, unit_of_measure, "
    "reorder_level, default_selling_price, requires_prescription, vat_applicable, is_active, created_at, "
    "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)";
inline constexpr const char* updateProduct =
    "UPDATE products SET name = ?, generic_name = ?, sku = ?, barcode = ?, category = ?, unit_of_measure = ?, "
    "reorder_level = ?, default_selling_price = ?, requires_prescription = ?, vat_applicable = ?, is_active = ?, "
    "updated_at = " TALLYMED_EDIT_TIME " WHERE id = ? AND pharmacy_id = ? AND deleted_at IS NULL";

// The batches a sale would draw from (as stock_sql's sellable filter) that do not yet carry the
// price: the ones a reprice changes. Binds: product id, pharmacy id, status, today, price.
#define TALLYMED_REPRICED_BATCHES                                                                                      \
    "product_id = ? AND pharmacy_id = ? AND deleted_at IS NULL AND status = ? AND quantity_remaining > 0 AND "         \
    "(expiry_date IS NULL OR expiry_date >= ?) AND selling_price <> ?"
inline constexpr const char* batchesToReprice = "SELECT COUNT(*) AS batches, COALESCE(SUM(quantity_remaining), 0) AS "
                                                "units FROM stock_batches WHERE " TALLYMED_REPRICED_BATCHES;
// Binds: price, updated_at, then the five of the filter.
inline constexpr const char* repriceBatches =
    "UPDATE stock_batches SET selling_price = ?, updated_at = ? WHERE " TALLYMED_REPRICED_BATCHES;
#undef TALLYMED_REPRICED_BATCHES

inline constexpr const char* insertSupplier =
    "INSERT INTO suppliers (id, pharmacy_id, name, phone, email, address, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)";
inline constexpr const char* listSuppliers =
    "SELECT * FROM suppliers WHERE pharmacy_id = ? AND deleted_at IS NULL ORDER BY name COLLATE NOCASE, id";

} // namespace tallymed::catalog_sql
