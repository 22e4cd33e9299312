// tallymed-admin cloud status|push|pull|sync|join, run for real against the stand-in, once as a
// cloud announcing the change exchanges and once as one speaking only snapshots.
#include "app/cloud/cloud_sync_service.h"
#include "fixtures/app/cloud_dev.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"
#include "fixtures/xlsx_builder.h"

#include <fstream>
#include <sstream>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace tallymed;
using namespace tallymed::test;
using Json = nlohmann::json;

namespace {

// The result of one run of the admin tool: its exit code and its whole standard output and
// standard error as text.
struct AdminRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Chooses what the CloudDev server speaks: snapshots only, or the change exchanges as well.
enum class Protocol { snapshot, changes };

// Every TEST_P runs once for each Protocol it is instantiated with, and changes() lets a test pick
// the expected output for the current run.
struct AdminCloudTest : ::testing::TestWithParam<Protocol> {
    bool changes() const { return GetParam() == Protocol::changes; }
    SetUpStore store;
    // The CloudDev server is seeded with one pharmacy carrying the local store's id, plus two
    // password accounts, one joined to it as owner and one as manager. The last argument is true
    // only for the snapshot run.
    CloudDev cloud{Json{
        {"pharmacies", {{{"id", store.pharmacy.id}, {"name", "Harbor Lane Pharmacy"}}}},
        {"accounts",
         {{{"id", "u-ama"}, {"email", "ama@example.com"}, {"password", "ama-pass"}},
          {{"id", "u-kofi"}, {"email", "kofi@example.com"}, {"password", "kofi-pass"}, {"name", "Kofi Boateng"}}}},
        {"memberships",
         {{{"user", "u-ama"}, {"pharmacy", store.pharmacy.id}, {"role", "owner"}},
          {{"user", "u-kofi"}, {"pharmacy", store.pharmacy.id}, {"role", "manager"}}}}},
                   3600, GetParam() == Protocol::snapshot};

    // Shorthand for `cloud COMMAND FILE`, run against the fixture's own database file.
    AdminRun admin(const std::string& command) { return admin({command, store.filePath().string()}); }

    // `tallymed-admin cloud ARGS...` with `input` on standard input.
    AdminRun admin(const std::vector<std::string>& args, const std::string& input = "") {
        // Prefixes "cloud", so callers pass only the subcommand and its arguments.
        std::vector<std::string> all{"cloud"};
        all.insert(all.end(), args.begin(), args.end());
        return tool(all, input);
    }

    // `tallymed-admin ARGS...` with the stand-in as the build's cloud.
    AdminRun tool(const std::vector<std::string>& args, const std::string& input = "") {
        QProcess p;
        // The run starts from the current environment and overrides the cloud URL, key and project
        // settings, so the tool talks to the CloudDev server and not to the cloud configured for
        // the build.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALLYMED_CLOUD_URL"), QString::fromStdString(cloud.url()));
        env.insert(QStringLiteral("TALLYMED_CLOUD_PUBLISHABLE_KEY"), QString::fromLatin1(CloudDev::publishableKey));
        env.insert(QStringLiteral("TALLYMED_CLOUD_PROJECT_REF"), QStringLiteral("abcdefghijklmnopqrst"));
        p.setProcessEnvironment(env);
        QStringList arguments;
        for (const auto& a : args) {
            arguments << QString::fromStdString(a);
        }
        p.start(QStringLiteral(TALLYMED_ADMIN_PATH), arguments);
        // The write channel is closed after the input is sent, so a tool that reads a password
        // from standard input reaches end of input instead of waiting for more.
        p.write(QByteArray::fromStdString(input));
        p.closeWriteChannel();
        // The wait is capped at 30 seconds; a timeout fails the test, but the run still returns
        // whatever exit code and output the process has.
        EXPECT_TRUE(p.waitForFinished(30000));
        return AdminRun{p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
    }

    // What the program stores after a cloud sign-in.
    void link() {
        // The owner account signs in through the real service, and its session is written into
        // app_settings the way the program links a workstation.
        CloudSyncService service(CloudConfig{cloud.url(), CloudDev::publishableKey, "", ""});
        std::optional<CloudAccountSession> session;
        service.signInWithPassword("ama@example.com", "ama-pass", [&](std::exception_ptr e, CloudAccountSession s) {
            // A failed assertion here returns only from the callback, leaving session empty, so
            // the waitUntil check below is what ends the test.
            ASSERT_FALSE(e);
            session = s;
        });
        ASSERT_TRUE(waitUntil([&] { return session.has_value(); }));
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"cloud_access_token", session->accessToken},
                 {"cloud_refresh_token", session->refreshToken},
                 {"cloud_user_id", session->userId},
                 {"cloud_pharmacy_id", store.pharmacy.id},
                 {"cloud_dirty_since", "2025-03-05T09:00:00.000"}}) {
            // INSERT OR REPLACE overwrites existing keys, so link() can be called on a file that
            // already has some of these settings.
            store.db->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)", {key, value});
        }
    }
};

} // namespace

