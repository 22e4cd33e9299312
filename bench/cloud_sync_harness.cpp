// The reliability harness of cloud sync: two workstations of one pharmacy sell, create and edit
// products, create suppliers and receive stock against the local stand-in cloud for N rounds,
// syncing in a random order (sometimes selling while a sync is on its way, sometimes signing out
// while it is), with sessions that expire before every call, pushes whose answers are lost (the
// stand-in answers after the client's time limit) and the stand-in killed and restarted between
// rounds. Then both sync until they agree, and the harness checks, on both database files and on
// the cloud's copy: every sale made anywhere exists exactly once everywhere, every product and
// supplier created anywhere is everywhere with the fields of its last edit, every batch holds what
// it received minus what was sold from it plus the overdraws recorded when both registers sold the
// same last units (and its movements say the same), nothing is negative, and sync still works.
//
//   tallymed_cloud_sync_harness --cloud-dev build/tools/cloud-dev/tallymed-cloud-dev [--rounds 40] [--seed 7]
//                               [--backend postgres] [--protocol changes|snapshot]
//
// "--protocol" chooses the exchanges: "changes" (the default) lets the cloud announce the change
// exchanges; "snapshot" starts it without them (--snapshot-only), so the workstations fall back
// to whole snapshots. The end checks are the same; under changes the cloud's copy is read with
// the pull-changes function, and its batch counts from its movements (the cloud keeps no count).
//
// With "--backend postgres" the snapshots go through the cloud project's real functions and
// database (cloud/supabase/tests/local_backend.ts in front of the stand-in); run it through
// cloud/supabase/tests/with_database.sh, which provides the database. The gateway is killed and
// restarted with the stand-in.
//
// Prints one line per round and a summary; exit 0 when every check holds. Not part of the tests.
#include "app/app_state.h"
#include "app/cloud/sync_timer.h"
#include "core/crypto/crypto.h"
#include "core/models/sale_cart_line.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>

using namespace tallymed;
using Json = nlohmann::ordered_json;

