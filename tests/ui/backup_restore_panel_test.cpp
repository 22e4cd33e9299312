// The Backup & Restore page of the settings screen through real widgets offscreen, the real
// controller and a real store; the file dialogs are the one seam.
#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/backup/backup_service.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/backup_fixture.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/kit/app_button.h"
#include "ui/kit/status_pill.h"
#include "ui/settings/backup_file_dialog.h"
#include "ui/settings/backup_restore_panel.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/shell_navigator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

namespace tallymed {
namespace {

using test::SetUpStore;
using test::toastTexts;

QString q(const char* text) {
    return QString::fromUtf8(text);
}

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Answers every dialog with the next path the test set, or cancels when there is none.
class FakeBackupDialogs : public BackupFileDialog {
public:
    std::optional<QString> chooseSaveFile(QWidget*, const QString& title, const QString& suggestedName,
                                          const QString& extension) override {
        ++saveCalls;
        lastTitle = title;
        lastSuggestedName = suggestedName;
        lastExtension = extension;
        return std::exchange(next, std::nullopt);
    }
    std::optional<QString> chooseOpenFile(QWidget*, const QString&, const QString& extension,
                                          const QString& keptFolder) override {
        ++openCalls;
        lastExtension = extension;
        lastKeptFolder = keptFolder;
        return std::exchange(next, std::nullopt);
    }

    std::optional<QString> next;
    int saveCalls = 0;
    int openCalls = 0;
    QString lastTitle;
    QString lastSuggestedName;
    QString lastExtension;
    QString lastKeptFolder;
};

struct NoNavigation : ShellNavigator {
    void selectSection(AppSection) override {}
    AppSection selectedSection() const override { return AppSection::settings; }
};

std::int64_t count(AppDatabase& db, const std::string& sql) {
    return std::get<std::int64_t>(db.query(sql).front().values().front());
}

// The settings screen in a 1280 x 720 window, opened on "Backup & Restore".
struct BackupPanelTest : ::testing::Test {
    SetUpStore store;
    test::PrivateTempFolder temp;
    AppState state{*store.db, store.clock};
    FakeBackupDialogs dialogs;
    NoNavigation navigator;
    std::unique_ptr<QWidget> window;
    SettingsScreen* screen = nullptr;
    BackupRestorePanel* panel = nullptr;

    BackupPanelTest() { state.initialize(); }

    void showPanel() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new SettingsScreen(state, navigator, window.get(), &dialogs);
        layout->addWidget(screen);
        window->resize(1280, 720);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        screen->selectEntry(SettingsEntry::backupRestore);
        panel = screen->backupPanel();
        ASSERT_EQ(screen->currentPanel(), panel);
    }