TEST_P(AdminCloudTest, StatusPushAndPullReportTheirResults) {
    addProduct(store, "Amoxicillin", 5);
    link();
    // The fixture's connection is closed so the separate process has the file to itself;
    // store.open() reopens it before the test reads again.
    store.db->close();

    const AdminRun status = admin("status");
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("Connected to Tallymed Cloud."), std::string::npos) << status.out;
    // status echoes the dirty-since value that link() stored.
    EXPECT_NE(status.out.find("Local changes: waiting since 2025-03-05T09:00:00.000"), std::string::npos);
    // Nothing recorded yet: the first change round will queue the whole file.
    EXPECT_NE(status.out.find(changes() ? "Protocol: changes-v1\nPending changes: 0\nLast sequence: 0\n"
                                        : "Protocol: snapshot\n"),
              std::string::npos)
        << status.out;
    // Under snapshot no "Pending changes" line may appear; under changes its first occurrence must
    // be the line reading 0.
    EXPECT_EQ(status.out.find("Pending changes"), changes() ? status.out.find("Pending changes: 0") : std::string::npos);

    const AdminRun pushed = admin("push");
    EXPECT_EQ(pushed.exitCode, 0) << pushed.err;
    // The first push is revision 1, and its counts show the one product and no sales.
    EXPECT_NE(pushed.out.find("Cloud snapshot pushed.\nRevision: 1\nProducts: 1, sales: 0"), std::string::npos)
        << pushed.out;

    // Someone renames the product here; the pull brings the cloud's copy back.
    store.open();
    // After the push the file records revision 1, has its dirty marker cleared and holds a
    // last-pushed time ending in "Z".
    EXPECT_EQ(store.db->getSetting("cloud_revision"), "1");
    EXPECT_EQ(store.db->getSetting("cloud_dirty_since"), std::nullopt);
    EXPECT_TRUE(store.db->getSetting("cloud_last_pushed_at")->ends_with("Z"));
    // The rename is plain SQL that leaves the dirty marker unset, and the pull then overwrites it
    // with the cloud's copy.
    store.db->execute("UPDATE products SET name = 'Renamed'");
    store.db->close();

    const AdminRun pulled = admin("pull");
    EXPECT_EQ(pulled.exitCode, 0) << pulled.err;
    EXPECT_NE(pulled.out.find("Cloud snapshot pulled.\nRevision: 1\nProducts: 1, sales: 0"), std::string::npos)
        << pulled.out;
    store.open();
    EXPECT_EQ(std::get<std::string>(*store.db->query("SELECT name FROM products")[0].find("name")), "Amoxicillin");
    // The pull keeps the local sign-in tokens.
    EXPECT_TRUE(store.db->getSetting("cloud_access_token").has_value());
    // Secrets never reach the output.
    for (const auto& run : {status, pushed, pulled}) {
        // No run's output may contain the stored access token.
        EXPECT_EQ(run.out.find(*store.db->getSetting("cloud_access_token")), std::string::npos);
    }
}

TEST_P(AdminCloudTest, FailuresExitOneWithTheMessage) {
    store.db->close();
    // link() has not run yet, so the file has no cloud tokens and the push fails before any
    // request is made.
    const AdminRun unlinked = admin("push");
    EXPECT_EQ(unlinked.exitCode, 1);
    EXPECT_EQ(unlinked.err, "Cloud account is not signed in.\n");

    store.open();
    link();
    store.db->close();
    // The push endpoint now answers 409, which the tool turns into the pull-first message with
    // exit code 1.
    cloud.override("/functions/v1/tallymed-push-snapshot", 409, R"({"error":"Cloud snapshot conflict"})");
    const AdminRun conflict = admin("push");
    EXPECT_EQ(conflict.exitCode, 1);
    EXPECT_EQ(conflict.err, "Cloud has newer changes. Pull the latest cloud snapshot before pushing local changes.\n");

    // A health reply with HTTP 200 but "ok" false still fails status.
    cloud.override("/rest/v1/rpc/tallymed_cloud_health", 200, R"({"ok":false})");
    const AdminRun down = admin("status");
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_EQ(down.err, "Cloud responded but did not report ready status.\n");
}

