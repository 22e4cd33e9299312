// The reliability harness of cloud sync: two workstations of one pharmacy sell against the local
// stand-in cloud for N rounds, syncing in a random order (sometimes selling while a sync is on its
// way), with the stand-in killed and restarted between rounds. Then both sync until they agree,
// and the harness checks, on both database files and on the cloud's copy: every sale made anywhere
// exists exactly once everywhere, every batch holds what it received minus what was sold from it
// (and its movements say the same), nothing is negative.
//
//   tallymed_cloud_sync_harness --cloud-dev build/tools/cloud-dev/tallymed-cloud-dev [--rounds 40] [--seed 7]
//                               [--backend postgres]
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
    StandIn(QString program, QString seed, QString state) : m_program(std::move(program)) {
        m_args = {QStringLiteral("--seed"), seed, QStringLiteral("--state"), state};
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
        state->initialize();
    }

    void signIn(const std::string& username) {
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
    }
    return b;
}

int failures = 0;
void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::cout << "FAILED: " << what << "\n";
    }
}

void checkBooks(const std::string& where, const Books& b, const std::set<std::string>& made) {
    for (const auto& receipt : made) {
        const auto it = b.receipts.find(receipt);
        check(it != b.receipts.end() && it->second == 1, where + ": sale " + receipt + " is not there exactly once");
    }
    check(b.receipts.size() == made.size(),
          where + ": " + std::to_string(b.receipts.size()) + " sales, " + std::to_string(made.size()) + " were made");
    for (const auto& [batch, received] : b.received) {
        const std::int64_t sold = b.soldItems.count(batch) ? b.soldItems.at(batch) : 0;
        const std::int64_t remaining = b.remaining.at(batch);
        check(remaining >= 0, where + ": batch " + batch + " is negative");
        check(remaining == received - sold, where + ": batch " + batch + " holds " + std::to_string(remaining) +
                                                ", received " + std::to_string(received) + " minus sold " +
                                                std::to_string(sold));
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
        } else {
            die("unknown option " + arg);
        }
    }
    if (cloudDev.isEmpty() || rounds < 1 || (backend != "stand-in" && backend != "postgres")) {
        die("usage: tallymed_cloud_sync_harness --cloud-dev PATH [--rounds N] [--seed S]"
            " [--backend stand-in|postgres]");
    }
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
                  QString::fromStdString((root / "cloud.sqlite").string()));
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
                        QString::fromStdString((root / "seed.json").string())});
    }
    const CloudConfig config{gateway ? gateway->url() : cloud.url(), publishableKey, "harnessprojectrefabc", ""};

    Workstation a("A", root / "a.sqlite", config);
    a.signIn("ama@example.com");
    if (!waitUntil([&] { return a.state->cloudAccountLinked(); })) {
        die("A never linked its cloud account");
    }
    std::vector<std::string> products;
    for (const char* product : {"Amoxicillin", "Paracetamol", "ORS sachets"}) {
        a.state->addProduct(ProductInput{.name = product, .defaultSellingPrice = 5});
    }
    for (const auto& p : a.state->products()) {
        products.push_back(p.product.id);
    }
    for (const auto& id : products) {
        a.state->receiveStock(StockReceiptInput{id, std::nullopt, std::nullopt, std::nullopt, 5000, std::nullopt, 5,
                                                localNow(SystemClock::instance())});
    }
    if (!a.sync()) {
        die("A's first push failed: " + a.state->cloudStatus().message);
    }

    // B joins as the second account, then its cashier works under the shared local account A made
    // (a cashier the other register does not know cannot be merged there).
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
        b.state->signOut();
        b.signIn("ama@example.com");
    }

    std::set<std::string> made;
    int salesDuringSync = 0;
    int offlineSyncs = 0;
    int merges = 0;
    Workstation* both[] = {&a, &b};
    const auto sell = [&](Workstation& w) {
        const std::string& product = products[std::uniform_int_distribution<size_t>(0, products.size() - 1)(random)];
        const std::int64_t units = std::uniform_int_distribution<std::int64_t>(1, 3)(random);
        const ReceiptData receipt = w.state->completeSale(
            {SaleCartLine{.productId = product, .productName = "item", .quantity = units, .unitPrice = 5.0}},
            PaymentInput{.paymentMethod = "Cash", .amountPaid = 100, .paymentMethodCode = "cash"});
        made.insert(receipt.sale.receiptNumber);
    };
    const auto noteStatus = [&](Workstation& w) {
        if (w.state->cloudStatus().message.starts_with("Cloud conflict resolved automatically")) {
            ++merges;
        }
    };

    for (int round = 1; round <= rounds; ++round) {
        for (Workstation* w : both) {
            for (int n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n) {
                sell(*w);
            }
        }
        std::vector<Workstation*> order{&a, &b, chance(50) ? &a : &b};
        std::shuffle(order.begin(), order.end(), random);
        for (Workstation* w : order) {
            bool done = false;
            bool ok = false;
            w->startSync(done, ok);
            // The cashier never waits for the cloud: a sale while the sync is on its way.
            if (chance(30)) {
                sell(*w);
                ++salesDuringSync;
            }
            if (!waitUntil([&] { return done; })) {
                die(w->name + ": a sync never ended");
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
        std::cout << "round " << round << ": " << made.size() << " sales; A rev "
                  << a.state->cloudRevision().value_or(-1) << " \"" << a.state->cloudStatus().message << "\"; B rev "
                  << b.state->cloudRevision().value_or(-1) << " \"" << b.state->cloudStatus().message << "\""
                  << std::endl;
    }

    // Settle: sync until both are clean at the same revision.
    bool settled = false;
    for (int pass = 0; pass < 12 && !settled; ++pass) {
        for (Workstation* w : both) {
            w->sync();
            noteStatus(*w);
        }
        settled = !a.state->cloudDirtySince() && !b.state->cloudDirtySince() &&
                  a.state->cloudRevision() == b.state->cloudRevision();
    }
    check(settled, "the workstations did not settle: A \"" + a.state->cloudStatus().message + "\", B \"" +
                       b.state->cloudStatus().message + "\"");

    // The cloud's copy, pulled by a third client.
    CloudSyncService reader(config);
    std::optional<CloudPullResult> pulled;
    std::exception_ptr pullError;
    reader.signInWithPassword("ama@example.com", password, [&](std::exception_ptr e, CloudAccountSession) {
        if (e) {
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
    checkBooks("A", booksOf(*a.db), made);
    checkBooks("B", booksOf(*b.db), made);
    checkBooks("cloud", booksOf(pulled->data()), made);
    check(booksOf(*a.db).remaining == booksOf(*b.db).remaining, "A and B hold different stock");

    std::cout << "\nrounds: " << rounds << ", seed: " << seed << ", sales made: " << made.size()
              << " (during a sync: " << salesDuringSync << "), automatic merges: " << merges
              << ", syncs while the stand-in was down: " << offlineSyncs
              << ", final revision: " << a.state->cloudRevision().value_or(-1) << ", backend: " << backend << "\n"
              << (failures == 0 ? "RESULT: every check holds"
                                : "RESULT: " + std::to_string(failures) + " checks failed")
              << "\n";
    return failures == 0 ? 0 : 1;
}