    void typePassphrase(const QString& text) {
        panel->passphraseField()->clear();
        QTest::keyClicks(panel->passphraseField(), text);
    }
    void waitWhileBusy() {
        QElapsedTimer timer;
        timer.start();
        while (state.busy() && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QCoreApplication::processEvents();
    }
    // Clicks and waits for the controller to finish whatever the click started.
    void clickAndSettle(AppButton* button) {
        store.tick();
        QTest::mouseClick(button, Qt::LeftButton);
        waitWhileBusy();
    }
    QString pillText() const {
        return panel->resultPill()->isVisibleTo(panel) ? panel->resultPill()->text() : QString();
    }
};

TEST_F(BackupPanelTest, ButtonsFollowPermissionsAndTheBusyFlag) {
    test::signInWithPermissions(state, store, "tess", "viewer", PermissionSet{AppPermission::backupTestRestore});
    showPanel();
    EXPECT_EQ(screen->currentPanel(), panel) << "one of the three rights opens the page";
    EXPECT_FALSE(screen->footerShown());
    EXPECT_FALSE(panel->createButton()->isEnabled());
    EXPECT_TRUE(panel->testButton()->isEnabled());
    EXPECT_FALSE(panel->restoreButton()->isEnabled());
    EXPECT_EQ(panel->passphraseField()->echoMode(), QLineEdit::Password);

    test::signInAdmin(state, store);
    EXPECT_TRUE(panel->createButton()->isEnabled());
    EXPECT_TRUE(panel->restoreButton()->isEnabled());
    auto* busyLabel = panel->findChild<QLabel*>(q("backupBusyLabel"));
    ASSERT_NE(busyLabel, nullptr);
    EXPECT_FALSE(busyLabel->isVisible());

    // While a backup is being written every button is off and the page says it is working; the
    // window keeps handling events meanwhile.
    typePassphrase(q("long enough"));
    dialogs.next = qpath(store.dir / "busy.tmdbackup");
    store.tick();
    QTest::mouseClick(panel->createButton(), Qt::LeftButton);
    ASSERT_TRUE(state.busy());
    EXPECT_FALSE(panel->createButton()->isEnabled());
    EXPECT_FALSE(panel->testButton()->isEnabled());
    EXPECT_FALSE(panel->restoreButton()->isEnabled());
    EXPECT_TRUE(busyLabel->isVisible());
    waitWhileBusy();
    EXPECT_FALSE(state.busy());
    EXPECT_TRUE(panel->createButton()->isEnabled());
    EXPECT_FALSE(busyLabel->isVisible());
    EXPECT_EQ(pillText(), q("Backup created: 0 products, 0 sales."));
}

TEST_F(BackupPanelTest, CancelledDialogsAndAShortPassphraseWriteNothing) {
    test::signInAdmin(state, store);
    showPanel();
    typePassphrase(q("1234567"));
    int changes = 0;
    QObject::connect(&state, &AppState::changed, panel, [&] { ++changes; });
    const auto auditsBefore = count(*store.db, "SELECT COUNT(*) FROM audit_events");

    // Cancelled: no operation starts at all.
    clickAndSettle(panel->createButton());
    clickAndSettle(panel->testButton());
    clickAndSettle(panel->restoreButton());
    EXPECT_EQ(dialogs.saveCalls, 1);
    EXPECT_EQ(dialogs.openCalls, 2);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(toastTexts(*window).isEmpty());
    EXPECT_EQ(count(*store.db, "SELECT COUNT(*) FROM audit_events"), auditsBefore);

    // The save dialog comes first; the passphrase rule speaks once a path was chosen.
    const auto target = store.dir / "short.tmdbackup";
    dialogs.next = qpath(target);
    clickAndSettle(panel->createButton());
    EXPECT_EQ(dialogs.lastTitle, q("Create Tallymed backup"));
    EXPECT_EQ(dialogs.lastExtension, q("tmdbackup"));
    // The store's clock reads 09:07 on 5 March 2025, local time: a name a person can tell apart.
    EXPECT_EQ(dialogs.lastSuggestedName, q("tallymed-2025-03-05-0907.tmdbackup"));
    EXPECT_EQ(toastTexts(*window), QStringList{q("Backup passphrase must be at least 8 characters.")});
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(pillText().isEmpty());
}

// The save dialog can point at the live database or its log, by name or through a link: the
// backup is refused with a toast before anything is read or written, and the database is as it was.
TEST_F(BackupPanelTest, ChoosingTheDatabaseOrItsLogAsTheBackupIsRefused) {
    test::signInAdmin(state, store);
    showPanel();
    typePassphrase(q("long enough passphrase"));
    const auto live = store.filePath();
    std::filesystem::create_symlink(live, store.dir / "looks-like.tmdbackup");
    const auto bytesOf = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytesOf(live) + bytesOf(live.string() + "-wal");
    const auto auditsBefore = count(*store.db, "SELECT COUNT(*) FROM audit_events");
    for (const std::filesystem::path& chosen :
         {live, std::filesystem::path(live.string() + "-wal"), std::filesystem::path(live.string() + "-shm"),
          store.dir / "." / "looks-like.tmdbackup"}) {
        SCOPED_TRACE(chosen.string());
        dialogs.next = qpath(chosen);
        clickAndSettle(panel->createButton());
        EXPECT_THAT(toastTexts(*window).join(q("|")).toStdString(),
                    ::testing::HasSubstr("Refusing to write to " + chosen.string() + ": it is the database file"));
        EXPECT_EQ(bytesOf(live) + bytesOf(live.string() + "-wal"), before);
        EXPECT_TRUE(std::filesystem::is_symlink(store.dir / "looks-like.tmdbackup"));
        EXPECT_TRUE(pillText().isEmpty());
    }
    EXPECT_EQ(count(*store.db, "SELECT COUNT(*) FROM audit_events"), auditsBefore);
}

TEST_F(BackupPanelTest, AManagerBacksUpTestsAndRestoresTheShop) {
    test::signInAdmin(state, store);
    test::addProduct(store, "Paracetamol 500mg", 5.0);
    state.refreshWorkspace();
    showPanel();
    // Spaces are part of the passphrase, never trimmed.
    typePassphrase(q(" pass phrase "));
    const auto file = store.dir / "shop.tmdbackup";

    dialogs.next = qpath(file);
    clickAndSettle(panel->createButton());
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(pillText(), q("Backup created: 1 products, 0 sales."));
    EXPECT_EQ(panel->resultPill()->tone(), StatusTone::neutral);

    dialogs.next = qpath(file);
    clickAndSettle(panel->testButton());
    EXPECT_EQ(pillText(), q("Valid backup: 1 products, 0 sales."));
    ASSERT_TRUE(window->grab().save(test::outputPath(q("settings-backup-valid.png"))));

    // A backup whose database fails its foreign-key check: "failed validation", still audited.
    const auto broken = store.dir / "broken.sqlite";
    // The newest commits sit in the write-ahead log until a checkpoint folds them into the file.
    store.db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::copy_file(store.filePath(), broken);
    {
        SQLite::Database raw(broken.string(), SQLite::OPEN_READWRITE);
        raw.exec("PRAGMA foreign_keys = OFF");
        raw.exec("UPDATE audit_events SET actor_id = 'nobody'");
    }
    BackupService::Snapshot snapshot;
    {
        std::ifstream in(broken, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        snapshot.bytes.assign(bytes.begin(), bytes.end());
    }
    snapshot.manifest.pharmacyName = store.pharmacy.name;
    const auto brokenBackup = store.dir / "broken.tmdbackup";
    BackupService::writeBackup(snapshot, brokenBackup, " pass phrase ");
    const auto testAudits = "SELECT COUNT(*) FROM audit_events WHERE event_type = 'backup.test_restore'";
    const auto auditsBefore = count(*store.db, testAudits);
    dialogs.next = qpath(brokenBackup);
    clickAndSettle(panel->testButton());
    EXPECT_EQ(pillText(), q("Backup failed validation."));
    EXPECT_EQ(panel->resultPill()->tone(), StatusTone::neutral);
    EXPECT_EQ(count(*store.db, testAudits), auditsBefore + 1);

    // Restoring it is refused and changes nothing.
    test::addProduct(store, "Amoxicillin 250mg", 12.5);
    state.refreshWorkspace();
    dialogs.next = qpath(brokenBackup);
    clickAndSettle(panel->restoreButton());
    EXPECT_THAT(toastTexts(*window).join(q("|")).toStdString(),
                ::testing::HasSubstr("Backup did not pass restore validation."));
    EXPECT_TRUE(state.currentUser());
    EXPECT_EQ(state.products().size(), 2u);

    // A wrong passphrase (the same words without the spaces): an error toast, and the earlier
    // outcome no longer stands beside it, whichever button failed.
    typePassphrase(q("pass phrase"));
    dialogs.next = qpath(file);
    clickAndSettle(panel->restoreButton());
    EXPECT_THAT(toastTexts(*window).join(q("|")).toStdString(),
                ::testing::HasSubstr("The passphrase is wrong or the backup file has been changed."));
    EXPECT_EQ(pillText(), QString());
    EXPECT_TRUE(state.currentUser());
    typePassphrase(q(" pass phrase "));
    dialogs.next = qpath(file);
    clickAndSettle(panel->testButton());
    ASSERT_EQ(pillText(), q("Valid backup: 1 products, 0 sales."));
    typePassphrase(q("pass phrase"));
    dialogs.next = qpath(file);
    clickAndSettle(panel->testButton());
    EXPECT_EQ(pillText(), QString()) << "no \"Valid backup\" beside the wrong passphrase's error";

    // The good backup puts the shop back as it was when it was made, and everyone signs in again.
    typePassphrase(q(" pass phrase "));
    dialogs.next = qpath(file);
    clickAndSettle(panel->restoreButton());
    EXPECT_THAT(toastTexts(*window).join(q("|")).toStdString(),
                ::testing::HasSubstr("Backup restored. Sign in again."));
    EXPECT_FALSE(state.currentUser());
    EXPECT_EQ(state.route(), TopLevelRoute::login);
    EXPECT_EQ(count(*store.db, "SELECT COUNT(*) FROM products WHERE deleted_at IS NULL"), 1);
}

// A big pharmacy's outcome is read whole, not "Backup created: 20000 product…".
TEST_F(BackupPanelTest, ALongOutcomeIsShownInFull) {
    std::vector<ProductInput> catalog;
    for (int i = 0; i < 20000; ++i) {
        catalog.push_back(test::productInput("Product " + std::to_string(i), 1.0));
    }
    store.db->importProducts(catalog, store.pharmacy.id);
    test::signInAdmin(state, store);
    showPanel();
    typePassphrase(q("long enough"));
    dialogs.next = qpath(store.dir / "big.tmdbackup");
    clickAndSettle(panel->createButton());
    QCoreApplication::processEvents();
    ASSERT_EQ(pillText(), q("Backup created: 20000 products, 0 sales."));
    EXPECT_EQ(panel->resultPill()->displayedText(), pillText());
}

// The success toast names the copy the restore kept of the database it replaced; the open dialog
// offers that copy's folder, and choosing the copy (no passphrase typed) puts the shop back.
TEST_F(BackupPanelTest, TheKeptDatabaseUndoesARestoreWithoutAPassphrase) {
    test::signInAdmin(state, store);
    showPanel();
    typePassphrase(q("long enough passphrase"));
    const auto file = store.dir / "morning.tmdbackup";
    dialogs.next = qpath(file);
    clickAndSettle(panel->createButton());
    ASSERT_TRUE(std::filesystem::exists(file));
    test::addProduct(store, "Sold Since The Backup", 4.0);

    store.setNow(DateTime{2025, 3, 6, 8, 15, 0});
    dialogs.next = qpath(file);
    clickAndSettle(panel->restoreButton());
    EXPECT_EQ(std::filesystem::path(dialogs.lastKeptFolder.toStdU16String()),
              std::filesystem::absolute(store.filePath()).parent_path());
    const auto kept = store.dir / "tallymed-before-restore-20250306-081500.sqlite";
    ASSERT_TRUE(std::filesystem::is_regular_file(kept));
    EXPECT_THAT(toastTexts(*window).join(q("|")).toStdString(),
                ::testing::HasSubstr("Backup restored. Sign in again. The replaced database is kept as "
                                     "tallymed-before-restore-20250306-081500.sqlite."));
    EXPECT_EQ(count(*store.db, "SELECT COUNT(*) FROM products WHERE deleted_at IS NULL"), 0);

    test::signInAdmin(state, store);
    showPanel();
    ASSERT_TRUE(panel->passphraseField()->text().isEmpty());
    dialogs.next = qpath(kept);
    clickAndSettle(panel->restoreButton());
    EXPECT_FALSE(state.currentUser());
    EXPECT_EQ(count(*store.db, "SELECT COUNT(*) FROM products WHERE name = 'Sold Since The Backup'"), 1)
        << "restoring the kept file puts back what the restore replaced";
}

} // namespace
} // namespace tallymed
