// The change exchanges against the real stand-in (tools/cloud-dev) over HTTP: the cases the
// backend project's handlers are held to as well (cloud/supabase/tests/change_cases.json), then
// what only the stand-in does (the snapshot-only switch, the request log's sizes), then the local
// gateway in front of the backend project announcing them or not (run through with_database.sh).
#include "fixtures/app/cloud_dev.h"
#include "fixtures/app/local_backend.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

using namespace tallymed::test;
using Json = nlohmann::json;

namespace {

// Fixed account ids, so seeded memberships and the request log can be matched against them.
const std::string memberId = "7c1e0f52-3b7a-4c55-9d0e-5a1f0c2b9e01";
const std::string outsiderId = "7c1e0f52-3b7a-4c55-9d0e-5a1f0c2b9e02";
const std::string otherPharmacy = "ph_cases_other";

// Parses without exceptions, so bad JSON yields a discarded value that fails is_object; a missing
// file, a missing cases array or an empty one all throw, which stops the suite.
Json loadCases() {
    std::ifstream in(TALLYMED_CHANGE_CASES, std::ios::binary);
    const Json doc = Json::parse(in, nullptr, false);
    if (!doc.is_object() || !doc.value("cases", Json()).is_array() || doc["cases"].empty()) {
        throw std::runtime_error("Cannot read the change cases in " TALLYMED_CHANGE_CASES);
    }
    return doc["cases"];
}

// One pharmacy per case, numbered from 1, so no case sees another case's changes.
std::string casePharmacy(std::size_t index) {
    return "ph_case_" + std::to_string(index + 1);
}

// A member of every case's pharmacy, and an outsider who belongs to another pharmacy only.
Json seedFor(std::size_t caseCount) {
    Json seed = {{"accounts",
                  {{{"id", memberId}, {"email", "member@example.com"}, {"password", "member-pass"}},
                   {{"id", outsiderId}, {"email", "outsider@example.com"}, {"password", "outsider-pass"}}}},
                 {"pharmacies", {{{"id", otherPharmacy}, {"name", "Riverside Pharmacy"}}}},
                 {"memberships", {{{"user", outsiderId}, {"pharmacy", otherPharmacy}, {"role", "owner"}}}}};
    // The member owns every case pharmacy, while the outsider's only membership is otherPharmacy,
    // so outsider steps test refusal.
    for (std::size_t i = 0; i < caseCount; ++i) {
        seed["pharmacies"].push_back({{"id", casePharmacy(i)}, {"name", "Harbor Lane Pharmacy"}});
        seed["memberships"].push_back({{"user", memberId}, {"pharmacy", casePharmacy(i)}, {"role", "owner"}});
    }
    return seed;
}

struct Answer {
    int status = 0;
    Json body;
};

// Blocks in a local event loop until the reply finishes. A body that is not JSON parses to a
// discarded value instead of throwing. A request that gets no HTTP answer reports status 0.
Answer post(const std::string& url, const Json& body, const std::string& token = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("apikey", CloudDev::publishableKey);
    if (!token.empty()) {
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    }
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
               Json::parse(reply->readAll().toStdString(), nullptr, false)};
    reply->deleteLater();
    return out;
}

// Uses the password grant; any status other than 200 throws with the body, so a seeding problem
// stops the suite.
std::string signIn(const CloudDev& cloud, const std::string& email, const std::string& password) {
    const Answer a =
        post(cloud.url() + "/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}});
    if (a.status != 200) {
        throw std::runtime_error("sign-in failed: " + a.body.dump());
    }
    return a.body["access_token"].get<std::string>();
}

// Puts the case's pharmacy ids in place of its placeholders.
Json withPharmacies(const Json& step, const std::string& pharmacyId) {
    // Substitution works on the dumped text, so tokens in keys and nested strings are replaced
    // too; each search resumes after the inserted id, so an id that itself contains a token cannot
    // loop.
    std::string text = step.dump();
    for (const auto& [placeholder, id] : {std::pair<std::string, std::string>{"{pharmacy}", pharmacyId},
                                          std::pair<std::string, std::string>{"{other}", otherPharmacy}}) {
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + id.size())) {
            text.replace(at, placeholder.size(), id);
        }
    }
    return Json::parse(text);
}

// Every field of `expected` is in `actual` with the same value.
::testing::AssertionResult holds(const Json& actual, const Json& expected) {
    for (const auto& [key, value] : expected.items()) {
        // Only the top-level fields of expected are compared, each by full equality, so a nested
        // object must match exactly; extra fields in actual are allowed.
        if (!actual.is_object() || !actual.contains(key) || actual[key] != value) {
            return ::testing::AssertionFailure()
                   << "field \"" << key << "\": expected " << value.dump() << " in " << actual.dump();
        }
    }
    return ::testing::AssertionSuccess();
}

