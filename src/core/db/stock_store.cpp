// Stock receiving and the stock views derived from the batches.
//
// Performance: a workstation holds one pharmacy, so "pharmacy_id = ?" matches every row and an
// index on it only turns a list into one random row fetch per batch. Measured on 20 000 products
// and 100 000 batches, reading the batches through idx_stock_batches_product_expiry was two to
// three times slower than one sequential pass, and SQLite's sorter was the largest cost of the
// batch list. So the whole-pharmacy lists read each table once in storage order ("NOT INDEXED"),
// derive the per-product figures in one pass in C++ and sort in C++ with SQLite's NOCASE rule.
// Queries that pick a few rows (a product by id, the low-stock products) still go through keys.
#include "stock_store.h"

#include "../models/row_reader.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/text.h"
#include "stock_sql.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace tallymed {

namespace {

const std::string activeStatus = "active";

SqlValue nullable(const std::optional<std::string>& text) {
    auto v = blankToNull(text);
    return v ? SqlValue{*v} : SqlValue{};
}

void checkReceiptInput(const StockReceiptInput& input) {
    // A receipt of no units or at a negative price would make on-hand figures and sale totals wrong
    // everywhere; the form checks it, the store makes sure no other caller slips past.
    if (input.quantity < 1) {
        throw StateError("Enter a quantity above 0.");
    }
    if (!std::isfinite(input.sellingPrice) || input.sellingPrice < 0) {
        throw StateError("Selling price must be 0 or more.");
    }
    if (input.costPrice && (!std::isfinite(*input.costPrice) || *input.costPrice < 0)) {
        throw StateError("Cost price must be 0 or more.");
    }
    requireStorableText(input.batchNumber, "Batch number");
}

// Rearranges `items` so that items[i] becomes the element that was at order[i], following the
// cycles of the permutation with swaps (order is consumed).
template <typename T> void applyOrder(std::vector<T>& items, std::vector<std::uint32_t>& order) {
    for (std::uint32_t start = 0; start < order.size(); ++start) {
        std::uint32_t current = start;
        while (order[current] != start) {
            const std::uint32_t next = order[current];
            std::swap(items[current], items[next]);
            order[current] = current;
            current = next;
        }
        order[current] = current;
    }
}

// A text as SQLite's NOCASE collation sees it: ASCII letters lower-cased, every other byte kept.
// Comparing two folded texts bytewise (shorter first on a common prefix) is comparing them NOCASE.
std::string foldNocase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// One product's sellable stock: the units and its first batch in first-expiry-first-out order.
struct StockFigures {
    std::int64_t onHand = 0;
    bool hasFirst = false;
    bool firstDated = false;
    std::string firstExpiry;
    std::string firstReceivedAt;
    std::string firstId;
    double firstPrice = 0;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using FiguresByProduct = std::unordered_map<std::string, StockFigures, TextHash, std::equal_to<>>;

// First-expiry-first-out: dated batches before undated ones, then expiry date, received_at and id,
// each compared as text as SQLite compares them.
void addSellableBatches(Cursor& q, FiguresByProduct& figures);

FiguresByProduct sellableFigures(StoreConnection& store, const std::string& pharmacyId, const std::string& today) {
    Cursor q = store.select(stock_sql::sellableBatchesOfPharmacy, {pharmacyId, activeStatus, today});
    FiguresByProduct figures;
    addSellableBatches(q, figures);
    return figures;
}

// Adds every row of `q` (the sellable batch columns above) to its product's figures.
void addSellableBatches(Cursor& q, FiguresByProduct& figures) {
    while (q.next()) {
        const std::string_view productId = read::text(q.at(0), "product_id");
        auto it = figures.find(productId);
        if (it == figures.end()) {
            it = figures.emplace(std::string(productId), StockFigures{}).first;
        }
        StockFigures& f = it->second;
        f.onHand += read::integer(q.at(1), "quantity_remaining");
        const SqlView expiryValue = q.at(2);
        const bool dated = !expiryValue.isNull();
        const std::string_view expiry = dated ? read::text(expiryValue, "expiry_date") : std::string_view{};
        const std::string_view receivedAt = read::text(q.at(3), "received_at");
        const std::string_view id = read::text(q.at(4), "id");
        bool earlier = !f.hasFirst;
        if (!earlier) {
            if (dated != f.firstDated) {
                earlier = dated;
            } else if (const int e = expiry.compare(f.firstExpiry); e != 0) {
                earlier = e < 0;
            } else if (const int r = receivedAt.compare(f.firstReceivedAt); r != 0) {
                earlier = r < 0;
            } else {
                earlier = id < std::string_view(f.firstId);
            }
        }
        if (earlier) {
            f.hasFirst = true;
            f.firstDated = dated;
            f.firstExpiry.assign(expiry);
            f.firstReceivedAt.assign(receivedAt);
            f.firstId.assign(id);
            f.firstPrice = read::real(q.at(5), "selling_price");
        }
    }
}

// A product row with its sellable figures (none: no stock, the default price).
ProductStock productStock(const Row& row, const FiguresByProduct& figures) {
    ProductStock stock;
    stock.product = Product::fromMap(row);
    stock.sellingPrice = stock.product.defaultSellingPrice;
    const auto it = figures.find(stock.product.id);
    if (it != figures.end()) {
        const StockFigures& f = it->second;
        stock.onHand = f.onHand;
        stock.sellingPrice = f.firstPrice;
        // The earliest expiry is the first batch's when it is dated: dated batches come first.
        if (f.firstDated && !f.firstExpiry.empty()) {
            const auto expiry = parseTimestamp(f.firstExpiry);
            if (!expiry) {
                throw FormatError("Column earliest_expiry is not a timestamp.");
            }
            stock.earliestExpiry = expiry;
        }
    }
    return stock;
}

struct Name {
    std::string name;
    std::string folded; // for sorting, see foldNocase
};
using NamesById = std::unordered_map<std::string, Name, TextHash, std::equal_to<>>;

NamesById namesById(StoreConnection& store, const char* namesSql, const std::string& pharmacyId) {
    Cursor q = store.select(namesSql, {pharmacyId});
    NamesById names;
    while (q.next()) {
        const SqlView name = q.at(1);
        if (!name.isNull()) {
            const std::string_view text = read::text(name, "name");
            names.emplace(std::string(read::text(q.at(0), "id")), Name{std::string(text), foldNocase(text)});
        }
    }
    return names;
}

// The columns of stock_sql::inventoryBatches.
enum BatchColumn {
    batchId,
    batchProductId,
    batchSupplierId,
    batchNumber,
    batchExpiryDate,
    batchCostPrice,
    batchSellingPrice,
    batchQuantityReceived,
    batchQuantityRemaining,
    batchReceivedAt,
    batchStatus
};

} // namespace

std::string StockStore::todayIsoDate() const {
    return formatIsoDate(toLocal(now()));
}

std::string StockStore::expiringSoonEndIsoDate() const {
    // Local midnight plus 90 × 24 hours, as the dashboard counts it, so both agree on every day.
    const TimePoint midnight = fromLocal(toLocal(now()).dateOnly());
    return formatIsoDate(toLocal(midnight + std::chrono::hours{24 * expiringSoonDays}));
}

std::int64_t StockStore::expiredUnitsOnHand(const std::string& pharmacyId, const std::string& productId) {
    return firstInt(
        query(stock_sql::expiredUnitsOfProduct, {productId, pharmacyId, std::string(activeStatus), todayIsoDate()}));
}

std::string StockStore::receiveStock(const std::string& userId, const StockReceiptInput& input,
                                     const std::string& pharmacyId) {
    database();
    checkReceiptInput(input);
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    const std::string batchId = makeId(t);
    const SqlValue supplierId = nullable(input.supplierId);
    transaction([&] {
        // The foreign keys reject unknown ids but not a product or supplier of another pharmacy,
        // whose batch every view of this pharmacy would then leave out.
        if (count("products", stock_sql::liveProduct, {input.productId, pharmacyId}) == 0) {
            throw StateError("Product not found.");
        }
        if (!std::holds_alternative<std::monostate>(supplierId) &&
            count("suppliers", stock_sql::liveSupplier, {supplierId, pharmacyId}) == 0) {
            throw StateError("Supplier not found.");
        }
        execute(stock_sql::insertBatch,
                {batchId, pharmacyId, input.productId, nullable(input.batchNumber),
                 input.expiryDate ? SqlValue{formatIsoDate(*input.expiryDate)} : SqlValue{},
                 input.costPrice ? SqlValue{*input.costPrice} : SqlValue{}, input.sellingPrice, input.quantity,
                 input.quantity, supplierId, formatTimestamp(input.receivedAt), activeStatus, ts, ts});
        execute(stock_sql::insertPurchaseMovement,
                {makeId(t + std::chrono::microseconds{1}), pharmacyId, input.productId, batchId,
                 std::string("purchase"), input.quantity, batchId, std::string("stock_batch"),
                 std::string("Stock received"), userId, ts});
        insertAuditEvent(userId, "Received " + std::to_string(input.quantity) + " units", "stock.receive", t,
                         pharmacyId);
        execute(stock_sql::adoptFirstPrice, {input.sellingPrice, ts, input.productId, pharmacyId});
    });
    return batchId;
}

std::vector<ProductStock> StockStore::listProductsWithStock(const std::string& pharmacyId) {
    const FiguresByProduct figures = sellableFigures(connection(), pharmacyId, todayIsoDate());
    Cursor q = select(stock_sql::productsOfPharmacy, {pharmacyId});
    std::vector<ProductStock> products;
    while (q.next()) {
        products.push_back(productStock(q.row(), figures));
    }
    std::vector<std::string> folded;
    folded.reserve(products.size());
    std::vector<std::uint32_t> order(products.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        folded.push_back(foldNocase(products[i].product.name));
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const int c = folded[x].compare(folded[y]);
        return c != 0 ? c < 0 : products[x].product.id < products[y].product.id;
    });
    applyOrder(products, order);
    return products;
}

