// Sale completion at the size of a busy pharmacy after two years: 20 000 products, 100 000 batches
// and 500 000 sales (about 1.4 million items), every sale of the history written by
// AppDatabase::completeSale itself through the generator.
//
//   (a) the store's completeSale for a 3-line cart;
//   (b) the controller's completeSale: (a), the dirty mark and the reload it does after a sale;
//   (b') the store's completeSale followed by a full workspace reload, for comparison;
//   (c) a bare transaction writing the same rows with prepared statements and nothing else.
// Also a stock receipt through the controller against its own bare transaction, and two receipt
// look-ups.
//
// The ratios (a)/(c) and (b)/(c) are printed after the table, from the same run.
//
// The history is generated once and kept (see bench_history.h); each run works on a copy, since
// sales are written.
// Run:   build/bench/tallymed_bench_sales
// Quick: TALLYMED_BENCH_SALES=20000 TALLYMED_BENCH_PRODUCTS=2000 build/bench/tallymed_bench_sales
#include "app/app_state.h"
#include "bench_history.h"
#include "bench_widgets.h"
#include "core/db/app_database.h"
#include "core/db/sales_sql.h"
#include "core/db/stock_sql.h"
#include "core/models/sale_cart_line.h"
#include "core/util/dates.h"
#include "core/util/ids.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tallymed;