namespace {

const char* const publishableKey = "sb_publishable_harness000000000000000000000000";
const char* const password = "harness-pass";

// The harness decides when each workstation syncs: its timer never fires by itself.
class HeldTimer final : public SyncTimer {
public:
    void start(std::chrono::milliseconds, std::function<void()>) override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

private:
    bool m_active = false;
};

template <typename Done> bool waitUntil(Done done, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

[[noreturn]] void die(const std::string& why) {
    std::cerr << "harness: " << why << "\n";
    std::exit(2);
}

class StandIn {
public:
    StandIn(QString program, QString seed, QString state, bool snapshotOnly) : m_program(std::move(program)) {
        m_args = {QStringLiteral("--seed"), seed, QStringLiteral("--state"), state};
        if (snapshotOnly) {
            m_args << QStringLiteral("--snapshot-only");
        }
        start(0);
    }
    // Any server that takes "--port" and announces "listening on http://127.0.0.1:PORT".
    StandIn(QString program, QStringList args) : m_program(std::move(program)), m_args(std::move(args)) { start(0); }
    ~StandIn() { kill(); }

    void start(int port) {
        if (!tryStart(port)) {
            die("the stand-in did not start");
        }
    }
    bool tryStart(int port) {
        m_process.setProgram(m_program);
        m_process.setArguments(m_args + QStringList{QStringLiteral("--port"), QString::number(port)});
        m_process.start();
        QByteArray line;
        QDeadlineTimer deadline(20000);
        while (!line.contains('\n') && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            line += m_process.readAllStandardOutput();
        }
        const QByteArray prefix = "listening on http://127.0.0.1:";
        const int at = line.indexOf(prefix);
        if (at < 0) {
            kill();
            return false;
        }
        m_port = line.mid(at + prefix.size()).trimmed().toInt();
        return true;
    }
    // A crash, not a shutdown: nothing is flushed or answered.
    void kill() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The same port, so the workstations' URL stays valid; a port the killed process still held a
    // moment ago can refuse the first attempts.
    void restart() {
        for (int attempt = 1;; ++attempt) {
            if (tryStart(m_port) || attempt == 50) {
                break;
            }
            QDeadlineTimer pause(200);
            while (!pause.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
        }
        if (m_process.state() == QProcess::NotRunning) {
            die("the stand-in did not start again on port " + std::to_string(m_port));
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // The stand-in's test switches (lost on a restart, as its process memory is).
    void devSwitch(const std::string& path, const Json& body) {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QString::fromStdString(url() + path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body.dump()));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (status != 200) {
            die("the stand-in refused " + path);
        }
    }
    void shortSessions() { devSwitch("/dev/v1/token-lifetime", {{"seconds", 30}}); }
    // The next push is answered only after the client's time limit: the cloud keeps it, the
    // workstation never hears.
    void loseNextPushAnswer(bool changes) {
        devSwitch("/dev/v1/override", {{"path", changes ? "/functions/v1/tallymed-push-changes"
                                                        : "/functions/v1/tallymed-push-snapshot"},
                                       {"status", 0},
                                       {"delay_ms", 2500},
                                       {"count", 1}});
    }

private:
    QString m_program;
    QStringList m_args;
    QProcess m_process;
    int m_port = 0;
};

struct Workstation {
    std::string name;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<AppState> state;

    Workstation(std::string n, const std::filesystem::path& file, const CloudConfig& config) : name(std::move(n)) {
        db = AppDatabase::forFile(file);
        state = std::make_unique<AppState>(*db, SystemClock::instance(), config);
        state->useCloudSyncTimer(std::make_unique<HeldTimer>());
        CloudTimeouts timeouts;
        timeouts.function = std::chrono::milliseconds{1500};
        state->useCloudTimeouts(timeouts);
        state->initialize();
    }
    std::string user;

    void signIn(const std::string& username) {
        user = username;
        bool finished = false;
        std::exception_ptr error;
        state->signIn(AppState::SignInRequest{.username = username, .password = password}, [&](std::exception_ptr e) {
            error = e;
            finished = true;
        });
        if (!waitUntil([&] { return finished; }) || error) {
            die(name + " could not sign in: " + (error ? userMessage(error) : "time-out"));
        }
    }

    // Starts one automatic sync; `done` tells when it ended.
    void startSync(bool& done, bool& ok) {
        done = false;
        state->syncCloudIfNeeded([&done, &ok](bool ranToItsEnd) {
            ok = ranToItsEnd;
            done = true;
        });
    }
    bool sync() {
        bool done = false;
        bool ok = false;
        startSync(done, ok);
        if (!waitUntil([&] { return done; })) {
            die(name + ": a sync never ended");
        }
        return ok;
    }
};

// Sales and receipts per table, read the same way from a database file and from the cloud's copy.
struct Books {
    std::map<std::string, int> receipts;             // receipt number -> times present
    std::map<std::string, std::int64_t> received;    // batch -> quantity_received
    std::map<std::string, std::int64_t> remaining;   // batch -> quantity_remaining
    std::map<std::string, std::int64_t> soldItems;   // batch -> sum of sale_items quantities
    std::map<std::string, std::int64_t> movementSum; // batch -> sum of stock_movements quantities
    std::map<std::string, std::int64_t> oversold;    // batch -> units recorded as oversold
    std::map<std::string, std::string> products;     // product -> name
    std::set<std::string> suppliers;                 // supplier names
};

Books booksOf(AppDatabase& db) {
    Books b;
    for (const auto& r : db.query("SELECT receipt_number FROM sales")) {
        ++b.receipts[std::get<std::string>(r.values()[0])];
    }
    for (const auto& r : db.query("SELECT id, quantity_received, quantity_remaining FROM stock_batches")) {
        const auto id = std::get<std::string>(r.values()[0]);
        b.received[id] = std::get<std::int64_t>(r.values()[1]);
        b.remaining[id] = std::get<std::int64_t>(r.values()[2]);
    }
    for (const auto& r : db.query("SELECT batch_id, SUM(quantity) FROM sale_items GROUP BY batch_id")) {
        b.soldItems[std::get<std::string>(r.values()[0])] = std::get<std::int64_t>(r.values()[1]);
    }
    for (const auto& r : db.query("SELECT batch_id, SUM(quantity) FROM stock_movements GROUP BY batch_id")) {
        b.movementSum[std::get<std::string>(r.values()[0])] = std::get<std::int64_t>(r.values()[1]);
    }
    for (const auto& r : db.query("SELECT batch_id, SUM(quantity) FROM stock_movements WHERE movement_type = "
                                  "'oversold' GROUP BY batch_id")) {
        b.oversold[std::get<std::string>(r.values()[0])] = std::get<std::int64_t>(r.values()[1]);
    }
    for (const auto& r : db.query("SELECT id, name FROM products")) {
        b.products[std::get<std::string>(r.values()[0])] = std::get<std::string>(r.values()[1]);
    }
    for (const auto& r : db.query("SELECT name FROM suppliers")) {
        b.suppliers.insert(std::get<std::string>(r.values()[0]));
    }
    return b;
}

Books booksOf(const Json& snapshot) {
    Books b;
    for (const auto& s : snapshot.at("sales")) {
        ++b.receipts[s.at("receipt_number").get<std::string>()];
    }
    for (const auto& s : snapshot.at("stock_batches")) {
        const auto id = s.at("id").get<std::string>();
        b.received[id] = s.at("quantity_received").get<std::int64_t>();
        b.remaining[id] = s.at("quantity_remaining").get<std::int64_t>();
    }
    for (const auto& s : snapshot.at("sale_items")) {
        b.soldItems[s.at("batch_id").get<std::string>()] += s.at("quantity").get<std::int64_t>();
    }
    for (const auto& s : snapshot.at("stock_movements")) {
        b.movementSum[s.at("batch_id").get<std::string>()] += s.at("quantity").get<std::int64_t>();
        if (s.value("movement_type", "") == "oversold") {
            b.oversold[s.at("batch_id").get<std::string>()] += s.at("quantity").get<std::int64_t>();
        }
    }
    for (const auto& s : snapshot.at("products")) {
        b.products[s.at("id").get<std::string>()] = s.at("name").get<std::string>();
    }
    for (const auto& s : snapshot.at("suppliers")) {
        b.suppliers.insert(s.at("name").get<std::string>());
    }
    return b;
}

// The cloud's rows under the change exchanges, every page pulled, as a snapshot's tables (the
// current form of each row). The cloud keeps no batch count: it is read from the movements.
Json cloudRowsByChanges(CloudSyncService& reader, const std::string& pharmacyId) {
    std::map<std::string, std::map<std::string, Json>> tables;
    std::int64_t after = 0;
    for (bool more = true; more;) {
        std::optional<QByteArray> page;
        std::exception_ptr error;
        reader.pullChanges(pharmacyId, after, 2000, [&](std::exception_ptr e, QByteArray text) {
            error = e;
            page = std::move(text);
        });
        if (!waitUntil([&] { return page.has_value(); }) || error) {
            die("the cloud's changes could not be pulled");
        }
        const Json answer = Json::parse(page->toStdString());
        for (const auto& change : answer.at("changes")) {
            const Json& row = change.at("row");
            const std::string key = row.contains("id") ? row.at("id").dump() : row.dump();
            tables[change.at("table").get<std::string>()][key] = row;
        }
        const std::int64_t last = answer.at("last_seq").get<std::int64_t>();
        more = answer.at("more").get<bool>() && last > after;
        after = last;
    }
    Json snapshot = Json::object();
    for (const char* table : {"sales", "stock_batches", "sale_items", "stock_movements", "products", "suppliers"}) {
        snapshot[table] = Json::array();
        for (const auto& [key, row] : tables[table]) {
            snapshot[table].push_back(row);
        }
    }
    std::map<std::string, std::int64_t> ledger;
    for (const auto& m : snapshot["stock_movements"]) {
        ledger[m.at("batch_id").get<std::string>()] += m.at("quantity").get<std::int64_t>();
    }
    for (auto& batch : snapshot["stock_batches"]) {
        batch["quantity_remaining"] = ledger[batch.at("id").get<std::string>()];
    }
    return snapshot;
}

int failures = 0;
void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::cout << "FAILED: " << what << "\n";
    }
}

// What the harness did, to compare every copy with.
struct Expected {
    std::set<std::string> sales;                    // receipt numbers
    std::map<std::string, std::string> products;    // product -> name of its last edit
    std::set<std::string> suppliers;                // names
};

void checkBooks(const std::string& where, const Books& b, const Expected& expected) {
    const std::set<std::string>& made = expected.sales;
    for (const auto& [id, name] : expected.products) {
        const auto it = b.products.find(id);
        check(it != b.products.end() && it->second == name,
              where + ": product " + id + " is " + (it == b.products.end() ? "missing" : "\"" + it->second + "\"") +
                  ", its last edit made it \"" + name + "\"");
    }
    for (const auto& name : expected.suppliers) {
        check(b.suppliers.count(name) == 1, where + ": supplier " + name + " is missing");
    }
    for (const auto& receipt : made) {
        const auto it = b.receipts.find(receipt);
        check(it != b.receipts.end() && it->second == 1, where + ": sale " + receipt + " is not there exactly once");
    }
    check(b.receipts.size() == made.size(),
          where + ": " + std::to_string(b.receipts.size()) + " sales, " + std::to_string(made.size()) + " were made");
    for (const auto& [batch, received] : b.received) {
        const std::int64_t sold = b.soldItems.count(batch) ? b.soldItems.at(batch) : 0;
        const std::int64_t oversold = b.oversold.count(batch) ? b.oversold.at(batch) : 0;
        const std::int64_t remaining = b.remaining.at(batch);
        check(remaining >= 0, where + ": batch " + batch + " is negative");
        check(oversold >= 0, where + ": batch " + batch + " has a negative overdraw");
        check(remaining == received - sold + oversold,
              where + ": batch " + batch + " holds " + std::to_string(remaining) + ", received " +
                  std::to_string(received) + " minus sold " + std::to_string(sold) + " plus oversold " +
                  std::to_string(oversold));
        const std::int64_t moved = b.movementSum.count(batch) ? b.movementSum.at(batch) : 0;
        check(moved == remaining, where + ": batch " + batch + " movements add up to " + std::to_string(moved));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 40;
    unsigned seed = 7;
    QString cloudDev;
    std::string backend = "stand-in";
    std::string protocol = "changes";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--rounds") {
            rounds = std::atoi(argv[i + 1]);
        } else if (arg == "--seed") {
            seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
        } else if (arg == "--cloud-dev") {
            cloudDev = QString::fromLocal8Bit(argv[i + 1]);
        } else if (arg == "--backend") {
            backend = argv[i + 1];
        } else if (arg == "--protocol") {
            protocol = argv[i + 1];
        } else {
            die("unknown option " + arg);
        }
    }
    if (cloudDev.isEmpty() || rounds < 1 || (backend != "stand-in" && backend != "postgres") ||
        (protocol != "changes" && protocol != "snapshot")) {
        die("usage: tallymed_cloud_sync_harness --cloud-dev PATH [--rounds N] [--seed S]"
            " [--backend stand-in|postgres] [--protocol changes|snapshot]");
    }
    const bool changes = protocol == "changes";
    if (backend == "postgres" && qEnvironmentVariableIsEmpty("TALLYMED_TEST_DATABASE_URL")) {
        die("--backend postgres runs through cloud/supabase/tests/with_database.sh");
    }
    std::mt19937 random(seed);
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(1, 100)(random) <= percent; };
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();