std::vector<ProductStock> StockStore::listProductsWithStock(const std::string& pharmacyId,
                                                            const std::vector<std::string>& productIds) {
    database();
    const std::string today = todayIsoDate();
    // Both go by key: a few products cost a few index look-ups, whatever the catalog's size.
    FiguresByProduct figures;
    std::vector<ProductStock> products;
    for (const std::string& id : productIds) {
        if (std::any_of(products.begin(), products.end(), [&](const ProductStock& p) { return p.product.id == id; })) {
            continue;
        }
        Cursor batches = select(stock_sql::sellableBatchesOfProduct, {id, pharmacyId, activeStatus, today});
        addSellableBatches(batches, figures);
        Cursor product = select(stock_sql::productById, {id, pharmacyId});
        if (product.next()) {
            products.push_back(productStock(product.row(), figures));
        }
    }
    return products;
}

std::optional<StockBatchView> StockStore::loadInventoryBatch(const std::string& pharmacyId,
                                                             const std::string& batchId) {
    const auto rows = query(stock_sql::inventoryBatch, {batchId, pharmacyId});
    if (rows.empty()) {
        return std::nullopt;
    }
    return StockBatchView::fromMap(rows.front());
}

bool StockStore::productsInListOrder(const ProductStock& a, const ProductStock& b) {
    const int c = foldNocase(a.product.name).compare(foldNocase(b.product.name));
    return c != 0 ? c < 0 : a.product.id < b.product.id;
}