// Two workstations driven from the shell: B joins A's cloud pharmacy, both sell, and one sync round
// on each converges them.
TEST_P(AdminCloudTest, JoinMakesASecondWorkstationAndSyncRoundsMergeBothSidesSales) {
    const std::string productId = addProduct(store, "Amoxicillin", 4.0);
    // 20 units at 4.0 each; the two sales below take 2 each, leaving 16.
    const std::string batchId = receive(store, productId, 20, "", 4.0);
    link();
    store.db->close();
    // The first sync puts A's data in the cloud so B has a pharmacy to join.
    ASSERT_EQ(admin("sync").exitCode, 0);

    TempDir dirB;
    const std::string fileB = (dirB.path() / "tallymed.sqlite").string();
    // The password arrives on standard input, and "T2" becomes B's device code.
    const AdminRun joined = admin({"join", fileB, "kofi@example.com", "--device-code", "T2"}, "kofi-pass\n");
    EXPECT_EQ(joined.exitCode, 0) << joined.err;
    EXPECT_NE(joined.out.find(std::string(changes() ? "Cloud workspace joined." : "Cloud snapshot pulled.") +
                              "\nPharmacy: Harbor Lane Pharmacy"),
              std::string::npos)
        << joined.out;
    // Under changes, what the join wrote after the import (this register's account) waits for its
    // first round.
    EXPECT_NE(joined.out.find(changes() ? "Signed in as: kofi@example.com\nDevice code: T2\nProtocol: changes-v1\n"
                                          "Pending changes: "
                                        : "Signed in as: kofi@example.com\nDevice code: T2\nRevision: 1\nProducts: 1"),
              std::string::npos)
        << joined.out;
    EXPECT_NE(joined.out.find("Products: 1, sales: 0"), std::string::npos) << joined.out;
    // The password typed for the join is never echoed.
    EXPECT_EQ(joined.out.find("kofi-pass"), std::string::npos);

    // One sale on each register, as the register writes it.
    const auto sellOn = [&](const std::string& file, const std::string& cashierId, const std::string& device) {
        // Each sale opens its own connection to that file and marks it dirty, so the next sync on
        // that file has a change to push.
        auto db = AppDatabase::forFile(file, store.clock);
        db->initialize();
        store.tick();
        db->completeSale(*db->loadUserById(cashierId), device, {cartLine(productId, "Amoxicillin", 2, 4.0)},
                         cashPayment(10), *db->loadPharmacy(), store.pharmacy.id);
        db->markCloudDirty();
    };
    sellOn(store.filePath().string(), store.admin.id, "T1");
    store.clock.advance(std::chrono::seconds(5));
    sellOn(fileB, "u-kofi", "T2");

    // A syncs first and pushes with no conflict: revision 2 under snapshot, nothing pending under
    // changes.
    const AdminRun pushedA = admin("sync");
    EXPECT_EQ(pushedA.exitCode, 0) << pushedA.err;
    EXPECT_NE(pushedA.out.find(changes() ? "Cloud changes pushed.\nLocal changes: none\nProtocol: changes-v1\n"
                                           "Pending changes: 0\n"
                                         : "Cloud snapshot pushed.\nRevision: 2\nLocal changes: none"),
              std::string::npos)
        << pushedA.out;
    // B is now behind the cloud. Under snapshot it merges A's sale and pushes revision 3; under
    // changes it pushes its sale and pulls A's in one round.
    const AdminRun mergedB = admin({"sync", fileB});
    EXPECT_EQ(mergedB.exitCode, 0) << mergedB.err;
    EXPECT_NE(mergedB.out.find(changes() ? "Cloud changes pushed and pulled: 1 remote record merged.\n"
                                         : "Cloud conflict resolved automatically: 1 remote record merged and "
                                           "pushed.\nRevision: 3"),
              std::string::npos)
        << mergedB.out;
    // Under changes A merges B's sale and B's account.
    const AdminRun pulledA = admin("sync");
    EXPECT_NE(pulledA.out.find(changes() ? "Cloud changes pulled: 2 remote records merged.\n"
                                         : "Cloud snapshot pulled.\nRevision: 3"),
              std::string::npos)
        << pulledA.out;

    store.open();
    auto dbB = AppDatabase::forFile(fileB, store.clock);
    dbB->initialize();
    const auto sales = [](AppDatabase& db) { return db.query("SELECT id, receipt_number FROM sales ORDER BY id"); };
    ASSERT_EQ(sales(*store.db).size(), 2u);
    // Both files hold the same sale ids and receipt numbers in the same order.
    EXPECT_EQ(sales(*store.db)[0].values(), sales(*dbB)[0].values());
    EXPECT_EQ(sales(*store.db)[1].values(), sales(*dbB)[1].values());
    // 20 − 2 − 2 = 16 on both files, so each sale was applied once to the shared batch on each
    // side.
    EXPECT_EQ(batchRemaining(*store.db, batchId), 16);
    EXPECT_EQ(batchRemaining(*dbB, batchId), 16);
}