    // Workstation A is set up by hand with the manager's cloud e-mail as its username.
    std::string pharmacyId;
    {
        auto setup = AppDatabase::forFile(root / "a.sqlite");
        setup->initialize();
        setup->completeSetup(AdminSetupInput{"Ama Mensah", "ama@example.com", password}, "T1",
                             PharmacySetupInput{"Harness Pharmacy", "", "", "", "", "", ""});
        pharmacyId = setup->loadPharmacy()->id;
    }
    // Account ids are UUIDs, as the auth service's are: the real database requires them.
    const char* const amaId = "7d0c8a52-1f3e-4c1b-9a57-3b1c2d4e5f60";
    const char* const kofiId = "0b6f3e2a-5c4d-4e8f-8a1b-2c3d4e5f6a7b";
    const Json seedJson = {{"publishable_key", publishableKey},
                           {"pharmacies", {{{"id", pharmacyId}, {"name", "Harness Pharmacy"}}}},
                           {"accounts",
                            {{{"id", amaId}, {"email", "ama@example.com"}, {"password", password}},
                             {{"id", kofiId}, {"email", "kofi@example.com"}, {"password", password}}}},
                           {"memberships",
                            {{{"user", amaId}, {"pharmacy", pharmacyId}, {"role", "owner"}},
                             {{"user", kofiId}, {"pharmacy", pharmacyId}, {"role", "manager"}}}}};
    std::ofstream(root / "seed.json") << seedJson.dump();
    if (backend == "postgres") {
        // The stand-in signs tokens with this secret and the gateway checks them with it.
        qputenv("TALLYMED_CLOUD_TOKEN_SECRET", QByteArray::fromStdString(crypto::hexEncode(crypto::secureRandom(32))));
    }
    StandIn cloud(cloudDev, QString::fromStdString((root / "seed.json").string()),
                  QString::fromStdString((root / "cloud.sqlite").string()), !changes);
    std::unique_ptr<StandIn> gateway;
    if (backend == "postgres") {
        const QString tests = QStringLiteral(TALLYMED_CLOUD_PROJECT_DIR "/tests");
        gateway = std::make_unique<StandIn>(
            tests + QStringLiteral("/deno.sh"),
            QStringList{QStringLiteral("run"), QStringLiteral("--config"), tests + QStringLiteral("/deno.json"),
                        QStringLiteral("--cached-only"), QStringLiteral("--allow-net=127.0.0.1"),
                        QStringLiteral("--allow-env"), QStringLiteral("--allow-read"),
                        tests + QStringLiteral("/local_backend.ts"), QStringLiteral("--stand-in"),
                        QString::fromStdString(cloud.url()), QStringLiteral("--seed"),
                        QString::fromStdString((root / "seed.json").string())} +
                (changes ? QStringList() : QStringList{QStringLiteral("--snapshot-only")}));
    }
    const CloudConfig config{gateway ? gateway->url() : cloud.url(), publishableKey, "harnessprojectrefabc", ""};