bool StockStore::batchesInListOrder(const StockBatchView& a, const StockBatchView& b) {
    if (a.receivedAt != b.receivedAt) {
        return a.receivedAt > b.receivedAt;
    }
    if (const int c = foldNocase(a.productName).compare(foldNocase(b.productName)); c != 0) {
        return c < 0;
    }
    return a.id > b.id;
}

std::vector<std::pair<std::string, std::int64_t>>
StockStore::listBatchQuantities(const std::string& pharmacyId, const std::vector<std::string>& productIds) {
    database();
    std::vector<std::pair<std::string, std::int64_t>> quantities;
    for (const std::string& id : productIds) {
        Cursor q = select(stock_sql::batchQuantitiesOfProduct, {pharmacyId, id});
        while (q.next()) {
            quantities.emplace_back(std::string(read::text(q.at(0), "id")),
                                    read::integer(q.at(1), "quantity_remaining"));
        }
    }
    return quantities;
}

std::vector<StockBatchView> StockStore::listInventoryBatches(const std::string& pharmacyId) {
    const auto productNames = namesById(connection(), stock_sql::productNames, pharmacyId);
    const auto supplierNames = namesById(connection(), stock_sql::supplierNames, pharmacyId);
    // The product names' places in NOCASE order, so that the sort below compares integers.
    std::unordered_map<const Name*, std::uint32_t> nameRank;
    {
        std::vector<const Name*> byName;
        byName.reserve(productNames.size());
        for (const auto& [id, name] : productNames) {
            byName.push_back(&name);
        }
        std::sort(byName.begin(), byName.end(), [](const Name* a, const Name* b) { return a->folded < b->folded; });
        std::uint32_t rank = 0;
        for (std::size_t i = 0; i < byName.size(); ++i) {
            if (i > 0 && byName[i]->folded != byName[i - 1]->folded) {
                ++rank;
            }
            nameRank.emplace(byName[i], rank);
        }
    }

    // Sized up front: growing a vector of 100 000 views copies them over and over. Counting every
    // row reads only the smallest index; an exact count would fetch every row once more.
    const auto expected = static_cast<std::size_t>(firstInt(query(stock_sql::batchCount)));
    std::vector<StockBatchView> views;
    views.reserve(expected);
    struct Key {
        std::uint32_t receivedAt; // index into receivedTexts, ranked after the pass
        std::uint32_t name;
        std::string id;
    };
    std::vector<Key> keys;
    keys.reserve(expected);
    // The stored received_at texts: the order is that of the text, and receipts share a few days.
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> receivedIndex;
    std::vector<std::string_view> receivedTexts;

    Cursor q = select(stock_sql::inventoryBatches, {pharmacyId});
    while (q.next()) {
        StockBatchView view;
        // A batch whose product is missing from this pharmacy is left out.
        const auto product = productNames.find(read::text(q.at(batchProductId), "product_id"));
        if (product == productNames.end()) {
            continue;
        }
        view.productName = product->second.name;
        if (auto supplierId = read::optionalText(q.at(batchSupplierId), "supplier_id")) {
            if (const auto supplier = supplierNames.find(*supplierId); supplier != supplierNames.end()) {
                view.supplierName = supplier->second.name;
            }
        }
        view.batchNumber = read::optionalText(q.at(batchNumber), "batch_number");
        view.expiryDate = read::optionalTimestamp(q.at(batchExpiryDate), "expiry_date");
        view.costPrice = read::optionalReal(q.at(batchCostPrice), "cost_price");
        view.quantityRemaining = read::integer(q.at(batchQuantityRemaining), "quantity_remaining");
        const SqlView receivedValue = q.at(batchReceivedAt);
        view.receivedAt = read::timestamp(receivedValue, "received_at");
        view.status = std::string(read::text(q.at(batchStatus), "status"));
        read::real(q.at(batchSellingPrice), "selling_price");
        read::integer(q.at(batchQuantityReceived), "quantity_received");

        const std::string_view receivedText = read::text(receivedValue, "received_at");
        auto received = receivedIndex.find(receivedText);
        if (received == receivedIndex.end()) {
            received =
                receivedIndex.emplace(std::string(receivedText), static_cast<std::uint32_t>(receivedTexts.size()))
                    .first;
            receivedTexts.push_back(received->first);
        }
        view.id = std::string(read::text(q.at(batchId), "id"));
        keys.push_back(Key{received->second, nameRank.at(&product->second), view.id});
        views.push_back(std::move(view));
    }

    // Rank the received_at texts, newest (largest text) first.
    std::vector<std::uint32_t> receivedOrder(receivedTexts.size());
    for (std::uint32_t i = 0; i < receivedOrder.size(); ++i) {
        receivedOrder[i] = i;
    }
    std::sort(receivedOrder.begin(), receivedOrder.end(),
              [&](std::uint32_t a, std::uint32_t b) { return receivedTexts[a] > receivedTexts[b]; });
    std::vector<std::uint32_t> receivedRank(receivedTexts.size());
    for (std::uint32_t rank = 0; rank < receivedOrder.size(); ++rank) {
        receivedRank[receivedOrder[rank]] = rank;
    }

    // Newest receipt first, then product name without regard to case; the id settles ties.
    // Sorting positions rather than keys keeps every move to four bytes.
    std::vector<std::uint32_t> position(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        position[i] = i;
    }
    std::sort(position.begin(), position.end(), [&](std::uint32_t x, std::uint32_t y) {
        const Key& a = keys[x];
        const Key& b = keys[y];
        const std::uint32_t ra = receivedRank[a.receivedAt];
        const std::uint32_t rb = receivedRank[b.receivedAt];
        if (ra != rb) {
            return ra < rb;
        }
        if (a.name != b.name) {
            return a.name < b.name;
        }
        return a.id > b.id;
    });
    // Put the views in that order in place: a second vector of 100 000 views costs more in fresh
    // memory than the swaps. Keys were made in view order, so positions index the views too.
    applyOrder(views, position);
    return views;
}

