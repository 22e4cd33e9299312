/*
 * Drives the backup, test-restore and restore operations of AppState end to end against a set-up
 * store, checking permission guards, asynchronous completion, audit rows and what a restore does
 * to the session. Each fixture helper ticks the store clock, then hands a completion to await.
 * await records whether that completion ran before the starting call returned, and pumps the Qt
 * event loop until it runs. Guard failures are expected to reach the completion without flipping
 * busy or emitting changed. Failures inside an operation also land in errorMessage. A restore
 * signs out and reloads, even one that fails after the database swap.
 */
#include "app/app_state.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/backup_fixture.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/test_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallymed {
namespace {

using test::SetUpStore;

// Shared default passphrase for every helper below; it is longer than eight characters, so it
// passes the length check that a seven-character passphrase fails later.
const std::string passphrase = "night shift 42";

// Collects what one completion callback delivered: whether it ran, whether it ran synchronously
// inside the starting call, and either the exception or the value.
template <class T> struct Reply {
    bool called = false;
    bool calledInside = false;
    std::exception_ptr error;
    std::optional<T> result;

    // Rethrows the stored exception only to read its what() text, so tests can compare user-facing
    // messages as strings; a reply with no error yields a fixed marker, so comparing it against an
    // expected message fails visibly.
    std::string message() const {
        if (!error) {
            return "<no error>";
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

// Starts an operation and spins the event loop (at most 30 s) until its completion has run.
template <class T, class Start> Reply<T> await(Start start) {
    Reply<T> reply;
    // False while start runs and set right after it returns; the completion stores its negation,
    // so a callback invoked synchronously from inside start shows up as calledInside.
    bool returned = false;
    start([&](std::exception_ptr error, std::optional<T> result) {
        reply.called = true;
        reply.calledInside = !returned;
        reply.error = error;
        reply.result = std::move(result);
    });
    returned = true;
    QElapsedTimer timer;
    timer.start();
    // Pumps events in 20 ms slices so completions queued from worker threads are delivered; once
    // the time limit passes the loop stops and the expectations below report the miss.
    while (!reply.called && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(reply.called) << "the completion never ran";
    EXPECT_FALSE(reply.calledInside) << "the completion ran inside the call";
    return reply;
}

// Reads the single COUNT(*) cell of the first row; std::get throws if the database returns it as
// anything other than int64.
std::int64_t auditCount(AppDatabase& db, const std::string& eventType) {
    return std::get<std::int64_t>(
        db.query("SELECT COUNT(*) FROM audit_events WHERE event_type = ?", {eventType}).front().values().front());
}

// Each test gets a fresh set-up store, a private temp folder that tests check is empty at the end,
// and an AppState initialized over the store's database and clock.
struct BackupControllerTest : ::testing::Test {
    SetUpStore store;
    test::PrivateTempFolder temp;
    AppState state{*store.db, store.clock};

    BackupControllerTest() { state.initialize(); }

    // Each wrapper ticks the store clock first, then waits through await, which also fails the
    // test if the completion runs inside the call.
    Reply<BackupManifest> create(const std::filesystem::path& to, const std::string& pass = passphrase) {
        store.tick();
        return await<BackupManifest>([&](auto done) { state.createBackup(to, pass, std::move(done)); });
    }
    Reply<BackupValidationResult> testRestore(const std::filesystem::path& from, const std::string& pass = passphrase) {
        store.tick();
        return await<BackupValidationResult>([&](auto done) { state.testRestoreBackup(from, pass, std::move(done)); });
    }
    Reply<RestoreOutcome> restore(const std::filesystem::path& from, const std::string& pass = passphrase) {
        store.tick();
        return await<RestoreOutcome>([&](auto done) { state.restoreBackup(from, pass, std::move(done)); });
    }
};

TEST_F(BackupControllerTest, GuardsRefuseBeforeTheControllerBecomesBusy) {
    const auto file = store.dir / "guarded.tmdbackup";
    std::vector<bool> busyAtChange;
    QObject context;
    // Records busy at every changed signal; an empty record afterwards shows the guards returned
    // before any busy transition or notification.
    QObject::connect(&state, &AppState::changed, &context, [&] { busyAtChange.push_back(state.busy()); });

    // Nobody signed in.
    EXPECT_EQ(create(file).message(), "Create an admin user before using Tallymed.");
    EXPECT_EQ(testRestore(file).message(), "Create an admin user before using Tallymed.");
    EXPECT_EQ(restore(file).message(), "Create an admin user before using Tallymed.");

    // A cashier holds none of the three.
    test::signInWithPermissions(state, store, "kwame", "cashier", UserRolePreset::permissionsFor("cashier"));
    // Cleared after sign-in, because signing in itself emits changed.
    busyAtChange.clear();
    EXPECT_EQ(create(file).message(), "You do not have permission to create backups.");
    EXPECT_EQ(testRestore(file).message(), "You do not have permission to test restore backups.");
    EXPECT_EQ(restore(file).message(), "You do not have permission to restore backups.");
    EXPECT_TRUE(busyAtChange.empty()) << "a guard failure neither flips busy nor notifies";
    EXPECT_FALSE(state.errorMessage());
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The create call below is driven by hand instead of through await, so busy can be observed
// between the call returning and its completion running.
TEST_F(BackupControllerTest, AManagerBacksUpTestsAndRestoresThenSignsInAgain) {
    test::signInAdmin(state, store);
    const auto productId = test::addProduct(store, "Paracetamol 500mg", 5.0);
    state.refreshWorkspace();
    const auto file = store.dir / "evening.tmdbackup";

    // The work runs off the UI thread: the call returns with the controller busy.
    Reply<BackupManifest> created;
    bool returned = false;
    store.tick();
    state.createBackup(file, passphrase, [&](std::exception_ptr error, std::optional<BackupManifest> manifest) {
        created.called = true;
        created.error = error;
        created.result = std::move(manifest);
    });
    returned = true;
    EXPECT_TRUE(state.busy()) << "busy while the key is derived and the file encrypted";
    QElapsedTimer timer;
    timer.start();
    while (!created.called && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // returned is already true when the completion runs, so the completion came from the event
    // loop and not from inside createBackup.
    ASSERT_TRUE(created.called && returned);
    ASSERT_FALSE(created.error) << created.message();
    EXPECT_FALSE(state.busy());
    // One product was added and the admin from signInAdmin is the only user, so the manifest
    // counts one of each.
    EXPECT_EQ(created.result->productCount, 1);
    EXPECT_EQ(created.result->userCount, 1);
    EXPECT_EQ(auditCount(*store.db, "backup.create"), 1);

    const auto tested = testRestore(file);
    ASSERT_FALSE(tested.error) << tested.message();
    EXPECT_TRUE(tested.result->passes());
    EXPECT_EQ(auditCount(*store.db, "backup.test_restore"), 1);

    // Changes after the backup are gone once it is restored.
    test::addProduct(store, "Added Later", 3.0);
    state.refreshWorkspace();
    ASSERT_EQ(state.products().size(), 2u);
    const auto restored = restore(file);
    ASSERT_FALSE(restored.error) << restored.message();
    EXPECT_TRUE(restored.result->result.passes());
    EXPECT_EQ(restored.result->replacedDatabase.parent_path(), state.replacedDatabaseFolder());
    EXPECT_TRUE(std::filesystem::is_regular_file(restored.result->replacedDatabase))
        << "the outcome names the kept copy of the replaced database";
    EXPECT_FALSE(state.currentUser()) << "a restore ends the session";
    EXPECT_EQ(state.route(), TopLevelRoute::login);
    EXPECT_TRUE(state.products().empty()) << "nothing of the replaced workspace stays loaded";
    ASSERT_TRUE(state.pharmacy());
    EXPECT_EQ(state.pharmacy()->id, store.pharmacy.id);
    EXPECT_FALSE(state.cloudDirtySince()) << "backup operations never mark the cloud copy dirty";

    // Signing in again loads the restored workspace: the original product id is back and the later
    // product is gone.
    test::signInAdmin(state, store);
    ASSERT_EQ(state.products().size(), 1u);
    EXPECT_EQ(state.products().front().product.id, productId);
    EXPECT_EQ(auditCount(*store.db, "backup.restore"), 1);
    EXPECT_THAT(temp.entries(), ::testing::IsEmpty());
}

// The passphrase length is checked inside the wrapper, so the seven-character case fails with a
// message that is also held in errorMessage, and no file is written.
TEST_F(BackupControllerTest, FailuresInsideTheWrapperKeepTheSessionAndReportTheirMessage) {
    test::signInAdmin(state, store);
    const auto file = store.dir / "kept.tmdbackup";

    const auto shortPass = create(file, "1234567");
    EXPECT_EQ(shortPass.message(), "Backup passphrase must be at least 8 characters.");
    EXPECT_EQ(state.errorMessage(), "Backup passphrase must be at least 8 characters.");
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_FALSE(create(file).error);
    // A wrong passphrase fails before any swap, so the session survives and busy is cleared.
    const auto wrong = restore(file, "not the passphrase");
    EXPECT_EQ(wrong.message(), "The passphrase is wrong or the backup file has been changed.");
    EXPECT_EQ(state.errorMessage(), wrong.message());
    EXPECT_FALSE(state.busy());
    EXPECT_TRUE(state.currentUser()) << "a refused restore keeps the user signed in";

    // Replaces the manifest checksum with a value that does not match the contents, so the file no
    // longer verifies.
    test::editBackupFile(file, [](auto& j) { j["manifest"]["checksum"] = std::string(64, '0'); });
    EXPECT_EQ(testRestore(file).message(), "Backup checksum verification failed.");
    // A test restore of a backup that could not be read leaves no audit row.
    EXPECT_EQ(auditCount(*store.db, "backup.test_restore"), 0) << "no event for a backup that could not be read";
    EXPECT_THAT(temp.entries(), ::testing::IsEmpty());
}

// A failure once the restored file is live (the audit insert, refused by the restored database
// as a full disk would refuse it) still ends the session and reloads on the new file, reports
// what failed, and leaves the replaced database where the report says.
TEST_F(BackupControllerTest, AFailureAfterTheSwapStillSignsOutAndReloadsOnTheRestoredFile) {
    test::signInAdmin(state, store);
    test::addProduct(store, "Paracetamol 500mg", 5.0);
    // The trigger exists while the backup is taken, so the backup copies it, and it is dropped
    // right after; only the restored file refuses the backup.restore audit insert.
    store.db->execute("CREATE TRIGGER full_disk BEFORE INSERT ON audit_events WHEN NEW.event_type = 'backup.restore' "
                      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    const auto file = store.dir / "trap.tmdbackup";
    ASSERT_FALSE(create(file).error);
    store.db->execute("DROP TRIGGER full_disk");
    test::addProduct(store, "Added Later", 3.0);
    state.refreshWorkspace();
    ASSERT_EQ(state.products().size(), 2u);

    // Fixes the clock so that the kept copy's file name, built from this moment as date then time,
    // can be predicted below.
    store.setNow(DateTime{2025, 3, 6, 8, 15, 0});
    const auto restored = restore(file);
    // The message reports that the restore happened and what failed afterwards; the session still
    // ends.
    EXPECT_THAT(restored.message(), ::testing::HasSubstr("Backup restored, but the restore could not be recorded"));
    EXPECT_EQ(state.errorMessage(), restored.message());
    EXPECT_FALSE(state.busy());
    EXPECT_FALSE(state.currentUser()) << "the restored database is live: its own users sign in";
    EXPECT_EQ(state.route(), TopLevelRoute::login);
    EXPECT_TRUE(state.products().empty()) << "nothing of the replaced workspace stays loaded";

    // After signing in again only the product present at backup time is listed, which shows the
    // restored file is the one in use.
    test::signInAdmin(state, store);
    ASSERT_EQ(state.products().size(), 1u) << "the session runs on the restored file";
    EXPECT_EQ(state.products().front().product.name, "Paracetamol 500mg");
    // The kept copy of the replaced database sits in the store directory under a name built from
    // the clock set above, and the failure message names it.
    const auto kept = store.dir / "tallymed-before-restore-20250306-081500.sqlite";
    EXPECT_THAT(restored.message(), ::testing::HasSubstr(kept.filename().string()));
    EXPECT_TRUE(std::filesystem::is_regular_file(kept));
    EXPECT_THAT(temp.entries(), ::testing::IsEmpty());
}

} // namespace
} // namespace tallymed
