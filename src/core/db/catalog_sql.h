#pragma once

namespace tallymed::catalog_sql {

// The eleven catalog columns (name through is_active) come in the same order in both.
inline constexpr const char* insertProduct =
    "INSERT INTO products (id, pharmacy_id, name, generic_name, sku, barcode, category, unit_of_measure, "
    "reorder_level, default_selling_price, requires_prescription, vat_applicable, is_active, created_at, "
    "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)";
inline constexpr const char* updateProduct =
    "UPDATE products SET name = ?, generic_name = ?, sku = ?, barcode = ?, category = ?, unit_of_measure = ?, "
    "reorder_level = ?, default_selling_price = ?, requires_prescription = ?, vat_applicable = ?, is_active = ?, "
    "updated_at = ? WHERE id = ? AND pharmacy_id = ? AND deleted_at IS NULL";

inline constexpr const char* insertSupplier =
    "INSERT INTO suppliers (id, pharmacy_id, name, phone, email, address, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)";
inline constexpr const char* listSuppliers =
    "SELECT * FROM suppliers WHERE pharmacy_id = ? AND deleted_at IS NULL ORDER BY name COLLATE NOCASE, id";

} // namespace tallymed::catalog_sql