std::vector<Row> StockStore::lowStockRows(const std::string& pharmacyId) {
    const FiguresByProduct figures = sellableFigures(connection(), pharmacyId, todayIsoDate());
    Cursor candidates = select(stock_sql::lowStockCandidates, {pharmacyId});
    nlohmann::json low = nlohmann::json::object();
    while (candidates.next()) {
        const std::string_view id = read::text(candidates.at(0), "id");
        const auto it = figures.find(id);
        const std::int64_t onHand = it == figures.end() ? 0 : it->second.onHand;
        if (static_cast<double>(onHand) < read::real(candidates.at(1), "reorder_level")) {
            low[std::string(id)] = onHand;
        }
    }
    if (low.empty()) {
        return {};
    }
    return query(stock_sql::lowStock, {low.dump(), pharmacyId});
}

std::vector<StockAlert> StockStore::listLowStock(const std::string& pharmacyId) {
    const auto rows = lowStockRows(pharmacyId);
    std::vector<StockAlert> alerts;
    alerts.reserve(rows.size());
    for (const auto& row : rows) {
        alerts.push_back(StockAlert::lowStock(row));
    }
    return alerts;
}

std::vector<StockAlert> StockStore::lowStockFrom(const std::vector<ProductStock>& products) {
    std::vector<StockAlert> alerts;
    for (const ProductStock& stock : products) {
        const Product& p = stock.product;
        if (p.isActive && p.reorderLevel > 0 && stock.onHand < p.reorderLevel) {
            alerts.push_back(StockAlert{p.name, stock.onHand, p.reorderLevel, std::nullopt, std::nullopt});
        }
    }
    return alerts;
}

