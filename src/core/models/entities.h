/*
 * Declares the program's plain data records in two groups. Row records come from database rows
 * through their static fromMap (or the two StockAlert builders); DashboardMetrics,
 * OnboardingStatus, ReceiptLine, ReceiptData and CloudStatus have no builder here and are filled
 * field by field. ReceiptData gathers a Pharmacy, the cashier's AppUser, a ReceiptSale and its
 * lines, and is what buildReceiptPdf prints. Input records hold what screens collected, mostly as
 * plain strings where the row records use optionals. Row records default operator==, so two
 * records compare equal exactly when every field does.
 */
#pragma once

#include "../auth/permissions.h"
#include "../db/row.h"
#include "../util/dates.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// ---- Row records: made by the store from rows, never changed afterwards. ----

struct Pharmacy {
    std::string id;
    std::string name;
    std::optional<std::string> address;
    std::optional<std::string> phone;
    std::optional<std::string> tin;
    std::optional<std::string> vatNumber;
    std::optional<std::string> licenseNumber;
    // Kept as stored; receiptPrefixForName is where a prefix is derived from the name.
    std::optional<std::string> receiptPrefix;

    static Pharmacy fromMap(const Row& row);
    bool operator==(const Pharmacy&) const = default;
};

struct AppUser {
    std::string id;
    std::string pharmacyId;
    std::string name;
    std::string username;
    std::string role;
    // Looked up by exact key through count, so hasPermission is a set membership test.
    PermissionSet permissions;
    bool isActive = true;

    static AppUser fromMap(const Row& row);
    // Exact, case-sensitive key match; an empty set grants nothing.
    bool hasPermission(const std::string& key) const { return permissions.count(key) > 0; }
    bool hasAnyPermission(const std::vector<std::string>& keys) const;
    bool operator==(const AppUser&) const = default;
};

struct Product {
    std::string id;
    std::string name;
    std::optional<std::string> genericName;
    std::optional<std::string> sku;
    std::optional<std::string> barcode;
    std::optional<std::string> category;
    // The "unit" default applies only to a record built in code: fromMap requires the column.
    std::string unitOfMeasure = "unit";
    std::int64_t reorderLevel = 0;
    double defaultSellingPrice = 0;
    bool requiresPrescription = false;
    bool vatApplicable = false;
    bool isActive = true;

    static Product fromMap(const Row& row);
    bool operator==(const Product&) const = default;
};

struct ProductStock {
    Product product;
    std::int64_t onHand = 0;
    // nullopt when the row's earliest_expiry is NULL or empty text.
    std::optional<DateTime> earliestExpiry;
    // The batch selling price when the row has one, else the product's default price.
    double sellingPrice = 0;

    static ProductStock fromMap(const Row& row);
    bool operator==(const ProductStock&) const = default;
};

struct Supplier {
    std::string id;
    std::string name;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> address;

    static Supplier fromMap(const Row& row);
    bool operator==(const Supplier&) const = default;
};

struct StockBatchView {
    std::string productName;
    std::optional<std::string> supplierName;
    std::optional<std::string> batchNumber;
    std::optional<DateTime> expiryDate;
    // nullopt when no cost was recorded for the batch.
    std::optional<double> costPrice;
    std::int64_t quantityRemaining = 0;
    DateTime receivedAt;
    std::string status;
    // The batch's own id: lets a loaded list take a sale's new quantities without a reload.
    std::string id;

    static StockBatchView fromMap(const Row& row);
    bool operator==(const StockBatchView&) const = default;
};

// The loaded batch list, newest receipt first. A deque: a received batch goes in at the front
// without moving the 100 000 behind it.
using StockBatchList = std::deque<StockBatchView>;

struct SaleSummary {
    std::string id;
    std::string receiptNumber;
    DateTime saleDate;
    double total = 0;
    std::string paymentMethod;
    std::optional<std::string> paymentReference;
    // 0 when the row gives NULL.
    std::int64_t itemCount = 0;
    // What refunds took back, from any workstation (0 when none).
    double refundedTotal = 0;
    std::int64_t refundedItemCount = 0;

    static SaleSummary fromMap(const Row& row);
    bool operator==(const SaleSummary&) const = default;
};

struct StockAlert {
    std::string productName;
    // on_hand for a low-stock alert, quantity_remaining for an expiry alert.
    std::int64_t quantity = 0;
    // Always 0 in an expiry alert; only low-stock alerts read it from the row.
    std::int64_t reorderLevel = 0;
    std::optional<std::string> batchNumber;
    std::optional<DateTime> expiryDate;

    static StockAlert expiring(const Row& row);
    static StockAlert lowStock(const Row& row);
    bool operator==(const StockAlert&) const = default;
};

struct PaymentMethodOption {
    // Both the field default and the value fromMap uses when brand_color is NULL.
    static constexpr std::uint32_t defaultBrandColor = 0xFF1E2A6Bu;

