// The cloud client against the real stand-in (tools/cloud-dev) over HTTP on 127.0.0.1.
#include "app/cloud/cloud_backend_error.h"
#include "app/cloud/cloud_sync_exception.h"
#include "app/cloud/cloud_answer_limit.h"
#include "app/cloud/cloud_sync_service.h"
#include "fixtures/app/cloud_dev.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/test_store.h"

#include "core/util/errors.h"
#include "core/util/text.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace tallymed;
using namespace tallymed::test;
using Json = nlohmann::json;

namespace {

// Accounts for every membership shape the sign-in meets.
Json seedFor(const std::string& pharmacyId) {
    return Json{
        {"pharmacies", {{{"id", pharmacyId}, {"name", "Harbor Lane Pharmacy"}}, {{"id", "ph_other"}, {"name", "Other"}}}},
        {"accounts",
         {{{"id", "u-ama"}, {"email", "ama@example.com"}, {"password", "ama-pass"}, {"user_metadata", {{"name", "Ama"}}}},
          {{"id", "u-kofi"}, {"email", "kofi@example.com"}, {"password", "kofi-pass"}, {"name", "Kofi Boateng"}},
          {{"id", "u-esi"}, {"email", "esi@example.com"}, {"password", "esi-pass"}},
          {{"id", "u-zed"}, {"email", "zed@example.com"}, {"password", "zed-pass"}}}},
        {"memberships",
         {{{"user", "u-ama"}, {"pharmacy", pharmacyId}, {"role", "owner"}, {"status", "active"}},
          {{"user", "u-kofi"}, {"pharmacy", pharmacyId}, {"role", "manager"}, {"status", "active"}},
          // A pharmacy the stand-in does not know and no role: the fallbacks.
          {{"user", "u-kofi"}, {"pharmacy", "ph_gone"}, {"status", "active"}},
          {{"user", "u-esi"}, {"pharmacy", pharmacyId}, {"role", "cashier"}, {"status", "active"}},
          {{"user", "u-zed"}, {"pharmacy", pharmacyId}, {"role", "cashier"}, {"status", "invited"}}}}};
}

// 400 ms for both the health check and function calls, so an override delayed by 1500 ms is
// certain to time out without slowing the run.
CloudTimeouts shortTimeouts() {
    CloudTimeouts t;
    t.health = std::chrono::milliseconds(400);
    t.function = std::chrono::milliseconds(400);
    return t;
}

// Waits for one asynchronous reply of the service and returns it.
template <typename T>
struct Outcome {
    // Set only by the callback; wait() polls it, so a reply that never comes fails there instead
    // of hanging.
    bool arrived = false;
    std::exception_ptr error;
    // Default-constructed, so a reply that carries an error leaves an empty value for the checks
    // to read.
    T value{};