    cloud.shortSessions();
    Workstation a("A", root / "a.sqlite", config);
    a.signIn("ama@example.com");
    if (!waitUntil([&] { return a.state->cloudAccountLinked(); })) {
        die("A never linked its cloud account");
    }
    Expected expected;
    // Three products with plenty of stock, two with a handful, so that both registers sometimes
    // sell the same last units.
    for (const char* product : {"Amoxicillin", "Paracetamol", "ORS sachets", "Insulin pen", "Rare syrup"}) {
        a.state->addProduct(ProductInput{.name = product, .defaultSellingPrice = 5});
    }
    // A copy: each receipt reloads the list.
    const std::vector<ProductStock> initial = a.state->products();
    for (const auto& p : initial) {
        expected.products[p.product.id] = p.product.name;
        const bool scarce = p.product.name == "Insulin pen" || p.product.name == "Rare syrup";
        a.state->receiveStock(StockReceiptInput{p.product.id, std::nullopt, std::nullopt, std::nullopt,
                                                scarce ? 6 : 5000, std::nullopt, 5, localNow(SystemClock::instance())});
    }
    if (!a.sync()) {
        die("A's first push failed: " + a.state->cloudStatus().message);
    }

    // B joins as the second account and works under it: its cashier reaches A through the merge.
    Workstation b("B", root / "b.sqlite", config);
    {
        bool finished = false;
        std::exception_ptr error;
        b.state->joinCloudWorkspace("T2", "kofi@example.com", password, false, std::nullopt,
                                    [&](std::exception_ptr e, std::optional<CloudPullResult>) {
                                        error = e;
                                        finished = true;
                                    });
        if (!waitUntil([&] { return finished; }) || error) {
            die("B could not join: " + (error ? userMessage(error) : std::string("time-out")));
        }
        b.user = "kofi@example.com";
    }

