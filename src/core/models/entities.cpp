/*
 * Builds each row record from a database Row through the read helpers, which throw FormatError
 * when a column breaks its rule. Several fromMap methods also read columns they then discard
 * (pharmacy_id, timestamps, password_hash, product_id and others), so a row whose unused columns
 * are missing or malformed fails too, not only one whose kept columns are bad. ProductStock reuses
 * Product::fromMap on the same row before reading its stock columns. The remaining methods answer
 * small questions about a record already built: which permissions a user holds and which
 * permission a payment method needs.
 */
#include "entities.h"

#include "row_reader.h"

namespace tallymed {

using namespace read;

Pharmacy Pharmacy::fromMap(const Row& row) {
    // Braced aggregate initialisation fills the fields in declaration order, so the column reads
    // here must stay in the same order as Pharmacy's fields.
    Pharmacy p{requiredText(row, "id"),
               requiredText(row, "name"),
               optionalText(row, "address"),
               optionalText(row, "phone"),
               optionalText(row, "tin"),
               optionalText(row, "vat_number"),
               optionalText(row, "license_number"),
               optionalText(row, "receipt_prefix")};
    // Parsed and dropped: a missing or unparsable created_at or updated_at still throws, although
    // Pharmacy keeps neither.
    timestamp(row, "created_at");
    timestamp(row, "updated_at");
    return p;
}

AppUser AppUser::fromMap(const Row& row) {
    // Read first because the role is used twice: it is stored in the record and passed with the
    // optional permissions_json (nullopt when NULL) to permissionsFromJson.
    const std::string role = requiredText(row, "role");
    // A NULL is_active reads as active; any other number counts as active only when it is exactly
    // 1.
    AppUser u{requiredText(row, "id"),
              requiredText(row, "pharmacy_id"),
              requiredText(row, "name"),
              requiredText(row, "username"),
              role,
              permissionsFromJson(optionalText(row, "permissions_json"), role),
              flag(row, "is_active", true)};
    // Only checks the column: NULL passes, a non-text value throws, and the hash never enters the
    // record.
    optionalText(row, "password_hash");
    timestamp(row, "created_at");
    timestamp(row, "updated_at");
    optionalTimestamp(row, "last_login_at");
    return u;
}

// Stops at the first key the user holds; an empty list gives false.
bool AppUser::hasAnyPermission(const std::vector<std::string>& keys) const {
    for (const auto& key : keys) {
        if (hasPermission(key)) {
            return true;
        }
    }
    return false;
}

Product Product::fromMap(const Row& row) {
    // reorder_level, default_selling_price and the three flags have no default here, so a NULL in
    // any of them throws, while the optional text columns give nullopt.
    Product p{requiredText(row, "id"),
              requiredText(row, "name"),
              optionalText(row, "generic_name"),
              optionalText(row, "sku"),
              optionalText(row, "barcode"),
              optionalText(row, "category"),
              requiredText(row, "unit_of_measure"),
              integer(row, "reorder_level"),
              real(row, "default_selling_price"),
              flag(row, "requires_prescription"),
              flag(row, "vat_applicable"),
              flag(row, "is_active")};
    requiredText(row, "pharmacy_id");
    timestamp(row, "created_at");
    timestamp(row, "updated_at");
    optionalTimestamp(row, "deleted_at");
    return p;
}

ProductStock ProductStock::fromMap(const Row& row) {
    ProductStock s;
    s.product = Product::fromMap(row);
    // A NULL on_hand reads as 0 rather than failing.
    s.onHand = integer(row, "on_hand", 0);
    s.earliestExpiry = optionalTimestamp(row, "earliest_expiry");
    const auto price = optionalReal(row, "selling_price");
    // A row's own selling_price wins over the product default: selling_price NULL with
    // default_selling_price 4.50 gives 4.50; selling_price 5.00 gives 5.00 whatever the default.
    s.sellingPrice = price ? *price : real(row, "default_selling_price");
    return s;
}

Supplier Supplier::fromMap(const Row& row) {
    Supplier s{requiredText(row, "id"), requiredText(row, "name"), optionalText(row, "phone"),
               optionalText(row, "email"), optionalText(row, "address")};
    requiredText(row, "pharmacy_id");
    timestamp(row, "created_at");
    timestamp(row, "updated_at");
    optionalTimestamp(row, "deleted_at");
    return s;
}

StockBatchView StockBatchView::fromMap(const Row& row) {
    // The row's id is read last because StockBatchView declares id after status.
    StockBatchView b{requiredText(row, "product_name"),
                     optionalText(row, "supplier_name"),
                     optionalText(row, "batch_number"),
                     optionalTimestamp(row, "expiry_date"),
                     optionalReal(row, "cost_price"),
                     integer(row, "quantity_remaining"),
                     timestamp(row, "received_at"),
                     requiredText(row, "status"),
                     requiredText(row, "id")};
    // product_id, selling_price and quantity_received are checked but not kept in the view.
    requiredText(row, "product_id");
    real(row, "selling_price");
    integer(row, "quantity_received");
    return b;
}

SaleSummary SaleSummary::fromMap(const Row& row) {
    // item_count, refunded_total and refunded_item_count fall back to 0 when NULL, so a sale with
    // no refunds reads as 0 refunded.
    SaleSummary s{requiredText(row, "id"),
                  requiredText(row, "receipt_number"),
                  timestamp(row, "sale_date"),
                  real(row, "total"),
                  requiredText(row, "payment_method"),
                  optionalText(row, "payment_reference"),
                  integer(row, "item_count", 0),
                  real(row, "refunded_total", 0.0),
                  integer(row, "refunded_item_count", 0)};
    optionalText(row, "payment_method_code");
    return s;
}

StockAlert StockAlert::expiring(const Row& row) {
    // An expiry alert carries the batch's remaining quantity and a reorder level fixed at 0.
    return StockAlert{requiredText(row, "product_name"), integer(row, "quantity_remaining"), 0,
                      optionalText(row, "batch_number"), optionalTimestamp(row, "expiry_date")};
}

StockAlert StockAlert::lowStock(const Row& row) {
    // A low-stock alert reads the product's name column (not product_name), takes a NULL on_hand
    // as 0 and has no batch or expiry.
    return StockAlert{requiredText(row, "name"), integer(row, "on_hand", 0), integer(row, "reorder_level"),
                      std::nullopt, std::nullopt};
}

PaymentMethodOption PaymentMethodOption::fromMap(const Row& row) {
    // brand_color is read as a 64-bit integer and narrowed to 32 bits, keeping its low 32 bits; a
    // NULL gives defaultBrandColor.
    return PaymentMethodOption{
        requiredText(row, "code"),
        requiredText(row, "display_name"),
        flag(row, "enabled", true),
        integer(row, "sort_order", 0),
        flag(row, "requires_reference", false),
        optionalText(row, "asset_path"),
        static_cast<std::uint32_t>(integer(row, "brand_color", static_cast<std::int64_t>(defaultBrandColor)))};
}

std::string PaymentMethodOption::permission() const {
    if (code == "cash") return AppPermission::paymentsAcceptCash;
    if (code == "mtn_momo") return AppPermission::paymentsAcceptMtnMomo;
    if (code == "telecel_cash") return AppPermission::paymentsAcceptTelecelCash;
    if (code == "at_money") return AppPermission::paymentsAcceptAtMoney;
    if (code == "card") return AppPermission::paymentsAcceptCard;
    if (code == "bank_transfer") return AppPermission::paymentsAcceptBankTransfer;
    // Any code outside the six listed maps to the cash permission.
    return AppPermission::paymentsAcceptCash;
}

ReceiptSale ReceiptSale::fromMap(const Row& row) {
    ReceiptSale s{requiredText(row, "receipt_number"),
                  timestamp(row, "sale_date"),
                  real(row, "subtotal"),
                  real(row, "discount"),
                  real(row, "tax"),
                  real(row, "total"),
                  requiredText(row, "payment_method"),
                  optionalText(row, "payment_reference"),
                  real(row, "amount_paid"),
                  real(row, "change_due")};
    // Rows merged from elsewhere may hold an empty text where this workstation writes NULL.
    if (s.paymentReference && s.paymentReference->empty()) {
        // Reset to nullopt so callers need test only for presence, as buildReceiptPdf's Reference
        // row does alongside its own empty check.
        s.paymentReference.reset();
    }
    // Read only so a row without an id or payment_method_code of the wrong type fails.
    requiredText(row, "id");
    optionalText(row, "payment_method_code");
    return s;
}

} // namespace tallymed