TEST_P(AdminCloudTest, JoinAndSyncRefusalsChangeNothing) {
    TempDir dirB;
    const std::string fileB = (dirB.path() / "tallymed.sqlite").string();
    const AdminRun wrongPassword = admin({"join", fileB, "kofi@example.com"}, "not-it\n");
    EXPECT_EQ(wrongPassword.exitCode, 1);
    EXPECT_EQ(wrongPassword.err, "Invalid login credentials\n");
    // The file made for the join does not stay behind.
    EXPECT_FALSE(std::filesystem::exists(fileB));

    store.db->close();
    // Joining onto the fixture's already set up file is refused, and the file is left in place.
    const AdminRun setUp = admin({"join", store.filePath().string(), "kofi@example.com"}, "kofi-pass\n");
    EXPECT_EQ(setUp.exitCode, 1);
    EXPECT_EQ(setUp.err, "This workstation is already set up.\n");
    EXPECT_TRUE(std::filesystem::exists(store.filePath()));
    // A file that was never linked cannot sync.
    const AdminRun unlinked = admin("sync");
    EXPECT_EQ(unlinked.exitCode, 1);
    EXPECT_EQ(unlinked.err, "Cloud account is not signed in.\n");
}

// From the shell, with two files joined to one cloud pharmacy: a product imported on each register
// is on both after both run `cloud sync`. The import marks the linked file changed, so its sync
// pushes instead of pulling over it.
TEST_P(AdminCloudTest, AProductImportedOnEachRegisterIsOnBothAfterBothSync) {
    addProduct(store, "Amoxicillin", 4.0);
    link();
    store.db->close();
    ASSERT_EQ(admin("sync").exitCode, 0);
    TempDir dirB;
    const std::string fileB = (dirB.path() / "tallymed.sqlite").string();
    ASSERT_EQ(admin({"join", fileB, "kofi@example.com", "--device-code", "T2"}, "kofi-pass\n").exitCode, 0);

    // importOn writes a one-row workbook with Name and Price columns into dirB and runs the tool's
    // import on the given file. The workbook goes in dirB whichever file is being imported into.
    const auto importOn = [&](const std::string& file, const std::string& product) {
        const auto workbook = dirB.path() / (product + ".xlsx");
        std::ofstream(workbook, std::ios::binary)
            << makeWorkbook("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c><c r=\"B1\" "
                            "t=\"inlineStr\"><is><t>Price</t></is></c></row><row r=\"2\"><c r=\"A2\" "
                            "t=\"inlineStr\"><is><t>" +
                            product + "</t></is></c><c r=\"B2\"><v>3</v></c></row>");
        // tool() and not admin(), since import is a top-level command and not a cloud subcommand.
        const AdminRun imported = tool({"import", workbook.string(), file, "--yes"});
        EXPECT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_NE(imported.out.find("Imported 1 product"), std::string::npos) << imported.out;
    };
    importOn(store.filePath().string(), "Ibuprofen");
    importOn(fileB, "Cetirizine");
    // A pushes its import first; B then merges A's product while pushing its own.
    const AdminRun syncedA = admin("sync");
    EXPECT_NE(syncedA.out.find(changes() ? "Cloud changes pushed.\n" : "Cloud snapshot pushed.\nRevision: 2"),
              std::string::npos)
        << syncedA.out;
    const AdminRun syncedB = admin({"sync", fileB});
    EXPECT_NE(syncedB.out.find(changes() ? "Cloud changes pushed and pulled: 1 remote record merged.\n"
                                         : "Cloud conflict resolved automatically: 1 remote record merged and "
                                           "pushed.\nRevision: 3"),
              std::string::npos)
        << syncedB.out;
    // This third round pulls B's product onto A, so both files end with all three names.
    EXPECT_EQ(admin("sync").exitCode, 0);

    store.open();
    auto dbB = AppDatabase::forFile(fileB, store.clock);
    dbB->initialize();
    const auto names = [](AppDatabase& db) {
        std::vector<std::string> out;
        for (const auto& r : db.query("SELECT name FROM products ORDER BY name")) {
            out.push_back(std::get<std::string>(r.values()[0]));
        }
        return out;
    };
    const std::vector<std::string> all{"Amoxicillin", "Cetirizine", "Ibuprofen"};
    EXPECT_EQ(names(*store.db), all);
    EXPECT_EQ(names(*dbB), all);
}

