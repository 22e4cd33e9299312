// Stock receiving and the stock views derived from the batches.
//
// Performance: a workstation holds one pharmacy, so "pharmacy_id = ?" matches every row and an
// index on it only turns a list into one random row fetch per batch. Measured on 20 000 products
// and 100 000 batches, reading the batches through idx_stock_batches_product_expiry was two to
// three times slower than one sequential pass, and SQLite's sorter was the largest cost of the
// batch list. So the whole-pharmacy lists read each table once in storage order ("NOT INDEXED"),
// derive the per-product figures in one pass in C++ and sort in C++ with SQLite's NOCASE rule.
// Queries that pick a few rows (a product by id, the low-stock products) still go through keys.
#include "app_database.h"

#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/text.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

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

// A statement read column by column without building rows: the per-product pass over every
// sellable batch would otherwise spend most of its time allocating values it drops at once.
class RawQuery {
public:
    RawQuery(sqlite3* db, const std::string& sql) : m_db(db) {
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_statement, nullptr);
        if (rc != SQLITE_OK) {
            throw SQLite::Exception(db, rc);
        }
    }
    ~RawQuery() { sqlite3_finalize(m_statement); }
    RawQuery(const RawQuery&) = delete;
    RawQuery& operator=(const RawQuery&) = delete;

    RawQuery& bind(int index, const std::string& text) {
        check(sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // Ready to run again with new values bound.
    RawQuery& reset() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        return *this;
    }
    bool step() {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw SQLite::Exception(m_db, rc);
    }
    // Each column is fetched once as a value: the sqlite3_column_* calls take the connection's
    // mutex on every call, the sqlite3_value_* calls do not.
    sqlite3_value* value(int column) const { return sqlite3_column_value(m_statement, column); }
    static bool isNull(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_NULL; }
    // Valid until the next step.
    static std::string_view text(sqlite3_value* v) {
        const auto* p = sqlite3_value_text(v);
        return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v)))
                 : std::string_view{};
    }
    static std::int64_t integer(sqlite3_value* v) { return sqlite3_value_int64(v); }
    static double real(sqlite3_value* v) { return sqlite3_value_double(v); }

    // The current result as a Row for the record readers, with the same value types as
    // AppDatabase::query. Rows are made one at a time and dropped after use, so a list of 100 000
    // batches never holds 100 000 rows at once.
    Row row() {
        const int columns = sqlite3_column_count(m_statement);
        if (!m_columns) {
            std::vector<std::string> names;
            for (int i = 0; i < columns; ++i) {
                names.emplace_back(sqlite3_column_name(m_statement, i));
            }
            m_columns = std::make_shared<const RowColumns>(std::move(names));
        }
        std::vector<SqlValue> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            sqlite3_value* v = value(i);
            switch (sqlite3_value_type(v)) {
            case SQLITE_INTEGER:
                values.emplace_back(static_cast<std::int64_t>(sqlite3_value_int64(v)));
                break;
            case SQLITE_FLOAT:
                values.emplace_back(sqlite3_value_double(v));
                break;
            case SQLITE_TEXT:
                values.emplace_back(std::string(text(v)));
                break;
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const char*>(sqlite3_value_blob(v));
                values.emplace_back(bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_value_bytes(v)))
                                          : std::string());
                break;
            }
            default:
                values.emplace_back(std::monostate{});
                break;
            }
        }
        return Row(m_columns, std::move(values));
    }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            throw SQLite::Exception(m_db, rc);
        }
    }

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    std::shared_ptr<const RowColumns> m_columns;
};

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

// Sellable: not deleted, status "active", units left, no expiry date or one on or after today.
// First-expiry-first-out: dated batches before undated ones, then expiry date, received_at and id,
// each compared as text as SQLite compares them.
const std::string sellableBatchColumns =
    "SELECT product_id, quantity_remaining, expiry_date, received_at, id, selling_price FROM stock_batches ";
const std::string sellableBatchFilter =
    "deleted_at IS NULL AND status = ? AND quantity_remaining > 0 AND (expiry_date IS NULL OR expiry_date >= ?)";

void addSellableBatches(RawQuery& q, FiguresByProduct& figures);

