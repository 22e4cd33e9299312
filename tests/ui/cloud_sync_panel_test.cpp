// The Cloud Sync page of the settings screen in the real shell, over the real controller, a real
// store and the real stand-in cloud on 127.0.0.1. The sync timer is one the test fires itself.
#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/util/display_timestamp.h"
#include "fixtures/app/cloud_dev.h"
#include "fixtures/app/manual_sync_timer.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/kit/app_button.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/status_tone.h"
#include "ui/settings/cloud_progress_row.h"
#include "ui/settings/cloud_sync_panel.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/app_shell.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tallymed {
namespace {

using test::CloudDev;
using test::ManualSyncTimer;
using test::SetUpStore;
using test::waitUntil;
using Json = nlohmann::json;
using Details = std::vector<std::pair<QString, QString>>;

// Lets expected panel texts be written as UTF-8 literals and compared directly with the QString
// values the widgets return.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Turns std::string values from the controller, store and cloud (URL, ids, timestamps) into
// QString so they compare against shown texts.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Route of the push request on the local cloud; tests hand it to cloud.override to delay or
// replace the push answer.
const char* const pushPath = "/functions/v1/tallymed-push-snapshot";
// Route of the health call made by Check Cloud; delaying it holds the panel in its checking state
// long enough to inspect.
const char* const healthPath = "/rest/v1/rpc/tallymed_cloud_health";

// Chooses the exchange the CloudDev server speaks: the fixture passes true as its last argument
// only for snapshot.
enum class Protocol { snapshot, changes };

// A 1280 x 720 shell on the settings screen's Cloud Sync entry. The pharmacy's manager signs in
// with the cloud e-mail, which links the cloud account in the background. The cloud speaks the
// protocol of the parameter (most cases are about the snapshot panel's figures).
class CloudSyncPanelTest : public ::testing::TestWithParam<Protocol> {
protected:
    // Members are declared store, cloud, config, timer, so all exist before this body runs. The
    // manual timer is handed over before initialize(), so any automatic sync the controller arms
    // sits in timer until a test calls test::fire.
    CloudSyncPanelTest() {
        // Screens write as fast as a test clicks; every audit event takes its id from the time.
        store.db->setClock(SystemClock::instance());
        state = std::make_unique<AppState>(*store.db, SystemClock::instance(), config);
        state->useCloudSyncTimer(std::make_unique<ManualSyncTimer>(timer));
        state->initialize();
    }

    // Kept apart from construction so each test can sign in first. processEvents lets the section
    // switch land before sectionScreen() is read, and the panel is asserted to be the settings
    // screen's current panel.
    void open() {
        shell = std::make_unique<AppShell>(*state);
        shell->resize(1280, 720);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
        shell->selectSection(AppSection::settings);
        QCoreApplication::processEvents();
        auto* screen = qobject_cast<SettingsScreen*>(shell->sectionScreen());
        ASSERT_NE(screen, nullptr);
        screen->selectEntry(SettingsEntry::cloudSync);
        panel = screen->cloudPanel();
        ASSERT_EQ(screen->currentPanel(), panel);
    }

    // ama is added locally with the same e-mail and password as the cloud account u-ama; waiting
    // for cloudAccountLinked() means every caller starts with the link done.
    void linkAndOpen() {
        store.addUser("ama@example.com", "admin");
        test::signIn(*state, "ama@example.com", "password1");
        ASSERT_TRUE(waitUntil([&] { return state->cloudAccountLinked(); }));
        open();
    }

    // One product received and sold once, so a snapshot carries figures.
    void sellOne() {
        state->addProduct(test::productInput("Amoxicillin", 4.0));
        // Reads the product back as the first catalog entry, so this relies on the catalog being
        // empty beforehand; productId feeds every later sale.
        productId = state->products().at(0).product.id;
        // Ten units received at 4.0, dated now by the system clock; after this, sellAgain sells
        // one unit for 4.0 cash.
        state->receiveStock(StockReceiptInput{productId, std::nullopt, std::nullopt, std::nullopt, 10, std::nullopt,
                                              4.0, localNow(SystemClock::instance())});
        sellAgain();
    }
    void sellAgain() {
        // Needs productId from sellOne; each call adds one one-unit sale, which the changes test
        // uses to create pending changes.
        state->completeSale({test::cartLine(productId, "Amoxicillin", 1, 4.0)}, test::cashPayment(4.0));
    }

