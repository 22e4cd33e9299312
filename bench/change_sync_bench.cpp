// What a cloud round costs a register that holds the shared long history (bench_history.h:
// 20 000 products, 500 000 sales), under the change exchanges against the stand-in, each figure
// printed beside the snapshot exchange's from the same run:
//
//   1. the first push of the whole history (every row queued, pushed in pages);
//   2. a round after one sale: bytes sent (the stand-in's request log), wall time, the growth of
//      the process's peak memory; beside it the snapshot push body that sale would cost (its
//      streamed export: bytes, time, peak memory; no network);
//   3. a round that pulls 100 sales another register pushed (their items and movements too);
//      beside it the snapshot pull's merge of the whole pulled body into the register's file;
//   4. with --join, a new register joining the pharmacy from the cloud (time, peak memory).
//
// Run:   TMPDIR=/some/disk build/bench/tallymed_bench_change_sync [--join] [--skip-snapshot]
// Quick: TALLYMED_BENCH_SALES=1000 TALLYMED_BENCH_PRODUCTS=20000 build/bench/tallymed_bench_change_sync
//
// The figures are for reading, not assertions; the program exits 1 when a round fails. It never
// runs in the tests (the history alone takes minutes to generate).
#include "bench_history.h"

#include "app/app_state.h"
#include "app/cloud/cloud_sync_service.h"
#include "app/cloud/sync_timer.h"
#include "core/db/app_database.h"
#include "core/models/sale_cart_line.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

using namespace tallymed;
using Json = nlohmann::ordered_json;

namespace {

const char* const publishableKey = "sb_publishable_bench0000000000000000000000000";
const char* const ownerId = "5b0f7a2e-8c1d-4e3f-9a6b-7c8d9e0f1a2b";
const char* const ownerEmail = "owner@bench.example";
const char* const ownerPassword = "bench-cloud-pass";

// Ends the run; thrown rather than exiting so the stand-in is stopped on the way out.
struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void die(const std::string& why) {
    throw BenchFailure(why);
}

template <typename Done> bool waitUntil(Done done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The bench decides when the register syncs: its timer never fires by itself.
class HeldTimer final : public SyncTimer {
public:
    void start(std::chrono::milliseconds, std::function<void()>) override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

private:
    bool m_active = false;
};

// Resident memory now and its peak since the last reset, in bytes (0 where unknown).
std::size_t statusField(const char* name) {
#ifdef __linux__
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == name) {
            std::size_t kb = 0;
            in >> kb;
            return kb * 1024;
        }
        in.ignore(1 << 12, '\n');
    }
#else
    (void)name;
#endif
    return 0;
}

// The peak memory one step adds on top of what the process held before it (Linux: the
// high-water mark is reset first).
class Measure {
public:
    Measure() {
#ifdef __linux__
        std::ofstream("/proc/self/clear_refs") << "5";
#endif
        m_before = statusField("VmRSS:");
        m_started = std::chrono::steady_clock::now();
    }
    double milliseconds() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count();
    }
    double extraMegabytes() const {
        const std::size_t peak = statusField("VmHWM:");
        return peak > m_before ? static_cast<double>(peak - m_before) / (1024.0 * 1024.0) : 0.0;
    }

private:
    std::size_t m_before = 0;
    std::chrono::steady_clock::time_point m_started;
};

struct HttpAnswer {
    int status = 0;
    std::string body;
};

HttpAnswer http(const QByteArray& verb, const std::string& url, const std::string& body = {},
                const std::string& token = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("apikey", publishableKey);
    if (!token.empty()) {
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    }
    QNetworkReply* reply = network.sendCustomRequest(request, verb, QByteArray::fromStdString(body));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll().toStdString()};
    reply->deleteLater();
    return out;
}