// A join of a pharmacy with some history under the change exchanges: a line per page as the
// workspace comes down, the last one at the cloud's head, and every sale there afterwards.
struct AdminCloudChangesTest : AdminCloudTest {};

TEST_P(AdminCloudChangesTest, JoinPrintsALinePerPage) {
    const std::string productId = addProduct(store, "Amoxicillin", 4.0);
    receive(store, productId, 500, "", 4.0);
    // 200 sales give the join enough history to arrive in at least two pages, which the size check
    // on the printed lines requires.
    for (int i = 0; i < 200; ++i) {
        store.tick();
        store.db->completeSale(store.admin, "T1", {cartLine(productId, "Amoxicillin", 1, 4.0)}, cashPayment(4),
                               *store.db->loadPharmacy(), store.pharmacy.id);
    }
    link();
    store.db->close();
    const AdminRun first = admin("sync");
    ASSERT_EQ(first.exitCode, 0) << first.err;

    TempDir dirB;
    const std::string fileB = (dirB.path() / "tallymed.sqlite").string();
    const AdminRun joined = admin({"join", fileB, "kofi@example.com", "--device-code", "T2"}, "kofi-pass\n");
    ASSERT_EQ(joined.exitCode, 0) << joined.err;
    std::vector<std::string> lines;
    std::istringstream text(joined.out);
    for (std::string line; std::getline(text, line);) {
        // Only the progress lines are kept; each reads "Receiving the cloud workspace... N of M".
        if (line.starts_with("Receiving the cloud workspace... ")) {
            lines.push_back(line);
        }
    }
    ASSERT_GE(lines.size(), 2u) << joined.out;
    // With the prefix stripped, the last line must read "N of N", meaning the final page reached
    // the cloud's head.
    const std::string last = lines.back().substr(std::string("Receiving the cloud workspace... ").size());
    const auto of = last.find(" of ");
    ASSERT_NE(of, std::string::npos) << last;
    EXPECT_EQ(last.substr(0, of), last.substr(of + 4)) << "the last page reaches the head";
    // The summary's last sequence must be that same head value.
    EXPECT_NE(joined.out.find("Last sequence: " + last.substr(of + 4) + "\n"), std::string::npos) << joined.out;
    EXPECT_NE(joined.out.find("Products: 1, sales: 200\n"), std::string::npos) << joined.out;
}

// Page-by-page progress exists only under the change exchanges, so this suite runs for that
// protocol alone.
INSTANTIATE_TEST_SUITE_P(ChangesOnly, AdminCloudChangesTest, ::testing::Values(Protocol::changes),
                         [](const ::testing::TestParamInfo<Protocol>&) { return std::string("Changes"); });

INSTANTIATE_TEST_SUITE_P(BothProtocols, AdminCloudTest, ::testing::Values(Protocol::snapshot, Protocol::changes),
                         [](const ::testing::TestParamInfo<Protocol>& param) {
                             // The suffix names each run in the test list, so a failure shows
                             // which protocol it came from.
                             return param.param == Protocol::changes ? "Changes" : "Snapshot";
                         });