FiguresByProduct sellableFigures(sqlite3* db, const std::string& pharmacyId, const std::string& today) {
    RawQuery q(db, sellableBatchColumns + "NOT INDEXED WHERE pharmacy_id = ? AND " + sellableBatchFilter);
    q.bind(1, pharmacyId).bind(2, activeStatus).bind(3, today);
    FiguresByProduct figures;
    addSellableBatches(q, figures);
    return figures;
}

// Adds every row of `q` (the sellable batch columns above) to its product's figures.
void addSellableBatches(RawQuery& q, FiguresByProduct& figures) {
    while (q.step()) {
        const std::string_view productId = RawQuery::text(q.value(0));
        auto it = figures.find(productId);
        if (it == figures.end()) {
            it = figures.emplace(std::string(productId), StockFigures{}).first;
        }
        StockFigures& f = it->second;
        f.onHand += RawQuery::integer(q.value(1));
        sqlite3_value* expiryValue = q.value(2);
        const bool dated = !RawQuery::isNull(expiryValue);
        const std::string_view expiry = dated ? RawQuery::text(expiryValue) : std::string_view{};
        const std::string_view receivedAt = RawQuery::text(q.value(3));
        const std::string_view id = RawQuery::text(q.value(4));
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
            f.firstPrice = RawQuery::real(q.value(5));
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

NamesById namesById(sqlite3* db, const std::string& table, const std::string& pharmacyId) {
    // `table` is one of our own constants, never input.
    RawQuery q(db, "SELECT id, name FROM " + table + " NOT INDEXED WHERE pharmacy_id = ?");
    q.bind(1, pharmacyId);
    NamesById names;
    while (q.step()) {
        sqlite3_value* name = q.value(1);
        if (!RawQuery::isNull(name)) {
            const std::string_view text = RawQuery::text(name);
            names.emplace(std::string(RawQuery::text(q.value(0))), Name{std::string(text), foldNocase(text)});
        }
    }
    return names;
}

// The batch list's columns, in the order BatchColumn numbers them; the names come from the product
// and supplier maps, which is cheaper than 100 000 key look-ups inside SQLite.
const std::string inventoryBatchesSql =
    "SELECT id, product_id, supplier_id, batch_number, expiry_date, cost_price, selling_price, quantity_received, "
    "quantity_remaining, received_at, status "
    "FROM stock_batches NOT INDEXED WHERE pharmacy_id = ? AND deleted_at IS NULL";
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

// The row-reading rules of `StockBatchView::fromMap` (see row_reader.h), applied to the statement's
// values directly: building a Row per batch and looking each column up by name cost more than
// the whole SQLite pass. The stock tests check that both readers agree.
[[noreturn]] void failColumn(const char* column, const char* what) {
    throw FormatError("Column " + std::string(column) + " " + what + ".");
}
bool isTextValue(sqlite3_value* v) {
    const int type = sqlite3_value_type(v);
    return type == SQLITE_TEXT || type == SQLITE_BLOB;
}
std::string_view requiredTextValue(sqlite3_value* v, const char* column) {
    if (RawQuery::isNull(v)) {
        failColumn(column, "is missing");
    }
    if (!isTextValue(v)) {
        failColumn(column, "is not text");
    }
    return RawQuery::text(v);
}
std::optional<std::string> optionalTextValue(sqlite3_value* v, const char* column) {
    if (RawQuery::isNull(v)) {
        return std::nullopt;
    }
    return std::string(requiredTextValue(v, column));
}
std::int64_t integerValue(sqlite3_value* v, const char* column) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return sqlite3_value_int64(v);
    case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(v);
        if (!std::isfinite(d)) {
            failColumn(column, "is not a finite number");
        }
        return static_cast<std::int64_t>(std::trunc(d));
    }
    case SQLITE_NULL:
        failColumn(column, "is missing");
    default:
        failColumn(column, "is not a number");
    }
}
double realValue(sqlite3_value* v, const char* column) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return static_cast<double>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return sqlite3_value_double(v);
    case SQLITE_NULL:
        failColumn(column, "is missing");
    default:
        failColumn(column, "is not a number");
    }
}
DateTime timestampValue(sqlite3_value* v, const char* column) {
    const auto parsed = parseTimestamp(requiredTextValue(v, column));
    if (!parsed) {
        failColumn(column, "is not a timestamp");
    }
    return *parsed;
}
std::optional<DateTime> optionalTimestampValue(sqlite3_value* v, const char* column) {
    if (RawQuery::isNull(v)) {
        return std::nullopt;
    }
    const std::string_view text = requiredTextValue(v, column);
    if (text.empty()) {
        return std::nullopt;
    }
    const auto parsed = parseTimestamp(text);
    if (!parsed) {
        failColumn(column, "is not a timestamp");
    }
    return *parsed;
}