class StandIn {
public:
    StandIn(const QString& program, const std::filesystem::path& dir, const Json& seed) {
        std::ofstream(dir / "seed.json") << seed.dump();
        m_process.setProgram(program);
        m_process.setArguments({QStringLiteral("--seed"), QString::fromStdString((dir / "seed.json").string()),
                                QStringLiteral("--state"), QString::fromStdString((dir / "cloud.sqlite").string()),
                                QStringLiteral("--port"), QStringLiteral("0")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
            die("the stand-in did not start: " + line.toStdString());
        }
        m_port = line.mid(at + prefix.size()).trimmed().toInt();
    }
    ~StandIn() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void clearRequests() { http("DELETE", url() + "/dev/v1/requests"); }
    // Requests and body bytes received since the last clear, in all and by path.
    struct Traffic {
        std::size_t requests = 0;
        std::size_t bytes = 0;
        std::map<std::string, std::size_t> bytesByPath;
    };
    Traffic traffic() {
        const Json log = Json::parse(http("GET", url() + "/dev/v1/requests").body);
        Traffic t;
        for (const auto& entry : log) {
            ++t.requests;
            const auto bytes = entry.value("bytes", std::size_t{0});
            t.bytes += bytes;
            t.bytesByPath[entry.value("path", std::string())] += bytes;
        }
        return t;
    }

private:
    QProcess m_process;
    int m_port = 0;
};

std::string localStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[40];
    std::snprintf(out, sizeof out, "%s.%03d", text, static_cast<int>(ms));
    return out;
}

Json rowJson(const Row& row) {
    Json out = Json::object();
    const auto& names = row.columnNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    out[names[i]] = nullptr;
                } else {
                    out[names[i]] = v;
                }
            },
            row.values()[i]);
    }
    return out;
}

std::int64_t count(AppDatabase& db, const std::string& sql) {
    return std::get<std::int64_t>(db.query(sql)[0].values()[0]);
}

// The last `n` sales of the register with their items and movements, as another register's new
// sales: new ids and receipt numbers, stamped now.
Json remoteSales(AppDatabase& db, int n) {
    Json changes = Json::array();
    const std::string stamp = localStamp();
    const auto renamed = [](const Json& id) { return id.get<std::string>() + "-r2"; };
    std::set<std::string> saleIds;
    for (const auto& r : db.query("SELECT * FROM sales ORDER BY sale_date DESC LIMIT ?", {std::int64_t{n}})) {
        Json row = rowJson(r);
        saleIds.insert(row["id"].get<std::string>());
        row["id"] = renamed(row["id"]);
        row["receipt_number"] = row["receipt_number"].get<std::string>() + "-T2";
        row["created_at"] = stamp;
        row["updated_at"] = stamp;
        changes.push_back({{"table", "sales"}, {"row", std::move(row)}});
    }
    for (const auto& id : saleIds) {
        for (const auto& r : db.query("SELECT * FROM sale_items WHERE sale_id = ?", {id})) {
            Json row = rowJson(r);
            row["id"] = renamed(row["id"]);
            row["sale_id"] = id + "-r2";
            changes.push_back({{"table", "sale_items"}, {"row", std::move(row)}});
        }
        for (const auto& r : db.query("SELECT * FROM stock_movements WHERE reference_id = ?", {id})) {
            Json row = rowJson(r);
            row["id"] = renamed(row["id"]);
            row["reference_id"] = id + "-r2";
            row["created_at"] = stamp;
            changes.push_back({{"table", "stock_movements"}, {"row", std::move(row)}});
        }
    }
    return changes;
}

struct Figure {
    double bytes = 0;
    double ms = 0;
    double extraMb = 0;
};

