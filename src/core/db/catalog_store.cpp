// Catalog writes and reads: products and suppliers.
#include "catalog_store.h"

#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/money.h"
#include "../util/text.h"
#include "catalog_sql.h"

#include <cmath>

namespace tallymed {

namespace {

// Text that blankToNull turns into nothing is bound as SQL NULL; otherwise its result is bound, so
// blank optional fields such as SKU or barcode are stored as absent rather than as empty strings.
SqlValue nullable(const std::string& text) {
    auto v = blankToNull(std::string_view(text));
    return v ? SqlValue{*v} : SqlValue{};
}

// The flags are bound as the integers 1 and 0.
SqlValue flagValue(bool b) {
    return SqlValue{std::int64_t{b ? 1 : 0}};
}

// The store is the last gate before the stock figures: no caller may leave a nameless product
// or a negative price or threshold behind.
void checkProductInput(const ProductInput& input) {
    if (isBlank(input.name)) {
        throw StateError("Product name is required.");
    }
    requireStorableText(input.name, "Product name");
    requireStorableText(input.genericName, "Generic name");
    requireStorableText(input.sku, "SKU");
    requireStorableText(input.barcode, "Barcode");
    requireStorableText(input.category, "Category");
    requireStorableText(input.unitOfMeasure, "Unit");
    // std::isfinite also rejects NaN and infinity, which the < 0 test alone would let through
    // because NaN compares false against everything.
    if (!std::isfinite(input.defaultSellingPrice) || input.defaultSellingPrice < 0) {
        throw StateError("Default selling price must be 0 or more.");
    }
    if (input.reorderLevel < 0) {
        throw StateError("Reorder level must be 0 or more.");
    }
}

// The unit is stored trimmed, and a blank one falls back to "unit", so unit_of_measure is never
// written empty; for example "  box " is stored as "box".
std::string unitOrDefault(const std::string& unit) {
    std::string trimmed = trim(unit);
    return trimmed.empty() ? "unit" : trimmed;
}

// The eleven catalog columns in the order of the INSERT and UPDATE statements below.
std::vector<SqlValue> catalogValues(const ProductInput& input) {
    // Both statements depend on this order: in the INSERT these eleven follow id and pharmacy_id,
    // and in the UPDATE they are the SET values that come before updated_at, id and pharmacy_id.
    return {trim(input.name),
            nullable(input.genericName),
            nullable(input.sku),
            nullable(input.barcode),
            nullable(input.category),
            unitOrDefault(input.unitOfMeasure),
            input.reorderLevel,
            input.defaultSellingPrice,
            flagValue(input.requiresPrescription),
            flagValue(input.vatApplicable),
            flagValue(input.isActive)};
}

} // namespace

// Passes the current time to insertProduct, which takes the instant as a parameter so that the id
// and both timestamps come from one moment.
std::string CatalogStore::addProduct(const ProductInput& input, const std::string& pharmacyId) {
    database();
    return insertProduct(input, now(), pharmacyId);
}

std::string CatalogStore::insertProduct(const ProductInput& input, TimePoint now, const std::string& pharmacyId) {
    database();
    // Validation runs before any id is made, so rejected input writes nothing.
    checkProductInput(input);
    const std::string id = makeId(now);
    const std::string ts = formatTimestamp(now);
    std::vector<SqlValue> args{id, pharmacyId};
    for (auto& v : catalogValues(input)) {
        args.push_back(std::move(v));
    }
    // created_at and updated_at start out equal; deleted_at is set to NULL by the statement
    // itself.
    args.emplace_back(ts);
    args.emplace_back(ts);
    execute(catalog_sql::insertProduct, args);
    return id;
}

void CatalogStore::updateProduct(const ProductInput& input, const std::string& pharmacyId,
                                 const std::string& productId) {
    database();
    checkProductInput(input);
    std::vector<SqlValue> args = catalogValues(input);
    args.emplace_back(nowTimestamp());
    args.emplace_back(productId);
    args.emplace_back(pharmacyId);
    const int changed = execute(catalog_sql::updateProduct, args);
    // The UPDATE matches only a live product of this pharmacy, so zero changed rows covers an
    // unknown id, another pharmacy's product and a deleted product alike.
    if (changed == 0) {
        throw StateError("Product not found.");
    }
}

// Returns the units held in the batches that took the new price, or 0 when no sellable batch
// needed it.
std::int64_t CatalogStore::updateProductAndRepriceStock(const std::string& userId, const ProductInput& input,
                                                        const std::string& pharmacyId, const std::string& productId) {
    database();
    checkProductInput(input);
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    // today is the local calendar date, compared with expiry_date using >=, so a batch that
    // expires today still counts as sellable and is repriced.
    const std::string today = formatIsoDate(toLocal(t));
    const double price = input.defaultSellingPrice;
    std::int64_t units = 0;
    // The product update, the batch reprice and the audit event commit together; any throw inside,
    // such as "Product not found.", rolls back all three.
    transaction([&] {
        std::vector<SqlValue> args = catalogValues(input);
        args.emplace_back(ts);
        args.emplace_back(productId);
        args.emplace_back(pharmacyId);
        if (execute(catalog_sql::updateProduct, args) == 0) {
            throw StateError("Product not found.");
        }
        const std::vector<SqlValue> filter{productId, pharmacyId, std::string("active"), today, price};
        const auto rows = query(catalog_sql::batchesToReprice, filter);
        const auto column = [&](std::size_t i) {
            // Reads one column of the single aggregate row as an integer; a missing row or a
            // non-integer value reads as 0.
            const std::int64_t* n = rows.empty() ? nullptr : std::get_if<std::int64_t>(&rows.front().values().at(i));
            return n ? *n : std::int64_t{0};
        };
        const std::int64_t batches = column(0);
        units = column(1);
        // When no batch qualifies there is no update and no audit event, and units is 0 as well,
        // because SUM over no rows is coalesced to 0.
        if (batches == 0) {
            return;
        }
        std::vector<SqlValue> update{price, ts};
        // The update binds the price and updated_at, then the same five filter values in the same
        // order, so it changes the batches that were just counted.
        update.insert(update.end(), filter.begin(), filter.end());
        execute(catalog_sql::repriceBatches, update);
        // Batch prices are what the register charges, so changing them is a business event of its own.
        const auto counted = [](std::int64_t n, const char* one, const char* many) {
            // For example, 1 gives "1 unit" and 12 gives "12 units", so the event reads "Repriced
            // 12 units in 2 batches of ..." followed by the product name and price.
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        insertAuditEvent(userId,
                         "Repriced " + counted(units, "unit", "units") + " in " + counted(batches, "batch", "batches") +
                             " of " + trim(input.name) + " to " + formatMoney(price),
                         "products.reprice", t, pharmacyId);
    });
    return units;
}

std::string CatalogStore::addSupplier(const SupplierInput& input, const std::string& pharmacyId) {
    database();
    // Suppliers get the same gate as products: a non-blank name, storable text in every field, and
    // blank contact fields stored as NULL.
    if (isBlank(input.name)) {
        throw StateError("Supplier name is required.");
    }
    requireStorableText(input.name, "Supplier name");
    requireStorableText(input.phone, "Phone");
    requireStorableText(input.email, "Email");
    requireStorableText(input.address, "Address");
    const TimePoint t = now();
    const std::string id = makeId(t);
    const std::string ts = formatTimestamp(t);
    execute(catalog_sql::insertSupplier, {id, pharmacyId, trim(input.name), nullable(input.phone),
                                          nullable(input.email), nullable(input.address), ts, ts});
    return id;
}

std::vector<Supplier> CatalogStore::listSuppliers(const std::string& pharmacyId) {
    std::vector<Supplier> suppliers;
    // Only the pharmacy's non-deleted suppliers are listed, sorted by name without regard to case,
    // with id breaking ties so the order is stable.
    for (const auto& row : query(catalog_sql::listSuppliers, {pharmacyId})) {
        suppliers.push_back(Supplier::fromMap(row));
    }
    return suppliers;
}

} // namespace tallymed