// The expiring batches are a small share of all batches; their product names come by key.
const std::string expiringSoonSql =
    "SELECT b.*, p.name AS product_name "
    "FROM stock_batches b NOT INDEXED "
    "JOIN products p ON p.id = b.product_id AND p.pharmacy_id = b.pharmacy_id "
    "WHERE b.pharmacy_id = ? AND b.deleted_at IS NULL AND b.status = ? AND b.quantity_remaining > 0 "
    "  AND b.expiry_date >= ? AND b.expiry_date <= ? "
    "ORDER BY b.expiry_date, p.name COLLATE NOCASE, b.id";

// The low-stock products with their on-hand units, passed in as a JSON object {id: units}.
const std::string lowStockSql = "SELECT p.*, j.value AS on_hand FROM json_each(?) j "
                                "JOIN products p ON p.id = j.key AND p.pharmacy_id = ? "
                                "ORDER BY p.name COLLATE NOCASE, p.id";

} // namespace

std::string AppDatabase::todayIsoDate() const { return formatIsoDate(toLocal(m_clock.get().now())); }

std::string AppDatabase::expiringSoonEndIsoDate() const {
    // Local midnight plus 90 × 24 hours, as the dashboard counts it, so both agree on every day.
    const TimePoint midnight = fromLocal(toLocal(m_clock.get().now()).dateOnly());
    return formatIsoDate(toLocal(midnight + std::chrono::hours{24 * expiringSoonDays}));
}

std::string AppDatabase::receiveStock(const std::string& userId, const StockReceiptInput& input,
                                      const std::string& pharmacyId) {
    database();
    checkReceiptInput(input);
    const TimePoint now = m_clock.get().now();
    const std::string ts = formatTimestamp(now);
    const std::string batchId = makeId(now);
    const SqlValue supplierId = nullable(input.supplierId);
    transaction([&] {
        // The foreign keys reject unknown ids but not a product or supplier of another pharmacy,
        // whose batch every view of this pharmacy would then leave out.
        if (count("products", "id = ? AND pharmacy_id = ? AND deleted_at IS NULL", {input.productId, pharmacyId}) ==
            0) {
            throw StateError("Product not found.");
        }
        if (!std::holds_alternative<std::monostate>(supplierId) &&
            count("suppliers", "id = ? AND pharmacy_id = ? AND deleted_at IS NULL", {supplierId, pharmacyId}) == 0) {
            throw StateError("Supplier not found.");
        }
        execute("INSERT INTO stock_batches (id, pharmacy_id, product_id, batch_number, expiry_date, cost_price, "
                "selling_price, quantity_received, quantity_remaining, supplier_id, received_at, status, created_at, "
                "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)",
                {batchId, pharmacyId, input.productId, nullable(input.batchNumber),
                 input.expiryDate ? SqlValue{formatIsoDate(*input.expiryDate)} : SqlValue{},
                 input.costPrice ? SqlValue{*input.costPrice} : SqlValue{}, input.sellingPrice, input.quantity,
                 input.quantity, supplierId, formatTimestamp(input.receivedAt), activeStatus, ts, ts});
        execute("INSERT INTO stock_movements (id, pharmacy_id, product_id, batch_id, movement_type, quantity, "
                "reference_id, reference_type, notes, created_by, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {makeId(now + std::chrono::microseconds{1}), pharmacyId, input.productId, batchId,
                 std::string("purchase"), input.quantity, batchId, std::string("stock_batch"),
                 std::string("Stock received"), userId, ts});
        insertAuditEvent(userId, "Received " + std::to_string(input.quantity) + " units", "stock.receive", now,
                         pharmacyId);
        execute("UPDATE products SET default_selling_price = ?, updated_at = ? "
                "WHERE id = ? AND pharmacy_id = ? AND default_selling_price = 0",
                {input.sellingPrice, ts, input.productId, pharmacyId});
    });
    return batchId;
}