void print(const char* what, const Figure& changes, const char* besideWhat, const std::optional<Figure>& beside) {
    std::printf("%-34s %12.0f bytes %10.1f ms %9.1f MB extra", what, changes.bytes, changes.ms, changes.extraMb);
    if (beside) {
        std::printf("   | %s: %12.0f bytes %10.1f ms %9.1f MB extra", besideWhat, beside->bytes, beside->ms,
                    beside->extraMb);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// One automatic round, as the timer would run it; the wall time and the memory it added.
Figure round(AppState& state, StandIn& cloud, int timeoutMs) {
    cloud.clearRequests();
    bool done = false;
    bool ok = false;
    const Measure measure;
    state.syncCloudIfNeeded([&](bool ranToItsEnd) {
        ok = ranToItsEnd;
        done = true;
    });
    if (!waitUntil([&] { return done; }, timeoutMs)) {
        die("a round did not end in time");
    }
    const Figure f{0, measure.milliseconds(), measure.extraMegabytes()};
    if (!ok) {
        die("a round failed: " + state.cloudStatus().message);
    }
    const auto traffic = cloud.traffic();
    return Figure{static_cast<double>(traffic.bytes), f.ms, f.extraMb};
}

int run(int argc, char** argv) {
    bool join = false;
    bool skipSnapshot = false;
    QString cloudDev = QStringLiteral(TALLYMED_CLOUD_DEV_PATH);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--join") {
            join = true;
        } else if (arg == "--skip-snapshot") {
            skipSnapshot = true;
        } else if (arg == "--cloud-dev" && i + 1 < argc) {
            cloudDev = QString::fromLocal8Bit(argv[++i]);
        } else {
            die("usage: tallymed_bench_change_sync [--join] [--skip-snapshot] [--cloud-dev PATH]");
        }
    }

    const bench::HistorySize size = bench::historySize();
    std::printf("history: %d products, %d sales\n", size.products, size.sales);
    std::fflush(stdout);
    const std::filesystem::path history = bench::cachedHistory(size);
    const auto dir = std::filesystem::temp_directory_path() / "tallymed-bench-change-sync";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto registerFile = dir / "register.sqlite";
    std::filesystem::copy_file(history, registerFile);

    auto db = AppDatabase::forFile(registerFile);
    db->initialize(AppDatabase::OpenChecks::deferForeignKeyCheck);
    const std::string pharmacyId = db->loadPharmacy()->id;
    if (db->query("SELECT 1 FROM sqlite_master WHERE name = 'sync_outbox'").empty()) {
        // Without the outbox the first round would push the whole history as one snapshot.
        die("this build records no changes (no sync_outbox table); nothing to measure");
    }

    // The snapshot exchange's side, on the same file before it is linked: what a push after one
    // sale would send, and what merging a pulled snapshot costs.
    std::optional<Figure> snapshotPush;
    std::optional<Figure> snapshotMerge;
    if (!skipSnapshot) {
        std::string text;
        {
            const Measure m;
            db->writeCloudSnapshot([&](std::string_view piece) { text.append(piece); }, 1, "T1", pharmacyId, "linux");
            snapshotPush = Figure{static_cast<double>(text.size()), m.milliseconds(), m.extraMegabytes()};
        }
        {
            const Measure m;
            db->mergeCloudAppendOnlySnapshotText(text);
            snapshotMerge = Figure{static_cast<double>(text.size()), m.milliseconds(), m.extraMegabytes()};
        }
    }

    const Json seed = {{"publishable_key", publishableKey},
                       {"accounts", {{{"id", ownerId}, {"email", ownerEmail}, {"password", ownerPassword}}}},
                       {"pharmacies", {{{"id", pharmacyId}, {"name", "Bench Pharmacy"}}}},
                       {"memberships", {{{"user", ownerId}, {"pharmacy", pharmacyId}, {"role", "owner"}}}}};
    StandIn cloud(cloudDev, dir, seed);
    const CloudConfig config{cloud.url(), publishableKey, "benchprojectrefabcdef", ""};

    // The session a cloud sign-in stores, so the register is linked from its start.
    CloudSyncService signIn(config);
    std::optional<CloudAccountSession> session;
    std::exception_ptr signInError;
    signIn.signInWithPassword(ownerEmail, ownerPassword, [&](std::exception_ptr e, CloudAccountSession s) {
        signInError = e;
        session = std::move(s);
    });
    if (!waitUntil([&] { return session.has_value(); }, 30000) || signInError) {
        die("the cloud sign-in failed");
    }
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"cloud_access_token", session->accessToken},
                                                          {"cloud_refresh_token", session->refreshToken},
                                                          {"cloud_user_id", session->userId},
                                                          {"cloud_pharmacy_id", pharmacyId},
                                                          {"cloud_dirty_since", localStamp()}}) {
        db->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)", {key, value});
    }

    AppState state(*db, SystemClock::instance(), config);
    state.useCloudSyncTimer(std::make_unique<HeldTimer>());
    state.initialize();
    bool signedIn = false;
    std::exception_ptr localError;
    state.signIn(AppState::SignInRequest{.username = "admin", .password = bench::historyAdminPassword},
                 [&](std::exception_ptr e) {
                     localError = e;
                     signedIn = true;
                 });
    if (!waitUntil([&] { return signedIn; }, 600000) || localError) {
        die("the local sign-in failed");
    }

    const int long_ = 60 * 60 * 1000;
    const Figure first = round(state, cloud, long_);
    const std::string protocol = db->getSetting("cloud_sync_protocol").value_or("snapshot");
    std::printf("protocol after the first round: %s\n", protocol.c_str());
    print("first push of the whole history", first, "snapshot push", snapshotPush);

    // One sale at the counter, then the round it triggers.
    const auto stock = db->query("SELECT p.id, p.name FROM products p JOIN stock_batches b ON b.product_id = p.id "
                                 "WHERE p.is_active = 1 AND b.quantity_remaining >= 2 AND b.status = 'active' AND "
                                 "(b.expiry_date IS NULL OR b.expiry_date > date('now', '+1 year')) LIMIT 1");
    if (stock.empty()) {
        die("no product in stock to sell");
    }
    const std::string productId = std::get<std::string>(stock[0].values()[0]);
    const std::string productName = std::get<std::string>(stock[0].values()[1]);
    state.completeSale(
        {SaleCartLine{.productId = productId, .productName = productName, .quantity = 1, .unitPrice = 5.0}},
        PaymentInput{.paymentMethod = "Cash", .amountPaid = 5.0, .paymentMethodCode = "cash"});
    const Figure afterSale = round(state, cloud, long_);
    print("round after one sale", afterSale, "snapshot push", snapshotPush);

    // Another register's 100 sales reach the cloud; this register's next round pulls them.
    const std::int64_t salesBefore = count(*db, "SELECT COUNT(*) FROM sales");
    const Json changes = remoteSales(*db, 100);
    for (std::size_t at = 0; at < changes.size(); at += 500) {
        Json page = Json::array();
        for (std::size_t i = at; i < std::min(changes.size(), at + 500); ++i) {
            page.push_back(changes[i]);
        }
        const Json body = {{"pharmacy_id", pharmacyId},
                           {"device_code", "T2"},
                           {"app_version", "bench"},
                           {"push_id", "bench-remote-" + std::to_string(at)},
                           {"changes", std::move(page)}};
        const HttpAnswer a =
            http("POST", cloud.url() + "/functions/v1/tallymed-push-changes", body.dump(), session->accessToken);
        if (a.status != 200) {
            die("the other register's push was refused: " + a.body);
        }
    }
    const Figure pulled = round(state, cloud, long_);
    const std::int64_t salesAfter = count(*db, "SELECT COUNT(*) FROM sales");
    print("round pulling 100 remote sales", pulled, "snapshot merge", snapshotMerge);
    std::printf("  (%zu changes pulled; sales here %lld -> %lld)\n", changes.size(),
                static_cast<long long>(salesBefore), static_cast<long long>(salesAfter));

    if (join) {
        const auto joinFile = dir / "joined.sqlite";
        auto joinedDb = AppDatabase::forFile(joinFile);
        joinedDb->initialize();
        AppState joined(*joinedDb, SystemClock::instance(), config);
        joined.useCloudSyncTimer(std::make_unique<HeldTimer>());
        joined.initialize();
        cloud.clearRequests();
        bool finished = false;
        std::exception_ptr error;
        const Measure m;
        joined.joinCloudWorkspace("T3", ownerEmail, ownerPassword, false, pharmacyId,
                                  [&](std::exception_ptr e, std::optional<CloudPullResult>) {
                                      error = e;
                                      finished = true;
                                  });
        if (!waitUntil([&] { return finished; }, long_) || error) {
            die("the join failed: " + (error ? userMessage(error) : std::string("time-out")));
        }
        const Figure f{0, m.milliseconds(), m.extraMegabytes()};
        std::printf("first join: %.1f ms, %.1f MB extra; sales joined %lld of %lld\n", f.ms, f.extraMb,
                    static_cast<long long>(count(*joinedDb, "SELECT COUNT(*) FROM sales")),
                    static_cast<long long>(salesAfter));
    }
    std::filesystem::remove_all(dir);
    return salesAfter == salesBefore + 100 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "change sync bench: " << e.what() << "\n";
        return 1;
    }
}