    // Runs the automatic sync the timer has armed, to its end.
    void fireSync() {
        // test::fire returns false when nothing is armed, which fails with "no sync armed"; the
        // wait then covers the whole sync and processEvents lets the panel repaint its result.
        ASSERT_TRUE(test::fire(timer)) << "no sync armed";
        ASSERT_TRUE(waitUntil([&] { return !state->cloudSyncing(); }));
        QCoreApplication::processEvents();
    }

    // Clicks and waits for the controller operation the click started.
    void clickAndSettle(AppButton* button) {
        // The enabled check matters: clicking a disabled button starts nothing, and the busy wait
        // below would then pass at once without any operation having run.
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
        QCoreApplication::processEvents();
    }

    // The text of the one connection pill shown.
    QString connectionText() const {
        // When no connection pill is shown this returns an empty string, so comparisons fail
        // showing an empty value rather than crashing.
        const StatusPill* pill = panel->connectionPill();
        return pill ? pill->text() : QString();
    }
    // QList::value returns an empty QString for an out-of-range index, so with no toasts (index
    // -1) the result is empty instead of undefined.
    QString lastToast() const { return test::toastTexts(*shell).value(test::toastTexts(*shell).size() - 1); }
    // Returns the value of the first row with this label, or an empty QString when the row is not
    // shown; tests compare with QString() to assert a row is gone.
    QString detail(const QString& label) const {
        for (const auto& [shownLabel, value] : panel->shownDetails()) {
            if (shownLabel == label) {
                return value;
            }
        }
        return {};
    }