class ChangeCasesTest : public ::testing::Test {
protected:
    // Built once for the whole suite: the server is seeded with one pharmacy per case and both
    // tokens are fetched up front; TearDownTestSuite deletes them in reverse order.
    static void SetUpTestSuite() {
        cases = new Json(loadCases());
        cloud = new CloudDev(seedFor(cases->size()));
        memberToken = new std::string(signIn(*cloud, "member@example.com", "member-pass"));
        outsiderToken = new std::string(signIn(*cloud, "outsider@example.com", "outsider-pass"));
    }
    static void TearDownTestSuite() {
        delete outsiderToken;
        delete memberToken;
        delete cloud;
        delete cases;
    }

    static Json* cases;
    static CloudDev* cloud;
    static std::string* memberToken;
    static std::string* outsiderToken;
};

Json* ChangeCasesTest::cases = nullptr;
CloudDev* ChangeCasesTest::cloud = nullptr;
std::string* ChangeCasesTest::memberToken = nullptr;
std::string* ChangeCasesTest::outsiderToken = nullptr;

TEST_F(ChangeCasesTest, TheStandInAnswersEverySharedCase) {
    for (std::size_t c = 0; c < cases->size(); ++c) {
        const Json& theCase = (*cases)[c];
        const std::string pharmacyId = casePharmacy(c);
        std::vector<Json> answers;
        // The steps of a case run in order against the same pharmacy, and each answer is kept so
        // that a later step can require an identical body.
        for (std::size_t s = 0; s < theCase["steps"].size(); ++s) {
            SCOPED_TRACE(theCase["name"].get<std::string>() + ", step " + std::to_string(s + 1));
            const Json step = withPharmacies(theCase["steps"][s], pharmacyId);
            const std::string who = step.value("as", std::string("member"));
            // The as field picks the token: member by default, outsider, or any other value, which
            // sends no Authorization header.
            const std::string token = who == "member" ? *memberToken : who == "outsider" ? *outsiderToken : "";
            const bool isPush = step.contains("push");
            Json body = isPush ? step["push"] : step["pull"];
            // repeat replaces the changes with that many copies of the first change.
            if (step.contains("repeat")) {
                const Json first = body["changes"][0];
                body["changes"] = Json(static_cast<std::size_t>(step["repeat"].get<int>()), first);
            }
            const Answer a = post(
                cloud->url() + (isPush ? "/functions/v1/tallymed-push-changes" : "/functions/v1/tallymed-pull-changes"),
                body, token);
            answers.push_back(a.body);
            EXPECT_EQ(a.status, step["status"].get<int>()) << a.body.dump();
            // answer checks a subset of fields, while answer_same_as_step is a zero-based index
            // into the answers kept so far.
            if (step.contains("answer")) {
                EXPECT_TRUE(holds(a.body, step["answer"]));
            }
            if (step.contains("answer_same_as_step")) {
                EXPECT_EQ(a.body, answers.at(step["answer_same_as_step"].get<std::size_t>()));
            }
            // Every successful exchange carries a time: synced_at for pushes, pulled_at for pulls.
            if (a.status == 200) {
                EXPECT_TRUE(a.body.value(isPush ? "synced_at" : "pulled_at", Json()).is_string()) << a.body.dump();
            }
            // Expected changes are compared in order, by seq and table exactly and by row as a
            // subset.
            if (step.contains("changes")) {
                const Json& expected = step["changes"];
                const Json got = a.body.value("changes", Json::array());
                ASSERT_EQ(got.size(), expected.size()) << got.dump();
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    EXPECT_EQ(got[i]["seq"], expected[i]["seq"]) << "change " << i + 1;
                    EXPECT_EQ(got[i]["table"], expected[i]["table"]) << "change " << i + 1;
                    EXPECT_TRUE(holds(got[i]["row"], expected[i]["row"])) << "change " << i + 1;
                }
            }
        }
    }
}

TEST_F(ChangeCasesTest, PullLimitsOutsideTheirRangeAreRefused) {
    const std::string url = cloud->url() + "/functions/v1/tallymed-pull-changes";
    // Each body gets pharmacy_id for the first case added: a negative or string after, a limit of
    // 0 or 2001, and a fractional limit must all be answered with 400 and an error string.
    for (const Json& body : {Json{{"after", -1}}, Json{{"after", "12"}}, Json{{"limit", 0}}, Json{{"limit", 2001}},
                             Json{{"limit", 1.5}}}) {
        Json request = body;
        request["pharmacy_id"] = casePharmacy(0);
        const Answer a = post(url, request, *memberToken);
        EXPECT_EQ(a.status, 400) << body.dump();
        EXPECT_TRUE(a.body.value("error", Json()).is_string()) << a.body.dump();
    }
}