namespace {

constexpr std::uint64_t seed = 20250305;
// Products given a large batch up front so that random carts never run short.
constexpr int cartProducts = 300;

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& text(int i, const std::string& v) {
        sqlite3_bind_text(m_statement, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int i, std::int64_t v) {
        sqlite3_bind_int64(m_statement, i, v);
        return *this;
    }
    Statement& real(int i, double v) {
        sqlite3_bind_double(m_statement, i, v);
        return *this;
    }
    Statement& null(int i) {
        sqlite3_bind_null(m_statement, i);
        return *this;
    }
    void run() {
        const int rc = sqlite3_step(m_statement);
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

struct CartProduct {
    std::string productId;
    std::string batchId;
};

struct Bench {
    bench::HistorySize size = bench::historySize();
    ManualClock clock{bench::historyEnd()};
    std::filesystem::path workDir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<AppState> state;
    Pharmacy pharmacy;
    AppUser cashier;
    std::vector<CartProduct> cart;
    std::string oldSaleId;
    std::string oldReceiptNumber;
    std::mt19937_64 rng{7};
    // The bare transaction's own connection, opened as the store opens its own.
    sqlite3* raw = nullptr;

    Bench() {
        const auto history = bench::cachedHistory(size);
        workDir = std::filesystem::temp_directory_path() / ("tallymed-bench-sales-run-" + std::to_string(::getpid()));
        std::filesystem::create_directories(workDir);
        const auto file = workDir / "tallymed.sqlite";
        std::filesystem::copy_file(history, file);

        db = AppDatabase::forFile(file, clock);
        db->initialize();
        pharmacy = *db->loadPharmacy();
        for (const auto& row : db->query("SELECT id, receipt_number FROM sales ORDER BY sale_date LIMIT 1 OFFSET ?",
                                         {static_cast<std::int64_t>(size.sales / 2)})) {
            oldSaleId = std::get<std::string>(row.values()[0]);
            oldReceiptNumber = std::get<std::string>(row.values()[1]);
        }

        // The history ends at `clock`; the benchmarked sales follow it on the same day.
        const std::string adminId =
            std::get<std::string>(db->query("SELECT id FROM users WHERE username = 'admin'").at(0).values().at(0));
        const auto catalog = db->listProductsWithStock(pharmacy.id);
        std::mt19937_64 pick{seed};
        for (int i = 0; i < cartProducts; ++i) {
            const ProductStock& p = catalog[pick() % catalog.size()];
            clock.advance(std::chrono::milliseconds(5));
            StockReceiptInput input;
            input.productId = p.product.id;
            input.quantity = 1000000000;
            input.sellingPrice = 5.0;
            input.expiryDate = DateTime{2030, 12, 31};
            input.receivedAt = toLocal(clock.now()).dateOnly();
            cart.push_back(CartProduct{p.product.id, db->receiveStock(adminId, input, pharmacy.id)});
        }

        state = std::make_unique<AppState>(*db, clock, CloudConfig{});
        state->initialize();
        bench::signInAndWait(*state, "admin", bench::historyAdminPassword);
        if (!state->currentUser()) {
            throw std::runtime_error("sign-in failed");
        }
        cashier = *state->currentUser();

        if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open the copy");
        }
        exec(raw, "PRAGMA cache_size = -32768");
        exec(raw, "PRAGMA foreign_keys = ON");
    }

    ~Bench() {
        sqlite3_close(raw);
        state.reset();
        db.reset();
        std::filesystem::remove_all(workDir);
    }

    std::vector<SaleCartLine> randomCart() {
        std::vector<SaleCartLine> lines;
        for (int line = 0; line < 3; ++line) {
            const CartProduct& p = cart[rng() % cart.size()];
            lines.push_back(SaleCartLine{p.productId, "Product", std::nullopt, std::nullopt, "unit", 2, 5.0, 100});
        }
        return lines;
    }

    // Two minutes apart, around the clock: about 720 sales a day, the history's own pace, so the
    // day's sales that every reload lists stay at a busy day's count however long the run.
    void nextMoment() { clock.advance(std::chrono::minutes(2)); }
};

Bench& bench() {
    static Bench b;
    return b;
}

const PaymentInput cash{"Cash", 50.0, "cash", "", 0, 0};

// Times `sell(bench, lines)` over random 3-line carts, each a moment after the last.
template <class Sell> void timeSales(benchmark::State& st, Sell sell) {
    Bench& b = bench();
    for (auto _ : st) {
        st.PauseTiming();
        b.nextMoment();
        // What the program's half-minute day timer does while the register waits between sales:
        // after midnight the whole workspace is reloaded there, not inside the next sale. The
        // clock here jumps and no event loop runs, so the benchmark calls it itself.
        b.state->refreshIfNewDay();
        const auto lines = b.randomCart();
        st.ResumeTiming();
        sell(b, lines);
    }
}

void BM_a_StoreCompleteSale(benchmark::State& st) {
    timeSales(st, [](Bench& b, const std::vector<SaleCartLine>& lines) {
        benchmark::DoNotOptimize(b.db->completeSale(b.cashier, "T1", lines, cash, b.pharmacy, b.pharmacy.id));
    });
}
BENCHMARK(BM_a_StoreCompleteSale)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_b_ControllerCompleteSale(benchmark::State& st) {
    timeSales(st, [](Bench& b, const std::vector<SaleCartLine>& lines) {
        benchmark::DoNotOptimize(b.state->completeSale(lines, cash));
    });
}
BENCHMARK(BM_b_ControllerCompleteSale)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_b2_StoreSaleThenFullReload(benchmark::State& st) {
    timeSales(st, [](Bench& b, const std::vector<SaleCartLine>& lines) {
        benchmark::DoNotOptimize(b.db->completeSale(b.cashier, "T1", lines, cash, b.pharmacy, b.pharmacy.id));
        b.state->refreshWorkspace();
    });
}
BENCHMARK(BM_b2_StoreSaleThenFullReload)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_c_BareTransaction(benchmark::State& st) {
    Bench& b = bench();
    Statement sale(b.raw, sales_sql::insertSale);
    Statement take(b.raw, sales_sql::takeFromBatch);
    Statement movement(b.raw, sales_sql::insertSaleMovement);
    Statement item(b.raw, sales_sql::insertSaleItem);
    Statement header(b.raw, sales_sql::insertReceiptHeader);
    Statement audit(b.raw, "INSERT INTO audit_events (id, pharmacy_id, actor_id, event_type, details, created_at) "
                           "VALUES (?, ?, ?, ?, ?, ?)");
    std::int64_t n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        b.nextMoment();
        const TimePoint t = b.clock.now();
        std::vector<CartProduct> lines;
        for (int line = 0; line < 3; ++line) {
            lines.push_back(b.cart[b.rng() % b.cart.size()]);
        }
        st.ResumeTiming();

        const std::string ts = formatTimestamp(toLocal(t));
        const std::string saleId = makeId(t);
        exec(b.raw, "BEGIN");
        sale.text(1, saleId).text(2, b.pharmacy.id).text(3, "BARE-" + std::to_string(++n)).text(4, ts);
        sale.real(5, 30.0).real(6, 0).real(7, 0).real(8, 30.0).text(9, "Cash").text(10, "cash").null(11);
        sale.real(12, 50.0).real(13, 20.0).text(14, b.cashier.id).text(15, ts).text(16, ts).run();
        std::int64_t k = 1;
        for (const CartProduct& line : lines) {
            take.integer(1, 2).text(2, ts).text(3, line.batchId).text(4, b.pharmacy.id).integer(5, 2).run();
            movement.text(1, makeId(t + std::chrono::microseconds(1000 * k + 1))).text(2, b.pharmacy.id);
            movement.text(3, line.productId).text(4, line.batchId).integer(5, -2).text(6, saleId);
            movement.text(7, b.cashier.id).text(8, ts).run();
            item.text(1, makeId(t + std::chrono::microseconds(1000 * k + 501))).text(2, b.pharmacy.id);
            item.text(3, saleId).text(4, line.productId).text(5, line.batchId).integer(6, 2).real(7, 5.0);
            item.real(8, 10.0).text(9, ts).run();
            ++k;
        }
        // The receipt's header as printed: a row of the sale like its items.
        header.text(1, saleId).text(2, b.pharmacy.id).text(3, b.pharmacy.name).null(4).null(5).null(6).null(7);
        header.null(8).text(9, ts).run();
        audit.text(1, makeId(t + std::chrono::microseconds(999))).text(2, b.pharmacy.id).text(3, b.cashier.id);
        audit.text(4, "sales.complete").text(5, "Completed BARE-" + std::to_string(n)).text(6, ts).run();
        exec(b.raw, "COMMIT");
    }
}
BENCHMARK(BM_c_BareTransaction)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A manager's receipt through the controller, with the reload after it: at this size the save a
// person waits for after each line of a delivery.
void BM_ControllerReceiveStock(benchmark::State& st) {
    Bench& b = bench();
    for (auto _ : st) {
        st.PauseTiming();
        b.nextMoment();
        b.state->refreshIfNewDay(); // the day timer's reload, as in timeSales
        StockReceiptInput input;
        input.productId = b.cart[b.rng() % b.cart.size()].productId;
        input.quantity = 24;
        input.sellingPrice = 5.0;
        input.expiryDate = DateTime{2027, 6, 30};
        input.receivedAt = toLocal(b.clock.now()).dateOnly();
        st.ResumeTiming();
        b.state->receiveStock(input);
    }
}
BENCHMARK(BM_ControllerReceiveStock)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The rows a receipt writes (batch, movement, audit event, the first-price update) in a bare
// transaction with prepared statements: what the controller's receipt is held against.
void BM_c_BareReceipt(benchmark::State& st) {
    Bench& b = bench();
    Statement batch(b.raw, stock_sql::insertBatch);
    Statement movement(b.raw, stock_sql::insertPurchaseMovement);
    Statement audit(b.raw, "INSERT INTO audit_events (id, pharmacy_id, actor_id, event_type, details, created_at) "
                           "VALUES (?, ?, ?, ?, ?, ?)");
    Statement price(b.raw, stock_sql::adoptFirstPrice);
    for (auto _ : st) {
        st.PauseTiming();
        b.nextMoment();
        const TimePoint t = b.clock.now();
        const std::string productId = b.cart[b.rng() % b.cart.size()].productId;
        st.ResumeTiming();

        const std::string ts = formatTimestamp(toLocal(t));
        const std::string batchId = makeId(t);
        exec(b.raw, "BEGIN");
        batch.text(1, batchId).text(2, b.pharmacy.id).text(3, productId).null(4).text(5, "2027-06-30").null(6);
        batch.real(7, 5.0).integer(8, 24).integer(9, 24).null(10).text(11, ts).text(12, "active").text(13, ts);
        batch.text(14, ts).run();
        movement.text(1, makeId(t + std::chrono::microseconds(1))).text(2, b.pharmacy.id).text(3, productId);
        movement.text(4, batchId).text(5, "purchase").integer(6, 24).text(7, batchId).text(8, "stock_batch");
        movement.text(9, "Stock received").text(10, b.cashier.id).text(11, ts).run();
        audit.text(1, makeId(t + std::chrono::microseconds(2))).text(2, b.pharmacy.id).text(3, b.cashier.id);
        audit.text(4, "stock.receive").text(5, "Received 24 units").text(6, ts).run();
        price.real(1, 5.0).text(2, ts).text(3, productId).text(4, b.pharmacy.id).run();
        exec(b.raw, "COMMIT");
    }
}
BENCHMARK(BM_c_BareReceipt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadReceipt(benchmark::State& st) {
    Bench& b = bench();
    for (auto _ : st) {
        benchmark::DoNotOptimize(b.db->loadReceipt(b.pharmacy.id, b.oldSaleId));
    }
}
BENCHMARK(BM_LoadReceipt)->Unit(benchmark::kMicrosecond);

void BM_FindSaleByReceiptNumber(benchmark::State& st) {
    Bench& b = bench();
    for (auto _ : st) {
        benchmark::DoNotOptimize(b.db->findSaleIdByReceiptNumber(b.pharmacy.id, b.oldReceiptNumber));
    }
}
BENCHMARK(BM_FindSaleByReceiptNumber)->Unit(benchmark::kMicrosecond);

// Keeps each run's mean times so the ratios can be printed from this very run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double wall = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> times;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // "BM_x/min_time:3.000": the name before the options.
                const std::string name = run.benchmark_name();
                times[name.substr(0, name.find('/'))] = Times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const char* label, const std::string& over, const std::string& under) const {
        const auto a = times.find(over);
        const auto c = times.find(under);
        if (a == times.end() || c == times.end() || c->second.wall <= 0 || c->second.cpu <= 0) {
            return;
        }
        std::printf("%s  wall %.2f  cpu %.2f\n", label, a->second.wall / c->second.wall, a->second.cpu / c->second.cpu);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("(a)/(c)  store sale / bare transaction:            ", "BM_a_StoreCompleteSale",
                        "BM_c_BareTransaction");
    reporter.printRatio("(b)/(c)  controller sale / bare transaction:       ", "BM_b_ControllerCompleteSale",
                        "BM_c_BareTransaction");
    reporter.printRatio("(b')/(c) sale + full reload / bare transaction:    ", "BM_b2_StoreSaleThenFullReload",
                        "BM_c_BareTransaction");
    reporter.printRatio("receipt: controller / bare transaction:           ", "BM_ControllerReceiveStock",
                        "BM_c_BareReceipt");
    benchmark::Shutdown();
    return 0;
}