    std::string code;
    std::string displayName;
    bool enabled = true;
    std::int64_t sortOrder = 0;
    bool requiresReference = false;
    std::optional<std::string> assetPath;
    std::uint32_t brandColor = defaultBrandColor;

    static PaymentMethodOption fromMap(const Row& row);
    // Matches only the exact code "cash".
    bool isCash() const { return code == "cash"; }
    // The permission key that allows taking payment by this method.
    std::string permission() const;
    bool operator==(const PaymentMethodOption&) const = default;
};

// Counts and totals filled by the store; no fromMap, so every field keeps its zero default until
// set.
struct DashboardMetrics {
    double todaySalesTotal = 0.0;
    std::int64_t todaySalesCount = 0;
    std::int64_t lowStockCount = 0;
    std::int64_t expiringSoonCount = 0;
    std::int64_t activeProductCount = 0;
    bool operator==(const DashboardMetrics&) const = default;
};

struct OnboardingStatus {
    bool hasSuppliers = false;
    bool hasProducts = false;
    bool hasSellableStock = false;
    bool hasSales = false;
    bool walkthroughComplete = false;
    bool operator==(const OnboardingStatus&) const = default;
};

struct ReceiptSale {
    std::string receiptNumber;
    DateTime saleDate;
    double subtotal = 0;
    double discount = 0;
    double tax = 0;
    double total = 0;
    std::string paymentMethod;
    // Never holds an empty string after fromMap, which turns one into nullopt.
    std::optional<std::string> paymentReference;
    double amountPaid = 0;
    double changeDue = 0;

    static ReceiptSale fromMap(const Row& row);
    bool operator==(const ReceiptSale&) const = default;
};

struct ReceiptLine {
    std::string productName;
    std::int64_t quantity = 0;
    double unitPrice = 0;
    double lineTotal = 0;
    bool operator==(const ReceiptLine&) const = default;
};

// Every part is copied in by value; buildReceiptPdf reads the pharmacy header fields, the
// cashier's name, the sale totals and each line.
struct ReceiptData {
    Pharmacy pharmacy;
    AppUser cashier;
    ReceiptSale sale;
    std::vector<ReceiptLine> lines;
    bool operator==(const ReceiptData&) const = default;
};

// notChecked is the starting state, matching CloudStatus's default message.
enum class CloudConnectionState { notChecked, checking, connected, unavailable };

struct CloudStatus {
    CloudConnectionState state = CloudConnectionState::notChecked;
    std::string message = "Cloud status has not been checked on this workstation.";
    // Unset until a check has filled them in.
    std::optional<std::string> projectRef;
    std::optional<std::int64_t> schemaVersion;
    std::optional<DateTime> checkedAt;
    bool operator==(const CloudStatus&) const = default;
};

// ---- Input records: built by screens, consumed by the store. ----

struct PharmacySetupInput {
    // Plain strings: a blank field arrives as an empty string rather than as nullopt.
    std::string name;
    std::string address;
    std::string phone;
    std::string tin;
    std::string vatNumber;
    std::string licenseNumber;
    std::string receiptPrefix;
};

struct AdminSetupInput {
    std::string name;
    std::string username;
    std::string password;
};

struct PharmacySettingsInput {
    std::string name;
    std::string address;
    std::string phone;
    std::string tin;
    std::string vatNumber;
    std::string licenseNumber;
    std::string receiptPrefix;
    // The only field PharmacySetupInput lacks.
    std::string deviceCode;
};

struct UserInput {
    std::string name;
    std::string username;
    // nullopt leaves a password unset; an empty string is still a value.
    std::optional<std::string> password;
    std::string role;
    PermissionSet permissions;
    bool isActive = true;
};

struct ProductInput {
    std::string name;
    std::string genericName;
    std::string sku;
    std::string barcode;
    std::string category;
    std::string unitOfMeasure = "unit";
    std::int64_t reorderLevel = 0;
    double defaultSellingPrice = 0;
    bool requiresPrescription = false;
    bool vatApplicable = false;
    bool isActive = true;
};

struct SupplierInput {
    std::string name;
    std::string phone;
    std::string email;
    std::string address;
};

struct StockReceiptInput {
    std::string productId;
    // nullopt receives the stock without a supplier.
    std::optional<std::string> supplierId;
    std::optional<std::string> batchNumber;
    std::optional<DateTime> expiryDate;
    // Starts at 0; the screen must set it.
    std::int64_t quantity = 0;
    std::optional<double> costPrice;
    double sellingPrice = 0;
    DateTime receivedAt;
};

struct PaymentInput {
    std::string paymentMethod;
    double amountPaid = 0;
    // Carried alongside the displayed paymentMethod text; PaymentMethodOption::code is the kind of
    // value it holds.
    std::string paymentMethodCode;
    std::string reference;
    double discount = 0;
    double tax = 0;
};

struct PaymentMethodUpdate {
    // Names the payment method to change; the other fields are its new settings.
    std::string code;
    bool enabled = true;
    bool requiresReference = false;
    std::int64_t sortOrder = 0;
};

} // namespace tallymed