    // Must stay declared first: the cloud's seed data and config read store.pharmacy.id, and
    // config reads cloud.url().
    SetUpStore store;
    // Seeds one pharmacy matching the local store's id, with ama as owner and kofi as cashier;
    // kofi is the account the second register joins with in the merge test.
    CloudDev cloud{
        Json{{"pharmacies", {{{"id", store.pharmacy.id}, {"name", "Harbor Lane Pharmacy"}}}},
             {"accounts",
              {{{"id", "u-ama"}, {"email", "ama@example.com"}, {"password", "password1"}, {"name", "Ama Mensah"}},
               {{"id", "u-kofi"}, {"email", "kofi@example.com"}, {"password", "kofi-pass"}}}},
             {"memberships",
              {{{"user", "u-ama"}, {"pharmacy", store.pharmacy.id}, {"role", "owner"}},
               {{"user", "u-kofi"}, {"pharmacy", store.pharmacy.id}, {"role", "cashier"}}}}},
        3600, GetParam() == Protocol::snapshot};
    // The third field is the text that appears in the project pill as "Project
    // abcdefghijklmnopqrst".
    CloudConfig config{cloud.url(), CloudDev::publishableKey, "abcdefghijklmnopqrst", ""};
    // Shared with the ManualSyncTimer given to the controller; test::fire(timer) runs whatever
    // sync it holds.
    ManualSyncTimer::State timer;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppShell> shell;
    // Points into the shell's settings screen, so it is only valid after open() and while that
    // screen lives.
    CloudSyncPanel* panel = nullptr;
    std::string productId;
};

// The seventh field is microseconds: three fraction digits always, six only when the
// sub-millisecond part is non-zero; 1000 gives ".001", 5 gives ".000005", 123456 gives ".123456".
TEST(CloudTimeText, DateSpaceTimeWithMillisecondsAndMicrosecondsOnlyWhenSet) {
    const struct {
        DateTime time;
        const char* text;
    } cases[] = {
        {{2025, 3, 5, 9, 7, 0, 0}, "2025-03-05 09:07:00.000"},
        {{2025, 12, 31, 23, 59, 59, 123000}, "2025-12-31 23:59:59.123"},
        {{2025, 1, 2, 3, 4, 5, 123456}, "2025-01-02 03:04:05.123456"},
        {{2025, 1, 2, 3, 4, 5, 1000}, "2025-01-02 03:04:05.001"},
        {{2025, 1, 2, 3, 4, 5, 5}, "2025-01-02 03:04:05.000005"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDisplayTimestamp(c.time), c.text);
    }
}

TEST_P(CloudSyncPanelTest, NotLinkedOffersNoSnapshotActionsAndOnlyTheBasicRows) {
    // This sign-in leaves no cloud account linked ("Not linked"), so push and pull are disabled
    // while the check stays available.
    test::signInAdmin(*state, store);
    open();
    EXPECT_FALSE(panel->pushButton()->isEnabled());
    EXPECT_FALSE(panel->pullButton()->isEnabled());
    EXPECT_TRUE(panel->checkButton()->isEnabled());
    EXPECT_EQ(panel->pushButton()->text(), q("Push Snapshot"));
    EXPECT_EQ(connectionText(), q("Cloud Not Checked"));
    EXPECT_EQ(panel->projectPill()->text(), q("Project abcdefghijklmnopqrst"));
    EXPECT_FALSE(panel->schemaPill()->isVisible());
    EXPECT_FALSE(panel->syncingPill()->isVisible());
    // Exactly six rows in this order when unlinked; Protocol, Last pushed and the other rows only
    // appear after the cloud has been used.
    EXPECT_EQ(panel->shownDetails(), (Details{{q("Cloud URL"), qs(cloud.url())},
                                              {q("Pharmacy ID"), qs(store.pharmacy.id)},
                                              {q("Cloud account"), q("Not linked")},
                                              {q("Device code"), q("T1")},
                                              {q("Revision"), q("Not synced")},
                                              {q("Auto sync"), q("Waiting for account login")}}));
    EXPECT_EQ(panel->statusMessageLabel()->text(), q("Cloud status has not been checked on this workstation."));

    // The pharmacy id is copied whether or not an account is linked.
    QToolButton* copy = panel->copyPharmacyIdButton();
    ASSERT_TRUE(copy->isVisible());
    EXPECT_EQ(copy->toolTip(), q("Copy pharmacy ID"));
    // Clearing first means the clipboard can only hold the id if the click wrote it.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), qs(store.pharmacy.id));
    EXPECT_EQ(lastToast(), q("Pharmacy ID copied."));

    // The narrowest window: the settings navigation moves above the panel.
    shell->resize(shell->minimumSizeHint().width(), 720);
    QTest::qWait(50);
    ASSERT_TRUE(shell->grab().save(test::outputPath(q("cloud-sync-not-linked-narrow.png"))));
}

TEST_P(CloudSyncPanelTest, PushAndPullShowTheirFiguresAndTheButtonsWaitWhileAnyOperationRuns) {
    linkAndOpen();
    sellOne();
    EXPECT_EQ(panel->pendingPill()->text(), q("Local changes pending"));
    EXPECT_EQ(panel->pendingPill()->tone(), StatusTone::warning);
    EXPECT_FALSE(detail(q("Dirty since")).isEmpty());
    // With a linked account the Auto sync row changes from the waiting text to the push-and-retry
    // text.
    EXPECT_EQ(detail(q("Auto sync")), q("Pushes local changes shortly after saving; retries while offline"));

    // The stand-in answers slowly: while the push runs both snapshot buttons say they are busy.
    cloud.override(pushPath, 0, "", 600);
    QTest::mouseClick(panel->pushButton(), Qt::LeftButton);
    // busy() is already true right after the click, so the checks below see the running state
    // without waiting.
    ASSERT_TRUE(state->busy());
    EXPECT_EQ(panel->pushButton()->text(), q("Pushing..."));
    // Both buttons switch to their busy texts although only push was clicked; neither can start
    // while the other runs.
    EXPECT_EQ(panel->pullButton()->text(), q("Pulling..."));
    EXPECT_FALSE(panel->pushButton()->isEnabled());
    EXPECT_FALSE(panel->pullButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    QCoreApplication::processEvents();

    // One product and one sale come from sellOne; the noun stays plural even for a count of 1.
    EXPECT_EQ(lastToast(), q("Cloud updated: 1 products, 1 sales."));
    EXPECT_EQ(panel->pushButton()->text(), q("Push Snapshot"));
    EXPECT_TRUE(panel->pushButton()->isEnabled());
    EXPECT_EQ(connectionText(), q("Cloud Connected"));
    EXPECT_EQ(panel->connectionPill()->tone(), StatusTone::success);
    EXPECT_EQ(panel->pendingPill()->text(), q("No pending local changes"));
    EXPECT_EQ(detail(q("Cloud account")), q("Linked"));
    EXPECT_EQ(detail(q("Revision")), q("1"));
    // An empty value from detail() means the row is no longer shown at all.
    EXPECT_EQ(detail(q("Dirty since")), QString()) << "the row goes once the changes are pushed";
    EXPECT_EQ(detail(q("Last pushed")), qs(*state->cloudLastPushedAt()));
    EXPECT_EQ(detail(q("Last push")), q("1 products, 1 sales"));
    EXPECT_EQ(panel->statusMessageLabel()->text(), q("Cloud snapshot pushed."));
    QTest::qWait(50);
    ASSERT_TRUE(shell->grab().save(test::outputPath(q("cloud-sync-1280x720.png"))));

    clickAndSettle(panel->pullButton());
    EXPECT_EQ(lastToast(), q("Cloud restored: 1 products, 1 sales."));
    EXPECT_EQ(detail(q("Last pull")), q("1 products, 1 sales"));
    EXPECT_EQ(detail(q("Last pulled")), qs(*state->cloudLastPulledAt()));
    EXPECT_EQ(panel->statusMessageLabel()->text(), q("Cloud snapshot pulled."));
    // Collects the shown labels in order so the whole row sequence is compared, not just
    // individual values.
    const QStringList labels = [&] {
        QStringList shown;
        for (const auto& [label, value] : panel->shownDetails()) {
            shown << label;
        }
        return shown;
    }();
    // Twelve rows after a push and a pull; Dirty since is absent because nothing is pending after
    // the push.
    EXPECT_EQ(labels, (QStringList{q("Cloud URL"), q("Pharmacy ID"), q("Cloud account"), q("Device code"),
                                   q("Revision"), q("Protocol"), q("Last pushed"), q("Last pulled"), q("Auto sync"),
                                   q("Last checked"), q("Last push"), q("Last pull")}));
    EXPECT_EQ(detail(q("Protocol")), q("snapshot"));
}

TEST_P(CloudSyncPanelTest, PushAnsweredWithoutCountsToastsZeroFigures) {
    linkAndOpen();
    sellOne();
    // An answer with revision and time but no counts: the panel shows zero products and zero sales
    // and takes revision 4 from the answer.
    cloud.override(pushPath, 200, R"({"ok": true, "revision": 4, "synced_at": "2025-03-05T09:10:00.000Z"})");
    clickAndSettle(panel->pushButton());
    EXPECT_EQ(lastToast(), q("Cloud updated: 0 products, 0 sales."));
    EXPECT_EQ(detail(q("Last push")), q("0 products, 0 sales"));
    EXPECT_EQ(detail(q("Revision")), q("4"));
}

TEST_P(CloudSyncPanelTest, CheckCloudShowsCheckingUntilTheHealthCallEnds) {
    linkAndOpen();
    // Counted before the click so the end can show the check added no toast.
    const int toastsBefore = static_cast<int>(test::toastTexts(*shell).size());
    cloud.override(healthPath, 0, "", 600);
    QTest::mouseClick(panel->checkButton(), Qt::LeftButton);
    EXPECT_EQ(connectionText(), q("Checking Cloud"));
    EXPECT_EQ(panel->checkButton()->text(), q("Checking..."));
    EXPECT_FALSE(panel->checkButton()->isEnabled());
    EXPECT_EQ(panel->statusMessageLabel()->text(), q("Checking cloud connection..."));
    // Waits on the connection state leaving checking rather than on busy(), since what the panel
    // shows follows cloudStatus().
    ASSERT_TRUE(waitUntil([&] { return state->cloudStatus().state != CloudConnectionState::checking; }));
    QCoreApplication::processEvents();

    EXPECT_EQ(connectionText(), q("Cloud Connected"));
    EXPECT_EQ(panel->checkButton()->text(), q("Check Cloud"));
    EXPECT_TRUE(panel->checkButton()->isEnabled());
    EXPECT_TRUE(panel->schemaPill()->isVisible());
    EXPECT_EQ(panel->schemaPill()->text(), q("Schema v3"));
    EXPECT_EQ(panel->statusMessageLabel()->text(), q("Connected to Tallymed Cloud."));
    const QString checked = detail(q("Last checked"));
    // Accepts three or six fraction digits, the two forms formatDisplayTimestamp produces in the
    // CloudTimeText test.
    EXPECT_TRUE(QRegularExpression(q(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})?$)")).match(checked).hasMatch())
        << checked.toStdString();
    EXPECT_EQ(checked, qs(formatDisplayTimestamp(*state->cloudStatus().checkedAt)));
    EXPECT_EQ(test::toastTexts(*shell).size(), toastsBefore) << "a check shows no toast";
}

TEST_P(CloudSyncPanelTest, UnreachableCloudFailsThePushWithAToastAndTheAutomaticSyncSaysWhyBelow) {
    linkAndOpen();
    sellOne();
    // With the server stopped the push fails at the network level, which the toast reports as a
    // cloud failure.
    cloud.stop();
    clickAndSettle(panel->pushButton());
    // A network failure reads as a cloud failure, not as the general text about saving a form.
    EXPECT_EQ(lastToast(), q("Cloud sync could not complete from this workstation."));
    EXPECT_EQ(panel->pendingPill()->text(), q("Local changes pending"));
    // Nothing reached the cloud, so the revision row keeps "Not synced" and the changes stay
    // pending.
    EXPECT_EQ(detail(q("Revision")), q("Not synced"));
    EXPECT_TRUE(panel->pushButton()->isEnabled()) << "the push can be tried again";

    // The failed push leaves the automatic sync armed; its failure becomes the status under the rows.
    ASSERT_TRUE(test::fire(timer));
    ASSERT_TRUE(state->cloudSyncing());
    EXPECT_TRUE(panel->syncingPill()->isVisible());
    EXPECT_EQ(panel->syncingPill()->text(), q("Syncing"));
    ASSERT_TRUE(waitUntil([&] { return !state->cloudSyncing(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->syncingPill()->isVisible());
    EXPECT_EQ(connectionText(), q("Cloud Unavailable"));
    // An unreachable cloud is shown in the neutral tone, not as an error.
    EXPECT_EQ(panel->connectionPill()->tone(), StatusTone::neutral);
    EXPECT_EQ(panel->statusMessageLabel()->text(),
              q("Waiting for internet. Local changes will sync automatically when this workstation is online."));
}

TEST_P(CloudSyncPanelTest, AnAutomaticMergeShowsItsCountAndLocalTime) {
    linkAndOpen();
    sellOne();
    // The first automatic sync pushes this register's sale, giving revision 1.
    fireSync();
    ASSERT_EQ(state->cloudRevision(), 1);
    EXPECT_EQ(detail(q("Last auto merge")), QString()) << "no merge yet";

    // A second register joins the pharmacy.
    test::TestStore storeB;
    // A second register with its own store, clock and timer but the same config, so both talk to
    // the same cloud pharmacy.
    storeB.open();
    ManualSyncTimer::State timerB;
    AppState b(*storeB.db, storeB.clock, config);
    b.useCloudSyncTimer(std::make_unique<ManualSyncTimer>(timerB));
    b.initialize();
    bool joined = false;
    // Joins as register T2 with kofi's cloud account; the callback fails the test on any error and
    // sets joined for the wait below.
    b.joinCloudWorkspace("T2", "kofi@example.com", "kofi-pass", false, std::nullopt,
                         [&](std::exception_ptr error, std::optional<CloudPullResult>) {
                             EXPECT_FALSE(error);
                             joined = true;
                         });
    ASSERT_TRUE(waitUntil([&] { return joined; }));
    const auto sellOnB = [&] {
        // tick moves B's clock on so each of its sales gets its own time before B pushes through
        // its own timer.
        storeB.tick();
        b.completeSale({test::cartLine(productId, "Amoxicillin", 1, 4.0)}, test::cashPayment(4.0));
        ASSERT_TRUE(test::fire(timerB));
        ASSERT_TRUE(waitUntil([&] { return !b.cloudSyncing(); }));
    };
    // Its first sale reaches this register by a plain pull (this one has nothing pending), which
    // brings the other register's cashier along: a merge only takes sales by known cashiers.
    sellOnB();
    // This register has nothing pending, so its sync only pulls B's push: revision 2 and no merge.
    fireSync();
    ASSERT_EQ(state->cloudRevision(), 2);
    EXPECT_EQ(detail(q("Last auto merge")), QString());

    // Both sell; the other pushes first, so this register's push is refused, merges and pushes again.
    sellOnB();
    sellAgain();
    fireSync();
    ASSERT_EQ(state->lastAutoMergeCount(), 1);
    ASSERT_TRUE(state->lastAutoMergeAt());
    // The detail row keeps "records" plural for 1, while the status message below uses the
    // singular "record".
    EXPECT_EQ(detail(q("Last auto merge")), q("1 records at ") + qs(formatDisplayTimestamp(*state->lastAutoMergeAt())));
    EXPECT_EQ(panel->statusMessageLabel()->text(),
              q("Cloud conflict resolved automatically: 1 remote record merged and pushed."));
    EXPECT_EQ(detail(q("Revision")), q("4"));
}

TEST_P(CloudSyncPanelTest, WithoutTheRightToViewSettingsThePushIsRefusedWithAToast) {
    // A backup clerk opens the settings screen; the controller, not the panel, guards the push.
    const AppUser ama = store.addUser("ama@example.com", "admin");
    // ama holds only backupCreate, yet the cloud link still completes, so the push button can be
    // reached.
    test::signInWithPermissions(*state, store, ama, PermissionSet{AppPermission::backupCreate});
    ASSERT_TRUE(waitUntil([&] { return state->cloudAccountLinked(); }));
    open();
    // A plain click, because the refusal comes as a toast; the wait is on the toast rather than on
    // busy().
    QTest::mouseClick(panel->pushButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !test::toastTexts(*shell).isEmpty(); }));
    EXPECT_EQ(lastToast(), q("You do not have permission to view settings."));
    // An unset revision shows nothing was pushed.
    EXPECT_EQ(state->cloudRevision(), std::nullopt);
}

TEST_P(CloudSyncPanelTest, NoToastOnceThePanelIsLeftBeforeThePushEnds) {
    linkAndOpen();
    sellOne();
    // A 400 delay keeps the push running while the test moves to another settings entry.
    cloud.override(pushPath, 0, "", 400);
    QTest::mouseClick(panel->pushButton(), Qt::LeftButton);
    auto* screen = qobject_cast<SettingsScreen*>(shell->sectionScreen());
    ASSERT_NE(screen, nullptr);
    screen->selectEntry(SettingsEntry::pharmacyProfile);
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    QCoreApplication::processEvents();
    // The push still completed after the panel was left; only its toast is dropped, and the
    // failure message lists any toasts shown.
    EXPECT_EQ(state->cloudRevision(), 1) << "the push itself went through";
    EXPECT_TRUE(test::toastTexts(*shell).isEmpty()) << test::toastTexts(*shell).join(q(" | ")).toStdString();
}

// Under the change exchanges the panel names the protocol, the changes waiting and the last
// sequence pulled, and its buttons push and pull changes.
struct CloudSyncPanelChangesTest : CloudSyncPanelTest {};

TEST_P(CloudSyncPanelChangesTest, ShowsTheProtocolThePendingChangesAndTheLastSequence) {
    linkAndOpen();
    sellOne();
    // Under the changes exchange the same push button sends changes; its toast carries no counts.
    clickAndSettle(panel->pushButton());
    EXPECT_EQ(lastToast(), q("Cloud changes pushed."));
    EXPECT_EQ(detail(q("Protocol")), q("changes-v1"));
    EXPECT_EQ(detail(q("Pending changes")), q("0"));
    // A push alone leaves the last pulled sequence at 0; only the pull below advances it.
    EXPECT_EQ(detail(q("Last sequence")), q("0")) << "a push alone pulls nothing";
    EXPECT_EQ(panel->pushButton()->text(), q("Push Changes"));
    EXPECT_EQ(panel->pullButton()->text(), q("Pull Changes"));
    EXPECT_EQ(panel->pendingPill()->text(), q("No pending local changes"));

    clickAndSettle(panel->pullButton());
    EXPECT_EQ(detail(q("Last sequence")), QString::number(state->cloudLastSequence()));
    EXPECT_GT(state->cloudLastSequence(), 0);

    sellAgain();
    // processEvents lets the panel pick up the new sale before the pending count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(detail(q("Pending changes")), QString::number(state->cloudPendingChanges()));
    EXPECT_GT(state->cloudPendingChanges(), 0);
    EXPECT_EQ(panel->pendingPill()->text(), q("Local changes pending"));
    EXPECT_FALSE(panel->progressRow()->isVisible()) << "no bar while nothing runs";
    QTest::qWait(50);
    ASSERT_TRUE(shell->grab().save(test::outputPath(q("cloud-sync-changes-1280x720.png"))));
}

TEST(CloudProgressRow, ShowsHowFarAnExchangeCameOrThatItIsUnderWay) {
    CloudProgressRow row;
    row.show();
    row.showProgress(CloudProgress{250, 1000, "Sending changes to the cloud..."});
    EXPECT_TRUE(row.isVisible());
    EXPECT_EQ(row.label()->text(), q("Sending changes to the cloud..."));
    EXPECT_EQ(row.bar()->text(), q("250 of 1000"));
    // 250 of 1000 must give a quarter bar whatever the bar's internal scale, so value * 4 equals
    // maximum.
    EXPECT_EQ(row.bar()->value() * 4, row.bar()->maximum());
    // Sequences outgrow an int; the bar still reads right.
    row.showProgress(CloudProgress{std::int64_t{3} << 32, std::int64_t{4} << 32, "Receiving cloud changes..."});
    EXPECT_EQ(row.bar()->value() * 4, row.bar()->maximum() * 3);
    // Not known yet: a running bar without a figure.
    row.showProgress(CloudProgress{0, 0, "Preparing the first upload..."});
    EXPECT_EQ(row.bar()->maximum(), 0);
    row.showProgress(std::nullopt);
    EXPECT_FALSE(row.isVisible());
}

// Each suite instantiates only its own fixture, so the snapshot cases and the changes case never
// run under the other exchange.
INSTANTIATE_TEST_SUITE_P(Snapshot, CloudSyncPanelTest, ::testing::Values(Protocol::snapshot),
                         [](const ::testing::TestParamInfo<Protocol>&) { return std::string("Snapshot"); });
INSTANTIATE_TEST_SUITE_P(Changes, CloudSyncPanelChangesTest, ::testing::Values(Protocol::changes),
                         [](const ::testing::TestParamInfo<Protocol>&) { return std::string("Changes"); });

} // namespace
} // namespace tallymed