std::vector<StockAlert> StockStore::expiringSoonFrom(const std::vector<StockBatchView>& batches,
                                                     const DateTime& firstDay, const DateTime& lastDay) {
    struct Entry {
        const StockBatchView* batch;
        std::string folded; // the product name as NOCASE compares it
    };
    std::vector<Entry> expiring;
    for (const StockBatchView& batch : batches) {
        if (batch.status == activeStatus && batch.quantityRemaining > 0 && batch.expiryDate &&
            *batch.expiryDate >= firstDay && *batch.expiryDate <= lastDay) {
            expiring.push_back(Entry{&batch, foldNocase(batch.productName)});
        }
    }
    std::sort(expiring.begin(), expiring.end(), [](const Entry& a, const Entry& b) {
        if (*a.batch->expiryDate != *b.batch->expiryDate) {
            return *a.batch->expiryDate < *b.batch->expiryDate;
        }
        if (const int c = a.folded.compare(b.folded); c != 0) {
            return c < 0;
        }
        return a.batch->id < b.batch->id;
    });
    std::vector<StockAlert> alerts;
    alerts.reserve(expiring.size());
    for (const Entry& e : expiring) {
        alerts.push_back(
            StockAlert{e.batch->productName, e.batch->quantityRemaining, 0, e.batch->batchNumber, e.batch->expiryDate});
    }
    return alerts;
}

std::vector<StockAlert> StockStore::listExpiringSoon(const std::string& pharmacyId) {
    const auto rows =
        query(stock_sql::expiringSoon, {pharmacyId, activeStatus, todayIsoDate(), expiringSoonEndIsoDate()});
    std::vector<StockAlert> alerts;
    alerts.reserve(rows.size());
    for (const auto& row : rows) {
        alerts.push_back(StockAlert::expiring(row));
    }
    return alerts;
}

} // namespace tallymed