    int salesDuringSync = 0;
    int refusedSales = 0;
    int offlineSyncs = 0;
    int merges = 0;
    int lostAnswers = 0;
    int signOutsMidRound = 0;
    int edits = 0;
    int counter = 0;
    Workstation* both[] = {&a, &b};
    const auto pick = [&](Workstation& w) {
        const auto& list = w.state->products();
        return list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(random)].product;
    };
    const auto sell = [&](Workstation& w) {
        const Product product = pick(w);
        const std::int64_t units = std::uniform_int_distribution<std::int64_t>(1, 3)(random);
        try {
            const ReceiptData receipt = w.state->completeSale(
                {SaleCartLine{.productId = product.id, .productName = product.name, .quantity = units, .unitPrice = 5.0}},
                PaymentInput{.paymentMethod = "Cash", .amountPaid = 100, .paymentMethodCode = "cash"});
            expected.sales.insert(receipt.sale.receiptNumber);
        } catch (const std::exception&) {
            // Not enough stock on this register: the counter refuses the sale, as it would.
            ++refusedSales;
        }
    };
    const auto work = [&](Workstation& w, int round) {
        for (int n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n) {
            sell(w);
        }
        if (chance(20)) {
            const std::string name = "P" + std::to_string(round) + "-" + w.name + "-" + std::to_string(++counter);
            w.state->addProduct(ProductInput{.name = name, .defaultSellingPrice = 5});
            std::optional<std::string> added;
            for (const auto& p : w.state->products()) {
                if (p.product.name == name) {
                    added = p.product.id;
                }
            }
            if (added) {
                expected.products[*added] = name;
                w.state->receiveStock(StockReceiptInput{*added, std::nullopt, std::nullopt, std::nullopt, 4,
                                                        std::nullopt, 5, localNow(SystemClock::instance())});
            }
        }
        if (chance(25)) {
            const Product product = pick(w);
            const std::string name = "E" + std::to_string(++counter) + "-" + w.name;
            w.state->updateProduct(ProductInput{.name = name, .defaultSellingPrice = 5}, product.id);
            expected.products[product.id] = name;
            ++edits;
        }
        if (chance(15)) {
            const std::string name = "S" + std::to_string(round) + "-" + w.name + "-" + std::to_string(++counter);
            w.state->addSupplier(SupplierInput{name, "", "", ""});
            expected.suppliers.insert(name);
        }
        if (chance(20)) {
            w.state->receiveStock(StockReceiptInput{pick(w).id, std::nullopt, std::nullopt, std::nullopt,
                                                    std::uniform_int_distribution<std::int64_t>(2, 6)(random),
                                                    std::nullopt, 5, localNow(SystemClock::instance())});
        }
    };
    const auto noteStatus = [&](Workstation& w) {
        const std::string& message = w.state->cloudStatus().message;
        if (message.starts_with("Cloud conflict resolved automatically") ||
            (message.starts_with("Cloud changes") && message.find("merged") != std::string::npos)) {
            ++merges;
        }
    };
    // Where a workstation stands: its revision, or under changes its last sequence and queue.
    const auto position = [&](Workstation& w) {
        return changes ? "seq " + std::to_string(w.state->cloudLastSequence()) + " (" +
                             std::to_string(w.state->cloudPendingChanges()) + " queued)"
                       : "rev " + std::to_string(w.state->cloudRevision().value_or(-1));
    };

    for (int round = 1; round <= rounds; ++round) {
        for (Workstation* w : both) {
            work(*w, round);
        }
        std::vector<Workstation*> order{&a, &b, chance(50) ? &a : &b};
        std::shuffle(order.begin(), order.end(), random);
        for (Workstation* w : order) {
            if (chance(15)) {
                cloud.loseNextPushAnswer(changes);
                ++lostAnswers;
            }
            bool done = false;
            bool ok = false;
            w->startSync(done, ok);
            // The cashier never waits for the cloud: a sale while the sync is on its way.
            if (chance(30)) {
                sell(*w);
                ++salesDuringSync;
            }
            const bool signOut = chance(10);
            if (signOut) {
                w->state->signOut();
                ++signOutsMidRound;
            }
            if (!waitUntil([&] { return done; })) {
                die(w->name + ": a sync never ended");
            }
            if (signOut) {
                if (w->state->currentUser()) {
                    check(false, w->name + ": a round signed somebody in after sign-out");
                }
                w->signIn(w->user);
            }
            noteStatus(*w);
        }
        cloud.kill();
        if (gateway) {
            gateway->kill();
        }
        Workstation& offline = chance(50) ? a : b;
        sell(offline);
        if (!offline.sync()) {
            ++offlineSyncs;
        }
        cloud.restart();
        if (gateway) {
            gateway->restart();
        }
        cloud.shortSessions();
        std::cout << "round " << round << ": " << expected.sales.size() << " sales; A " << position(a) << " \""
                  << a.state->cloudStatus().message << "\"; B " << position(b) << " \"" << b.state->cloudStatus().message
                  << "\"" << std::endl;
    }

    // Settle: sync until both are clean at the same revision. A lost answer on the way costs one
    // more pass, never the register's sync.
    const auto settle = [&] {
        for (int pass = 0; pass < 12; ++pass) {
            for (Workstation* w : both) {
                w->sync();
                noteStatus(*w);
            }
            const bool level = changes ? a.state->cloudPendingChanges() == 0 && b.state->cloudPendingChanges() == 0 &&
                                             a.state->cloudLastSequence() == b.state->cloudLastSequence()
                                       : a.state->cloudRevision() == b.state->cloudRevision();
            if (!a.state->cloudDirtySince() && !b.state->cloudDirtySince() && level) {
                return true;
            }
        }
        return false;
    };
    check(settle(), "the workstations did not settle: A \"" + a.state->cloudStatus().message + "\", B \"" +
                        b.state->cloudStatus().message + "\"");
    // Sync still works at the end: one more sale on each register reaches the other.
    sell(a);
    sell(b);
    check(settle(), "a last sale on each register did not settle: A \"" + a.state->cloudStatus().message +
                        "\", B \"" + b.state->cloudStatus().message + "\"");

    // The cloud's copy, pulled by a third client.
    CloudSyncService reader(config);
    std::optional<CloudPullResult> pulled;
    std::exception_ptr pullError;
    reader.signInWithPassword("ama@example.com", password, [&](std::exception_ptr e, CloudAccountSession) {
        if (e || changes) {
            pullError = e;
            pulled.emplace();
            return;
        }
        reader.pullSnapshot(pharmacyId, [&](std::exception_ptr e2, CloudPullResult r) {
            pullError = e2;
            pulled = std::move(r);
        });
    });
    if (!waitUntil([&] { return pulled.has_value(); }) || pullError) {
        die("the cloud's copy could not be pulled");
    }
    checkBooks("A", booksOf(*a.db), expected);
    checkBooks("B", booksOf(*b.db), expected);
    checkBooks("cloud", booksOf(changes ? cloudRowsByChanges(reader, pharmacyId) : pulled->data()), expected);
    check(booksOf(*a.db).remaining == booksOf(*b.db).remaining, "A and B hold different stock");
    std::int64_t oversold = 0;
    for (const auto& [batch, units] : booksOf(*a.db).oversold) {
        oversold += units;
    }

    std::cout << "\nrounds: " << rounds << ", seed: " << seed << ", sales made: " << expected.sales.size()
              << " (during a sync: " << salesDuringSync << "; refused for stock: " << refusedSales
              << "), products: " << expected.products.size() << " (edits: " << edits
              << "), suppliers: " << expected.suppliers.size() << ", units oversold across registers: " << oversold
              << ", automatic merges: " << merges << ", push answers lost: " << lostAnswers
              << ", sign-outs mid-round: " << signOutsMidRound << ", syncs while the stand-in was down: " << offlineSyncs
              << ", final position: " << position(a) << ", backend: " << backend << ", protocol: " << protocol
              << "\n"
              << (failures == 0 ? "RESULT: every check holds"
                                : "RESULT: " + std::to_string(failures) + " checks failed")
              << "\n";
    return failures == 0 ? 0 : 1;
}