std::vector<ProductStock> AppDatabase::listProductsWithStock(const std::string& pharmacyId) {
    sqlite3* handle = database().getHandle();
    const FiguresByProduct figures = sellableFigures(handle, pharmacyId, todayIsoDate());
    RawQuery q(handle, "SELECT * FROM products NOT INDEXED WHERE pharmacy_id = ? AND deleted_at IS NULL");
    q.bind(1, pharmacyId);
    std::vector<ProductStock> products;
    while (q.step()) {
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

std::vector<ProductStock> AppDatabase::listProductsWithStock(const std::string& pharmacyId,
                                                             const std::vector<std::string>& productIds) {
    sqlite3* handle = database().getHandle();
    const std::string today = todayIsoDate();
    // Both go by key: a few products cost a few index look-ups, whatever the catalog's size.
    RawQuery batches(handle, sellableBatchColumns + "WHERE product_id = ? AND pharmacy_id = ? AND " +
                                 sellableBatchFilter);
    RawQuery product(handle, "SELECT * FROM products WHERE id = ? AND pharmacy_id = ? AND deleted_at IS NULL");
    FiguresByProduct figures;
    std::vector<ProductStock> products;
    for (const std::string& id : productIds) {
        if (std::any_of(products.begin(), products.end(), [&](const ProductStock& p) { return p.product.id == id; })) {
            continue;
        }
        batches.reset().bind(1, id).bind(2, pharmacyId).bind(3, activeStatus).bind(4, today);
        addSellableBatches(batches, figures);
        product.reset().bind(1, id).bind(2, pharmacyId);
        if (product.step()) {
            products.push_back(productStock(product.row(), figures));
        }
    }
    return products;
}

std::optional<StockBatchView> AppDatabase::loadInventoryBatch(const std::string& pharmacyId,
                                                             const std::string& batchId) {
    const auto rows = query("SELECT b.*, p.name AS product_name, s.name AS supplier_name FROM stock_batches b "
                            "JOIN products p ON p.id = b.product_id AND p.pharmacy_id = b.pharmacy_id "
                            "LEFT JOIN suppliers s ON s.id = b.supplier_id AND s.pharmacy_id = b.pharmacy_id "
                            "WHERE b.id = ? AND b.pharmacy_id = ? AND b.deleted_at IS NULL",
                            {batchId, pharmacyId});
    if (rows.empty()) {
        return std::nullopt;
    }
    return StockBatchView::fromMap(rows.front());
}

bool AppDatabase::productsInListOrder(const ProductStock& a, const ProductStock& b) {
    const int c = foldNocase(a.product.name).compare(foldNocase(b.product.name));
    return c != 0 ? c < 0 : a.product.id < b.product.id;
}

bool AppDatabase::batchesInListOrder(const StockBatchView& a, const StockBatchView& b) {
    if (a.receivedAt != b.receivedAt) {
        return a.receivedAt > b.receivedAt;
    }
    if (const int c = foldNocase(a.productName).compare(foldNocase(b.productName)); c != 0) {
        return c < 0;
    }
    return a.id > b.id;
}

std::vector<std::pair<std::string, std::int64_t>>
AppDatabase::listBatchQuantities(const std::string& pharmacyId, const std::vector<std::string>& productIds) {
    sqlite3* handle = database().getHandle();
    RawQuery q(handle, "SELECT id, quantity_remaining FROM stock_batches "
                       "WHERE pharmacy_id = ? AND product_id = ? AND deleted_at IS NULL");
    std::vector<std::pair<std::string, std::int64_t>> quantities;
    for (const std::string& id : productIds) {
        q.reset().bind(1, pharmacyId).bind(2, id);
        while (q.step()) {
            quantities.emplace_back(std::string(RawQuery::text(q.value(0))),
                                    integerValue(q.value(1), "quantity_remaining"));
        }
    }
    return quantities;
}

std::vector<StockBatchView> AppDatabase::listInventoryBatches(const std::string& pharmacyId) {
    sqlite3* handle = database().getHandle();
    const auto productNames = namesById(handle, "products", pharmacyId);
    const auto supplierNames = namesById(handle, "suppliers", pharmacyId);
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
    const auto expected = static_cast<std::size_t>(firstInt(query("SELECT COUNT(*) FROM stock_batches")));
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

    RawQuery q(handle, inventoryBatchesSql);
    q.bind(1, pharmacyId);
    while (q.step()) {
        StockBatchView view;
        // A batch whose product is missing from this pharmacy is left out.
        const auto product = productNames.find(requiredTextValue(q.value(batchProductId), "product_id"));
        if (product == productNames.end()) {
            continue;
        }
        view.productName = product->second.name;
        if (auto supplierId = optionalTextValue(q.value(batchSupplierId), "supplier_id")) {
            if (const auto supplier = supplierNames.find(*supplierId); supplier != supplierNames.end()) {
                view.supplierName = supplier->second.name;
            }
        }
        view.batchNumber = optionalTextValue(q.value(batchNumber), "batch_number");
        view.expiryDate = optionalTimestampValue(q.value(batchExpiryDate), "expiry_date");
        if (sqlite3_value* cost = q.value(batchCostPrice); !RawQuery::isNull(cost)) {
            view.costPrice = realValue(cost, "cost_price");
        }
        view.quantityRemaining = integerValue(q.value(batchQuantityRemaining), "quantity_remaining");
        sqlite3_value* receivedValue = q.value(batchReceivedAt);
        view.receivedAt = timestampValue(receivedValue, "received_at");
        view.status = std::string(requiredTextValue(q.value(batchStatus), "status"));
        realValue(q.value(batchSellingPrice), "selling_price");
        integerValue(q.value(batchQuantityReceived), "quantity_received");

        const std::string_view receivedText = RawQuery::text(receivedValue);
        auto received = receivedIndex.find(receivedText);
        if (received == receivedIndex.end()) {
            received = receivedIndex.emplace(std::string(receivedText), static_cast<std::uint32_t>(receivedTexts.size()))
                           .first;
            receivedTexts.push_back(received->first);
        }
        view.id = std::string(requiredTextValue(q.value(batchId), "id"));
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

std::vector<Row> AppDatabase::lowStockRows(const std::string& pharmacyId) {
    sqlite3* handle = database().getHandle();
    const FiguresByProduct figures = sellableFigures(handle, pharmacyId, todayIsoDate());
    RawQuery candidates(handle, "SELECT id, reorder_level FROM products NOT INDEXED "
                                "WHERE pharmacy_id = ? AND deleted_at IS NULL AND is_active = 1 AND reorder_level > 0");
    candidates.bind(1, pharmacyId);
    nlohmann::json low = nlohmann::json::object();
    while (candidates.step()) {
        const std::string_view id = RawQuery::text(candidates.value(0));
        const auto it = figures.find(id);
        const std::int64_t onHand = it == figures.end() ? 0 : it->second.onHand;
        if (static_cast<double>(onHand) < RawQuery::real(candidates.value(1))) {
            low[std::string(id)] = onHand;
        }
    }
    if (low.empty()) {
        return {};
    }
    return query(lowStockSql, {low.dump(), pharmacyId});
}

std::vector<StockAlert> AppDatabase::listLowStock(const std::string& pharmacyId) {
    const auto rows = lowStockRows(pharmacyId);
    std::vector<StockAlert> alerts;
    alerts.reserve(rows.size());
    for (const auto& row : rows) {
        alerts.push_back(StockAlert::lowStock(row));
    }
    return alerts;
}

std::vector<StockAlert> AppDatabase::lowStockFrom(const std::vector<ProductStock>& products) {
    std::vector<StockAlert> alerts;
    for (const ProductStock& stock : products) {
        const Product& p = stock.product;
        if (p.isActive && p.reorderLevel > 0 && stock.onHand < p.reorderLevel) {
            alerts.push_back(StockAlert{p.name, stock.onHand, p.reorderLevel, std::nullopt, std::nullopt});
        }
    }
    return alerts;
}

std::vector<StockAlert> AppDatabase::expiringSoonFrom(const std::vector<StockBatchView>& batches,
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

std::vector<StockAlert> AppDatabase::listExpiringSoon(const std::string& pharmacyId) {
    const auto rows = query(expiringSoonSql, {pharmacyId, activeStatus, todayIsoDate(), expiringSoonEndIsoDate()});
    std::vector<StockAlert> alerts;
    alerts.reserve(rows.size());
    for (const auto& row : rows) {
        alerts.push_back(StockAlert::expiring(row));
    }
    return alerts;
}

} // namespace tallymed