TEST(ChangeStandInTest, HealthAnnouncesTheChangesAndTheLogGivesEachBodysSize) {
    // A fresh server for this test, so the request log holds only this test's traffic.
    CloudDev cloud(seedFor(1));
    const Answer health = post(cloud.url() + "/rest/v1/rpc/tallymed_cloud_health", Json::object());
    ASSERT_EQ(health.status, 200);
    EXPECT_EQ(health.body.value("sync", Json()), "changes-v1");
    EXPECT_EQ(health.body.value("schema_version", Json()), 3);

    const std::string token = signIn(cloud, "member@example.com", "member-pass");
    // Clears the health call and the sign-in from the log, so only the push remains.
    cloud.clearRequests();
    const Json body = {
        {"pharmacy_id", casePharmacy(0)},
        {"push_id", "sized"},
        {"changes",
         {{{"table", "products"},
           {"row", {{"id", "p1"}, {"pharmacy_id", casePharmacy(0)}, {"updated_at", "2026-12-17T10:00:00.000"}}}}}}};
    ASSERT_EQ(post(cloud.url() + "/functions/v1/tallymed-push-changes", body, token).status, 200);
    const Json log = cloud.requests();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["path"], "/functions/v1/tallymed-push-changes");
    // The logged size equals the length of the dumped body, which is exactly what post sent.
    EXPECT_EQ(log[0]["bytes"], body.dump().size());
    EXPECT_EQ(log[0]["user_id"], memberId);
    // The log says who and how much, never with what token.
    EXPECT_EQ(log[0].dump().find(token), std::string::npos);
}

TEST(ChangeStandInTest, ASnapshotOnlyCloudNeitherAnnouncesNorAnswersTheChanges) {
    // The last argument turns on the snapshot-only mode.
    CloudDev cloud(seedFor(1), 3600, true);
    const Answer health = post(cloud.url() + "/rest/v1/rpc/tallymed_cloud_health", Json::object());
    ASSERT_EQ(health.status, 200);
    EXPECT_FALSE(health.body.contains("sync")) << health.body.dump();
    EXPECT_EQ(health.body.value("ok", Json()), true);

    const std::string token = signIn(cloud, "member@example.com", "member-pass");
    // Both change exchanges answer 404 with code NOT_FOUND, as if they did not exist.
    for (const char* name : {"tallymed-push-changes", "tallymed-pull-changes"}) {
        const Answer a = post(cloud.url() + "/functions/v1/" + name,
                              {{"pharmacy_id", casePharmacy(0)}, {"push_id", "x"}, {"changes", Json::array()}}, token);
        EXPECT_EQ(a.status, 404) << name;
        EXPECT_EQ(a.body.value("code", Json()), "NOT_FOUND") << name;
    }
    // The snapshot exchanges still answer.
    EXPECT_EQ(
        post(cloud.url() + "/functions/v1/tallymed-pull-snapshot", {{"pharmacy_id", casePharmacy(0)}}, token).status,
        200);
}

// Skipped unless a database URL is configured; it runs twice, first with the gateway announcing
// the changes and then with it playing snapshot-only.
TEST(ChangeLocalBackendTest, TheDatabasesHealthAnnouncesTheChangesUnlessTheGatewayPlaysAnOlderCloud) {
    if (LocalBackend::databaseUrl().empty()) {
        GTEST_SKIP() << "needs the database of cloud/supabase/tests/with_database.sh";
    }
    const Json seed = {{"accounts", {{{"id", memberId}, {"email", "member@example.com"}, {"password", "member-pass"}}}},
                       {"pharmacies", {{{"id", casePharmacy(0)}, {"name", "Harbor Lane Pharmacy"}}}},
                       {"memberships", {{{"user", memberId}, {"pharmacy", casePharmacy(0)}, {"role", "owner"}}}}};
    for (const bool snapshotOnly : {false, true}) {
        SCOPED_TRACE(snapshotOnly ? "snapshot only" : "changes");
        LocalBackend backend(seed, snapshotOnly);
        const Answer health = post(backend.url() + "/rest/v1/rpc/tallymed_cloud_health", Json::object());
        ASSERT_EQ(health.status, 200);
        EXPECT_EQ(health.body.value("schema_version", Json()), 3);
        EXPECT_EQ(health.body.contains("sync"), !snapshotOnly) << health.body.dump();

        // The token is issued by the server behind backend.standIn(), while the push goes through
        // the gateway's URL.
        const std::string token = signIn(backend.standIn(), "member@example.com", "member-pass");
        const Answer pushed =
            post(backend.url() + "/functions/v1/tallymed-push-changes",
                 {{"pharmacy_id", casePharmacy(0)},
                  {"push_id", "gateway"},
                  {"changes",
                   {{{"table", "products"},
                     {"row",
                      {{"id", "p1"}, {"pharmacy_id", casePharmacy(0)}, {"updated_at", "2026-12-17T10:00:00.000"}}}}}}},
                 token);
        // In snapshot-only mode the gateway refuses the push with 404; otherwise the single change
        // is applied.
        if (snapshotOnly) {
            EXPECT_EQ(pushed.status, 404) << pushed.body.dump();
        } else {
            EXPECT_EQ(pushed.status, 200) << pushed.body.dump();
            EXPECT_EQ(pushed.body.value("applied", Json()), 1) << pushed.body.dump();
        }
    }
}

} // namespace