    // The lambda captures this, so the Outcome must outlive the reply; every helper below waits
    // before it returns its Outcome.
    CloudSyncService::Reply<T> callback() {
        return [this](std::exception_ptr e, T v) {
            arrived = true;
            error = e;
            value = std::move(v);
        };
    }
    // ASSERT inside a void helper ends only wait() itself, so a test continues after "no reply"
    // and reads arrived, error and value as they stand.
    void wait() { ASSERT_TRUE(waitUntil([&] { return arrived; })) << "no reply"; }
    // Rethrows the stored error just to read what(); with no error it returns an empty string,
    // which the size-limit cases use to mean "read as usual".
    std::string errorText() const {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

struct CloudTest : ::testing::Test {
    SetUpStore store;
    CloudDev cloud{seedFor(store.pharmacy.id)};

    CloudConfig config() const { return CloudConfig{cloud.url(), CloudDev::publishableKey, "abcdefghijklmnopqrst", ""}; }

    // Uses EXPECT rather than ASSERT, so a failed sign-in is reported but the caller still gets
    // the default session and carries on.
    CloudAccountSession signIn(CloudSyncService& service, const std::string& email, const std::string& password) {
        Outcome<CloudAccountSession> out;
        service.signInWithPassword(email, password, out.callback());
        out.wait();
        EXPECT_FALSE(out.error) << out.errorText();
        return out.value;
    }

    // The snapshot is streamed through the sink rather than built first; base is the revision the
    // push claims to build on, with nullopt for a first push.
    Outcome<CloudPushResult> push(CloudSyncService& service, std::optional<std::int64_t> base) {
        Outcome<CloudPushResult> out;
        service.pushSnapshot(
            [&](const std::function<void(std::string_view)>& sink) {
                // Device code "T1" and this store's pharmacy go into the snapshot being pushed.
                store.db->writeCloudSnapshot(sink, base, "T1", store.pharmacy.id, "windows");
            },
            out.callback());
        out.wait();
        return out;
    }

    // Pulls by pharmacy id; the result holds the snapshot text and its counts.
    Outcome<CloudPullResult> pull(CloudSyncService& service, const std::string& pharmacyId) {
        Outcome<CloudPullResult> out;
        service.pullSnapshot(pharmacyId, out.callback());
        out.wait();
        return out;
    }

    // checkStatus hands back a CloudStatus rather than an error; if no answer arrives, the EXPECT
    // fails and a default status is returned.
    CloudStatus status(CloudSyncService& service) {
        std::optional<CloudStatus> out;
        service.checkStatus([&](CloudStatus s) { out = std::move(s); });
        EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
        return out.value_or(CloudStatus{});
    }
};

} // namespace

TEST(CloudConfigTest, PlainHttpOnlyForThisComputer) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://abcdefghijklmnopqrst.supabase.co", true}, {"http://127.0.0.1:54321", true},
        {"http://localhost:8080", true},                    {"http://[::1]:9000", true},
        {"http://cloud.example.com", false},                {"http://10.0.0.5:54321", false},
        {"ftp://127.0.0.1", false},                         {"not a url", false}};
    for (const auto& [url, accepted] : cases) {
        EXPECT_EQ((CloudConfig{url, "key", "", ""}.isConfigured()), accepted) << url;
    }
    // A key of only spaces counts as no key, even with a valid https URL.
    EXPECT_FALSE((CloudConfig{"https://x.supabase.co", "  ", "", ""}.isConfigured()));
}

TEST_F(CloudTest, NotConfiguredSendsNothing) {
    // A URL but a blank key: every operation refuses without a single request.
    CloudSyncService service(CloudConfig{cloud.url(), " ", "ref", ""});
    // Tokens are handed in, yet push and pull below still answer "not signed in" while the
    // configuration is incomplete.
    service.useSessionTokens("access", "refresh");
    const CloudStatus s = status(service);
    EXPECT_EQ(s.state, CloudConnectionState::unavailable);
    EXPECT_EQ(s.message, "Cloud connection details are not configured.");
    // Neither a check time nor a project ref is filled in, because no check was made.
    EXPECT_FALSE(s.checkedAt);
    EXPECT_FALSE(s.projectRef);

    Outcome<CloudAccountSession> signedIn;
    service.signInWithPassword("ama@example.com", "ama-pass", signedIn.callback());
    // Even a refusal reaches the callback later, never inside the call.
    EXPECT_FALSE(signedIn.arrived);
    // The refusal does arrive on a later turn of the event loop, with the configuration message.
    signedIn.wait();
    EXPECT_EQ(signedIn.errorText(), "Cloud connection details are not configured.");
    EXPECT_EQ(push(service, 1).errorText(), "Cloud account is not signed in.");
    EXPECT_EQ(pull(service, store.pharmacy.id).errorText(), "Cloud account is not signed in.");
    // Starts true so that the false answer expected below shows the callback really ran.
    bool online = true;
    bool answered = false;
    service.hasInternetConnection([&](bool o) {
        online = o;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(online);
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudTest, SignInReadsMembershipsAndDisplayNames) {
    CloudSyncService service(config());
    struct Case {
        std::string email, password, name;
        std::vector<CloudPharmacyMembership> memberships;
    };
    const std::vector<Case> cases = {
        {"  ama@example.com ", "ama-pass", "Ama", {{store.pharmacy.id, "Harbor Lane Pharmacy", "owner"}}},
        {"kofi@example.com", "kofi-pass", "Kofi Boateng",
         {{store.pharmacy.id, "Harbor Lane Pharmacy", "manager"}, {"ph_gone", "Cloud pharmacy", "cashier"}}},
        {"esi@example.com", "esi-pass", "esi@example.com", {{store.pharmacy.id, "Harbor Lane Pharmacy", "cashier"}}},
    };
    for (const auto& c : cases) {
        const CloudAccountSession s = signIn(service, c.email, c.password);
        EXPECT_EQ(s.displayName, c.name) << c.email;
        EXPECT_EQ(s.email, trim(c.email));
        EXPECT_EQ(s.memberships, c.memberships) << c.email;
        // The first expected membership is always this store's pharmacy, so membershipFor must
        // find it, and must find nothing for an unknown id.
        EXPECT_EQ(s.membershipFor(store.pharmacy.id), c.memberships.front());
        EXPECT_FALSE(s.membershipFor("ph_nowhere"));
        // The access token must carry an expiry the service can read, which the refresh logic
        // later relies on.
        EXPECT_EQ(CloudSyncService::tokenExpiry(s.accessToken).has_value(), true);
        // After each sign-in the service holds that session's token pair as its current one.
        EXPECT_EQ(service.currentAccessToken(), s.accessToken);
        EXPECT_EQ(service.currentRefreshToken(), s.refreshToken);
    }

    Outcome<CloudAccountSession> invited;
    // Zed's only membership is invited, not active, so sign-in is refused even though the password
    // is right.
    service.signInWithPassword("zed@example.com", "zed-pass", invited.callback());
    invited.wait();
    EXPECT_EQ(invited.errorText(), "This account is not assigned to a pharmacy.");

    Outcome<CloudAccountSession> wrong;
    service.signInWithPassword("ama@example.com", "not-it", wrong.callback());
    wrong.wait();
    // Wrong credentials surface as CloudBackendError carrying the auth service's message, HTTP 400
    // and its error code, not as a sync exception.
    try {
        std::rethrow_exception(wrong.error);
    } catch (const CloudBackendError& e) {
        EXPECT_STREQ(e.what(), "Invalid login credentials");
        EXPECT_EQ(e.statusCode(), 400);
        EXPECT_EQ(e.code(), "invalid_credentials");
    } catch (...) {
        ADD_FAILURE() << "not a backend error: " << wrong.errorText();
    }
}

TEST_F(CloudTest, HealthAnswersMapToStatuses) {
    // Short timeouts so the 1500 ms delayed case becomes a failed connection check.
    CloudSyncService service(config(), SystemClock::instance(), shortTimeouts());
    const CloudStatus ok = status(service);
    EXPECT_EQ(ok.state, CloudConnectionState::connected);
    EXPECT_EQ(ok.message, "Connected to Tallymed Cloud.");
    // Schema version and project ref come from the health answer and the configuration.
    EXPECT_EQ(ok.schemaVersion, 3);
    EXPECT_EQ(ok.projectRef, "abcdefghijklmnopqrst");
    EXPECT_TRUE(ok.checkedAt);

    const std::string health = "/rest/v1/rpc/tallymed_cloud_health";
    struct Case {
        int status;
        std::string body;
        int delayMs;
        std::string message;
    };
    // An "ok" given as a string counts as not ready; a body that is not an object, or a delayed
    // answer, becomes "connection check failed"; an error body passes its message on after the
    // unavailable prefix.
    const std::vector<Case> cases = {
        {200, R"({"ok":"true","schema_version":3})", 0, "Cloud responded but did not report ready status."},
        {200, R"([true])", 0, "Cloud is unavailable from this workstation: connection check failed"},
        {404, R"({"code":"PGRST202","message":"Could not find the function"})", 0,
         "Cloud is unavailable from this workstation: Could not find the function"},
        {200, R"({"ok":true})", 1500, "Cloud is unavailable from this workstation: connection check failed"},
    };
    for (const auto& c : cases) {
        // Each override replaces the health answer for one request only, with the given status,
        // body and delay.
        cloud.override(health, c.status, c.body, c.delayMs);
        const CloudStatus s = status(service);
        EXPECT_EQ(s.state, CloudConnectionState::unavailable) << c.body;
        EXPECT_EQ(s.message, c.message) << c.body;
        EXPECT_TRUE(s.checkedAt);
    }
    // Each override served its one request; the next check is the real answer again.
    EXPECT_EQ(status(service).state, CloudConnectionState::connected);

    // Nobody listening: the reason is the network's own words.
    QTcpServer closed;
    // Listening on port 0 then closing leaves a loopback port with nobody listening, so the
    // connection is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const auto port = closed.serverPort();
    closed.close();
    CloudSyncService nowhere(CloudConfig{"http://127.0.0.1:" + std::to_string(port), CloudDev::publishableKey, "r", ""});
    const CloudStatus refused = status(nowhere);
    EXPECT_EQ(refused.state, CloudConnectionState::unavailable);
    // The network layer's own error text follows the standard prefix.
    EXPECT_EQ(refused.message, "Cloud is unavailable from this workstation: Connection refused");
}

TEST_F(CloudTest, PushAndPullWithRevisions) {
    CloudSyncService service(config());
    signIn(service, "ama@example.com", "ama-pass");
    addProduct(store, "Amoxicillin", 5);

    // No base revision: the first push creates revision 1 and reports the counts it stored, here
    // one product and one user.
    const auto first = push(service, std::nullopt);
    ASSERT_FALSE(first.error) << first.errorText();
    EXPECT_TRUE(first.value.ok);
    EXPECT_EQ(first.value.revision, 1);
    EXPECT_EQ(first.value.productCount(), 1);
    EXPECT_EQ(first.value.counts.at("users"), 1);
    EXPECT_TRUE(first.value.syncedAt.isValid());
    EXPECT_EQ(first.value.message, "Cloud snapshot pushed.");
    // Pushing on base 1 advances the cloud to revision 2.
    EXPECT_EQ(push(service, 1).value.revision, 2);
    // The very same payload again (its answer was lost): the cloud answers as before.
    const auto repeated = push(service, 1);
    ASSERT_FALSE(repeated.error) << repeated.errorText();
    EXPECT_EQ(repeated.value.revision, 2);

    // A different payload on a base that is behind: refused as a conflict.
    addProduct(store, "Paracetamol", 2);
    const auto stale = push(service, 1);
    ASSERT_TRUE(stale.error);
    try {
        std::rethrow_exception(stale.error);
    } catch (const CloudSyncException& e) {
        EXPECT_EQ(e.code(), "cloud_conflict");
        EXPECT_EQ(e.statusCode(), 409);
        EXPECT_STREQ(e.what(), "Cloud has newer changes. Pull the latest cloud snapshot before pushing local changes.");
    } catch (...) {
        ADD_FAILURE() << stale.errorText();
    }

    // The pull still reports revision 2 and one product, showing the refused push stored nothing.
    const auto pulled = pull(service, store.pharmacy.id);
    ASSERT_FALSE(pulled.error) << pulled.errorText();
    EXPECT_TRUE(pulled.value.ok);
    EXPECT_EQ(pulled.value.revision, 2);
    EXPECT_EQ(pulled.value.pharmacyId, store.pharmacy.id);
    EXPECT_EQ(pulled.value.productCount, 1);
    EXPECT_EQ(pulled.value.saleCount, 0);
    EXPECT_EQ(pulled.value.message, "Cloud snapshot pulled.");
    EXPECT_EQ(pulled.value.data()["products"][0]["name"], "Amoxicillin");

    // What was pulled imports into another workstation.
    SetUpStore second;
    // The pulled text imports into an empty workstation and yields the same pharmacy and product.
    second.db->importCloudSnapshotText(pulled.value.text());
    EXPECT_EQ(second.db->loadPharmacy()->id, store.pharmacy.id);
    EXPECT_EQ(second.db->listProductsWithStock(store.pharmacy.id).size(), 1u);

    // A pharmacy the account does not belong to.
    const auto foreign = pull(service, "ph_other");
    ASSERT_TRUE(foreign.error);
    try {
        std::rethrow_exception(foreign.error);
    } catch (const CloudSyncException& e) {
        EXPECT_EQ(e.code(), "cloud_session_rejected");
        EXPECT_EQ(e.statusCode(), 403);
    } catch (...) {
        ADD_FAILURE() << foreign.errorText();
    }
}

TEST_F(CloudTest, FunctionFailuresMapToTheirMessages) {
    CloudSyncService service(config(), SystemClock::instance(), shortTimeouts());
    signIn(service, "ama@example.com", "ama-pass");
    const std::string fn = "/functions/v1/tallymed-push-snapshot";
    struct Case {
        int status;
        std::string body;
        int delayMs;
        std::string message;
        std::string code;
        int mappedStatus;
    };
    const std::string rejected = "Cloud account session was rejected. Sign in again.";
    const std::string timedOut = "Cloud sync timed out. Try again when the network is stable.";
    // Any 401 is a rejected session; a 409 or a 500 naming a snapshot conflict becomes a 409
    // conflict; membership and expiry errors keep their 500 status; a 504, or an error saying
    // "timed out", is a timeout unless the body is not JSON; other errors show their own text or
    // "Cloud sync failed.", and a late answer maps to 504.
    const std::vector<Case> cases = {
        {401, R"({"message":"Invalid JWT"})", 0, rejected, "cloud_session_rejected", 401},
        {401, "Unauthorized", 0, rejected, "cloud_session_rejected", 401},
        {409, "{}", 0, "Cloud has newer changes. Pull the latest cloud snapshot before pushing local changes.",
         "cloud_conflict", 409},
        {500, R"({"error":"Cloud snapshot conflict"})", 0,
         "Cloud has newer changes. Pull the latest cloud snapshot before pushing local changes.", "cloud_conflict", 409},
        {500, R"({"error":"Not a pharmacy member"})", 0, rejected, "cloud_session_rejected", 500},
        {500, R"({"error":"Cloud session expired"})", 0, rejected, "cloud_session_rejected", 500},
        {500, "{}", 0, "Cloud sync failed.", "cloud_failed", 500},
        {503, R"({"error":"Function failed to boot"})", 0, "Function failed to boot", "cloud_failed", 503},
        {504, "{}", 0, timedOut, "cloud_timeout", 504},
        {502, R"({"error":"upstream timed out"})", 0, timedOut, "cloud_timeout", 502},
        {504, "gateway timeout", 0, "Cloud sync failed.", "cloud_failed", 504},
        {546, R"({"error":"Worker limit"})", 0, "Worker limit", "cloud_failed", 546},
        // Past the (shortened) 30-second limit.
        {200, R"({"ok":true})", 1500, timedOut, "cloud_timeout", 504},
    };
    for (const auto& c : cases) {
        cloud.override(fn, c.status, c.body, c.delayMs);
        const auto out = push(service, std::nullopt);
        try {
            std::rethrow_exception(out.error);
        } catch (const CloudSyncException& e) {
            // message(), code() and statusCode() are checked separately, since the mapped status
            // can differ from the HTTP status.
            EXPECT_EQ(e.message(), c.message) << c.status << " " << c.body;
            EXPECT_EQ(e.code(), c.code) << c.status << " " << c.body;
            EXPECT_EQ(e.statusCode(), c.mappedStatus) << c.status << " " << c.body;
            // What the controller keeps and a toast shows is the cloud's own message.
            EXPECT_EQ(userMessage(out.error), c.message) << c.status << " " << c.body;
        } catch (...) {
            ADD_FAILURE() << c.status << " " << c.body << ": " << out.errorText();
        }
    }

    // An answer without revision or time: revision 0, the current UTC time.
    cloud.override(fn, 200, R"({"ok":true,"counts":{"products":3,"sales":2.9}})");
    // Taken one second before the push, so a syncedAt filled from the current UTC time must fall
    // at or after it.
    const auto before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const auto bare = push(service, std::nullopt);
    ASSERT_FALSE(bare.error) << bare.errorText();
    EXPECT_EQ(bare.value.revision, 0);
    EXPECT_EQ(bare.value.productCount(), 3);
    // A fractional count of 2.9 is read as 2.
    EXPECT_EQ(bare.value.saleCount(), 2);
    EXPECT_EQ(bare.value.syncedAt.timeSpec(), Qt::UTC);
    EXPECT_GE(bare.value.syncedAt, before);

    // A valid JSON array is still refused, because the answer must be an object.
    cloud.override(fn, 200, R"(["not", "an", "object"])");
    EXPECT_EQ(push(service, std::nullopt).errorText(), "Cloud answer is not a JSON object.");
}

// The change functions: called only as the health answer announced, with the push's own body
// and the pull's answer handed on as text; an answer that does not acknowledge the page is an
// error, so the page stays queued. A cloud without them says "snapshot" and answers 404.
TEST_F(CloudTest, ChangeFunctionsFollowTheHealthAnnouncement) {
    CloudSyncService service(config(), SystemClock::instance(), shortTimeouts());
    // The protocol stays empty until a health answer announces it.
    EXPECT_EQ(service.syncProtocol(), "") << "nothing announced before a health answer";
    EXPECT_EQ(status(service).state, CloudConnectionState::connected);
    EXPECT_EQ(service.syncProtocol(), "changes-v1");
    signIn(service, "ama@example.com", "ama-pass");

    // The store's own pharmacy row, taken from an exported snapshot, becomes the single change
    // pushed.
    const Json pharmacy = Json::parse(store.db->exportCloudSnapshotText(std::nullopt, "T1", store.pharmacy.id,
                                                                        "windows"))["pharmacies"][0];
    // The push_id "push-1" stays fixed across both attempts, which is what lets the cloud treat
    // the second one as a repeat.
    const std::string body = Json{{"pharmacy_id", store.pharmacy.id},
                                  {"device_code", "T1"},
                                  {"app_version", "1.0.0+1"},
                                  {"push_id", "push-1"},
                                  {"changes", {{{"table", "pharmacies"}, {"row", pharmacy}}}}}
                                 .dump();
    // Both attempts must report one applied change and last_seq 1, so a retried push neither fails
    // nor applies twice.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The second time is a retry after a lost answer: the cloud answers as before.
        Outcome<CloudChangePushResult> pushed;
        service.pushChanges(body, pushed.callback());
        pushed.wait();
        ASSERT_FALSE(pushed.error) << pushed.errorText();
        EXPECT_TRUE(pushed.value.ok);
        EXPECT_EQ(pushed.value.pushId, "push-1");
        EXPECT_EQ(pushed.value.applied, 1) << attempt;
        EXPECT_EQ(pushed.value.lastSeq, 1) << attempt;
        EXPECT_EQ(pushed.value.syncedAt.timeSpec(), Qt::UTC);
    }
    Outcome<QByteArray> pulled;
    // The answer comes back as raw bytes and is parsed here; it should hold the one pushed change,
    // with last_seq and head both 1 and no further page.
    service.pullChanges(store.pharmacy.id, 0, 500, pulled.callback());
    pulled.wait();
    ASSERT_FALSE(pulled.error) << pulled.errorText();
    const Json page = Json::parse(pulled.value.toStdString());
    ASSERT_EQ(page["changes"].size(), 1u);
    EXPECT_EQ(page["changes"][0]["table"], "pharmacies");
    EXPECT_EQ(page["last_seq"], 1);
    EXPECT_EQ(page["head"], 1);
    EXPECT_EQ(page["more"], false);

    const std::string pushFn = "/functions/v1/tallymed-push-changes";
    // An answer without last_seq, or with ok false, is not an acknowledgement, so the push fails
    // and its page would stay queued.
    for (const char* answer : {R"({"ok":true})", R"({"ok":false,"last_seq":3})"}) {
        cloud.override(pushFn, 200, answer);
        Outcome<CloudChangePushResult> broken;
        service.pushChanges(body, broken.callback());
        broken.wait();
        EXPECT_EQ(broken.errorText(), "Cloud answer is not a push acknowledgement.") << answer;
    }
    // The pull function maps "Not a pharmacy member" to the same rejected-session message as the
    // push.
    cloud.override("/functions/v1/tallymed-pull-changes", 403, R"({"error":"Not a pharmacy member"})");
    Outcome<QByteArray> refused;
    service.pullChanges(store.pharmacy.id, 0, 500, refused.callback());
    refused.wait();
    EXPECT_EQ(userMessage(refused.error), "Cloud account session was rejected. Sign in again.");

    CloudDev snapshotsOnly(seedFor(store.pharmacy.id), 3600, true);
    CloudSyncService old(CloudConfig{snapshotsOnly.url(), CloudDev::publishableKey, "abcdefghijklmnopqrst", ""},
                         SystemClock::instance(), shortTimeouts());
    EXPECT_EQ(status(old).state, CloudConnectionState::connected);
    EXPECT_EQ(old.syncProtocol(), "snapshot");
    signIn(old, "ama@example.com", "ama-pass");
    Outcome<CloudChangePushResult> unknown;
    // On that cloud a change push fails with the function's 404.
    old.pushChanges(body, unknown.callback());
    unknown.wait();
    try {
        std::rethrow_exception(unknown.error);
    } catch (const CloudSyncException& e) {
        EXPECT_EQ(e.statusCode(), 404);
    } catch (...) {
        ADD_FAILURE() << unknown.errorText();
    }
}

// An answer longer than the limit fails with its own message instead of being read whole; one of
// exactly the limit is read as usual. The limit is lowered here so the answer can stay small.
TEST_F(CloudTest, AnswersPastTheSizeLimitFailWithAClearMessage) {
    // The destructor restores the default limit, so later tests get it back even when an ASSERT
    // ends this test early.
    struct LimitGuard {
        ~LimitGuard() { maxCloudAnswerBytes() = defaultMaxCloudAnswerBytes; }
    } restoreLimit;
    CloudSyncService service(config(), SystemClock::instance(), shortTimeouts());
    signIn(service, "ama@example.com", "ama-pass");
    const std::string fn = "/functions/v1/tallymed-push-snapshot";
    // About 6 KB of padding makes the body larger than the first limit of 4096 bytes.
    const std::string body = R"({"ok":true,"revision":7,"padding":")" + std::string(6000, 'x') + "\"}";
    // A limit one byte short fails and a limit equal to the body size succeeds, so an answer of
    // exactly the limit is allowed.
    const struct {
        qint64 limit;
        std::string error; // empty: read as usual
    } cases[] = {
        {4096, cloudAnswerTooLargeMessage},
        {static_cast<qint64>(body.size()) - 1, cloudAnswerTooLargeMessage},
        {static_cast<qint64>(body.size()), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        // maxCloudAnswerBytes() returns a writable reference to the limit shared by every reader.
        maxCloudAnswerBytes() = c.limit;
        cloud.override(fn, 200, body);
        const auto out = push(service, std::nullopt);
        EXPECT_EQ(out.errorText(), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(out.value.revision, 7);
        } else {
            EXPECT_EQ(userMessage(out.error), c.error) << "shown as it is, not as a generic failure";
        }
    }
    // The sign-in answers go through the same reading.
    maxCloudAnswerBytes() = 16;
    // A 16-byte limit is far below any sign-in answer, so sign-in fails with the same too-large
    // message.
    Outcome<CloudAccountSession> signInAgain;
    service.signInWithPassword("ama@example.com", "ama-pass", signInAgain.callback());
    signInAgain.wait();
    EXPECT_EQ(signInAgain.errorText(), cloudAnswerTooLargeMessage);
}

TEST_F(CloudTest, ExpiredSessionIsRefreshedBeforeAFunctionCallAndTheNewPairKept) {
    // Tokens that live 30 s are already inside the 90-second margin: every call refreshes first.
    cloud.setTokenLifetime(30);
    CloudSyncService service(config());
    const CloudAccountSession session = signIn(service, "ama@example.com", "ama-pass");
    // Clearing the log first leaves only the requests made by the push.
    cloud.clearRequests();

    const auto pushed = push(service, std::nullopt);
    ASSERT_FALSE(pushed.error) << pushed.errorText();
    EXPECT_NE(service.currentAccessToken(), session.accessToken);
    EXPECT_NE(service.currentRefreshToken(), session.refreshToken);
    const Json log = cloud.requests();
    // Exactly two requests: a refresh_token grant first, then the push function, both answered
    // 200.
    ASSERT_EQ(log.size(), 2u) << log.dump();
    EXPECT_EQ(log[0]["grant_type"], "refresh_token");
    EXPECT_EQ(log[0]["status"], 200);
    EXPECT_EQ(log[1]["path"], "/functions/v1/tallymed-push-snapshot");
    EXPECT_EQ(log[1]["status"], 200);

    // A later workstation start: the stored (expired) pair is restored by a refresh.
    cloud.setTokenLifetime(3600);
    // This pair expired after 30 seconds, so a service that restores it must refresh before its
    // first call.
    const std::string storedAccess = service.currentAccessToken();
    const std::string storedRefresh = service.currentRefreshToken();
    CloudSyncService restarted(config());
    // Spaces around the access token do not stop the restored pair from working.
    restarted.useSessionTokens(" " + storedAccess + " ", storedRefresh);
    const auto pulled = pull(restarted, store.pharmacy.id);
    ASSERT_FALSE(pulled.error) << pulled.errorText();
    // The refresh issued a new refresh token in place of the stored one.
    EXPECT_NE(restarted.currentRefreshToken(), storedRefresh);

    // With a fresh token no refresh happens; the held session's pair is used as it is.
    cloud.clearRequests();
    const std::string fresh = restarted.currentAccessToken();
    ASSERT_FALSE(pull(restarted, store.pharmacy.id).error);
    EXPECT_EQ(restarted.currentAccessToken(), fresh);
    // Only the pull itself was sent; no refresh request came before it.
    EXPECT_EQ(cloud.requests().size(), 1u);

    // The old refresh token was spent: a third workstation holding it is turned away with the
    // auth service's own words, and keeps its tokens.
    CloudSyncService stale(config());
    stale.useSessionTokens(storedAccess, storedRefresh);
    const auto refused = pull(stale, store.pharmacy.id);
    // The old refresh token was already used, so the refresh fails and its message is passed
    // through unchanged.
    EXPECT_EQ(refused.errorText(), "Invalid Refresh Token: Already Used");
    // After the failed refresh the service still holds the pair it was given.
    EXPECT_EQ(stale.currentRefreshToken(), storedRefresh);
}

TEST_F(CloudTest, ConnectivityIsAHostLookUp) {
    // Builds one service per configuration and reports its connectivity answer; the true fallback
    // only applies after the wait has already failed.
    const auto online = [](const CloudConfig& config) {
        CloudSyncService service(config);
        std::optional<bool> answer;
        service.hasInternetConnection([&](bool o) { answer = o; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(true);
    };
    EXPECT_TRUE(online(config()));
    // The reserved ".invalid" domain never resolves.
    EXPECT_FALSE(online(CloudConfig{"https://tallymed-cloud.invalid", CloudDev::publishableKey, "", ""}));
}
