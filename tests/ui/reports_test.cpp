// The reports screen and its sales history through real widgets offscreen, the real controller
// and a real store; the save dialog is the one seam.
#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/table_panel.h"
#include "ui/pos/print_service.h"
#include "ui/pos/receipt_preview.h"
#include "ui/reports/busy_spinner.h"
#include "ui/reports/report_rail_entry.h"
#include "ui/reports/reports_screen.h"
#include "ui/reports/sales_history_report.h"
#include "ui/reports/save_file_dialog.h"
#include "ui/shell/app_shell.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTableView>
#include <QTest>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::outputPath;
using test::toastTexts;

using test::SetUpStore;

// Chooses a file in a temporary folder, or cancels, as the test says.
class FakeSaveDialog : public SaveFileDialog {
public:
    // Asks choosePath for a destination and writes the bytes there with the shared writeFile only
    // when a path comes back. A cancel returns no path and writes nothing.
    std::optional<QString> save(QWidget* parent, const QString& title, const QString& suggestedName,
                                const QString& extension, const QByteArray& bytes) override {
        const auto path = choosePath(parent, title, suggestedName, extension);
        if (path) {
            writeFile(*path, bytes);
        }
        return path;
    }
    std::optional<QString> choosePath(QWidget*, const QString& title, const QString& suggestedName,
                                      const QString& extension) override {
        // Counts every request for a destination, cancelled or not, so a test can tell an export
        // that never asked (0) from one that was cancelled (1).
        ++calls;
        // What the person sees while choosing the file: the button already says an export runs.
        buttonTextWhileOpen = watchedButton ? watchedButton->text() : QString();
        lastTitle = title;
        lastName = suggestedName;
        lastExtension = extension;
        if (cancel) {
            return std::nullopt;
        }
        // The suggested name is kept inside this dialog's temporary folder, so a test can read the
        // file back under lastName.
        return QDir(QString::fromStdString(dir.path().string())).filePath(suggestedName);
    }
    // Each dialog has its own temporary folder; the cancel test checks that it stays empty.
    test::TempDir dir;
    bool cancel = false;
    int calls = 0;
    QPointer<AppButton> watchedButton;
    QString buttonTextWhileOpen;
    QString lastTitle;
    QString lastName;
    QString lastExtension;
};

// Runs the event loop until `done` holds (at most 20 s); says whether it did.
template <class Done> bool waitUntil(Done done) {
    // Processes events in slices of at most 5 ms until done holds or 20 s pass. done is checked
    // once more after the loop, so a condition that became true right at the deadline still
    // counts.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

class ReportsTest : public ::testing::Test {
protected:
    // 5000 units cover every sale these tests make. For example, sell(120) takes 1, 2, 3 units in
    // turn, so 40 × (1 + 2 + 3) = 240 units.
    void SetUp() override {
        state.initialize();
        productId = test::addProduct(store, "Paracetamol", 2.5);
        test::receive(store, productId, 5000, "", 2.5);
    }

    // The store ticks before each sign-in, as it does before each sale.
    void signIn(const std::string& username, const std::string& password) {
        store.tick();
        test::signIn(state, username, password);
    }

    // Quantities cycle 1, 2, 3 by i % 3, and every sale is paid 10.0 in cash whatever its total.
    // The name is only the cart line's name; every sale is of the fixture's product.
    void sell(int count, const std::string& name = "Paracetamol") {
        for (int i = 0; i < count; ++i) {
            store.tick();
            store.db->completeSale(store.admin, "T1", {test::cartLine(productId, name, 1 + i % 3, 2.5)},
                                   test::cashPayment(10.0), store.pharmacy, store.pharmacy.id);
        }
    }

    // Signs in as the administrator only when nobody is signed in; otherwise it refreshes the
    // current session's workspace and keeps that user.
    ReportsScreen& open(int width = 1280, int height = 720) {
        if (!state.currentUser()) {
            signIn("admin", SetUpStore::adminPassword);
        } else {
            state.refreshWorkspace();
        }
        // Replaces any earlier screen and destroys it, so a reference from history() taken before
        // this call must not be used after it.
        screen = std::make_unique<ReportsScreen>(state, nullptr, &dialog);
        screen->resize(width, height);
        screen->show();
        QTest::qWait(20); // the first page is asked for after the first frame
        return *screen;
    }

    // Returns the shown body as the sales history; it is null, and the EXPECT fails, when another
    // report is selected.
    SalesHistoryReport& history() {
        auto* report = qobject_cast<SalesHistoryReport*>(screen->reportBody());
        EXPECT_NE(report, nullptr);
        return *report;
    }

    // Events are processed before the scroll so the bar's maximum counts every loaded row, and
    // after it so a page asked for near the end is already in when the test checks.
    void scrollToEnd(SalesHistoryReport& report) {
        QScrollBar* bar = report.listView()->verticalScrollBar();
        QCoreApplication::processEvents();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }

    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    FakeSaveDialog dialog;
    std::string productId;
    std::unique_ptr<ReportsScreen> screen;
};

TEST_F(ReportsTest, HistoryLoadsPagesOfFiftyNearTheEndUntilAShortPage) {
    sell(120);
    open();
    SalesHistoryReport& report = history();
    // Fatal mode stops the test on the first breach of the model's contract while later pages
    // insert rows.
    QAbstractItemModelTester tester(report.listView()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The first page alone is 50 sales.
    EXPECT_EQ(report.sales().size(), 50u);
    EXPECT_EQ(report.pageRequestCount(), 1);
    EXPECT_TRUE(report.showsSpinnerRow());
    EXPECT_EQ(report.listView()->model()->rowCount(), 51); // the spinner row
    EXPECT_TRUE(report.listBox()->isVisibleTo(&report));
    EXPECT_GE(report.listBox()->height(), SalesHistoryReport::listMinHeight);

    // A scroll that stays far from the end asks for nothing.
    report.listView()->verticalScrollBar()->setValue(100);
    EXPECT_EQ(report.pageRequestCount(), 1);

    // 120 sales load as 50, then 100, then 120. The third page brings back 20, fewer than 50, so
    // the spinner row goes and no further page is asked for.
    scrollToEnd(report);
    EXPECT_EQ(report.sales().size(), 100u);
    scrollToEnd(report);
    EXPECT_EQ(report.sales().size(), 120u);
    EXPECT_EQ(report.pageRequestCount(), 3);
    EXPECT_FALSE(report.showsSpinnerRow());
    EXPECT_EQ(report.listView()->model()->rowCount(), 120);
    scrollToEnd(report);
    // A scroll to the end after the short page asks for nothing.
    EXPECT_EQ(report.pageRequestCount(), 3);

    // Newest first, without repeats across pages.
    const std::vector<SaleSummary> all = state.listSales();
    ASSERT_EQ(all.size(), 120u);
    // Row by row against the controller's own list, so order and uniqueness are both checked.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(report.sales()[i].id, all[i].id) << i;
    }
}

// A full first page of 50 cannot tell whether more exist, so the spinner shows and a second page
// is asked for. That page brings back 0, which ends the history. Later scrolls, even after going
// back to the top, leave the count at 2.
TEST_F(ReportsTest, ExactlyFiftySalesAskForOneEmptyPageOnce) {
    sell(50);
    open();
    SalesHistoryReport& report = history();
    EXPECT_EQ(report.sales().size(), 50u);
    EXPECT_TRUE(report.showsSpinnerRow());
    scrollToEnd(report);
    EXPECT_EQ(report.pageRequestCount(), 2);
    EXPECT_EQ(report.sales().size(), 50u);
    EXPECT_FALSE(report.showsSpinnerRow());
    scrollToEnd(report);
    report.listView()->verticalScrollBar()->setValue(0);
    scrollToEnd(report);
    EXPECT_EQ(report.pageRequestCount(), 2);
}

TEST_F(ReportsTest, FreshWorkspaceShowsTheEmptyHistoryAndTheScreenWideEmptyState) {
    // No products at all: a store of its own without the fixture's product.
    SetUpStore empty;
    // A state over the empty store of its own, so the shared fixture's product and stock play no
    // part.
    AppState fresh{*empty.db, empty.clock, CloudConfig{}};
    fresh.initialize();
    test::signIn(fresh, "admin", SetUpStore::adminPassword);
    ReportsScreen reports(fresh, nullptr, &dialog);
    reports.resize(1280, 720);
    reports.show();
    QTest::qWait(20);
    // The screen opens on the sales history, whose rail entry is index 0.
    EXPECT_EQ(reports.selectedReport(), ReportsScreen::salesHistory);
    EXPECT_TRUE(reports.railEntry(0)->isSelected());
    auto* report = qobject_cast<SalesHistoryReport*>(reports.reportBody());
    ASSERT_NE(report, nullptr);
    // An empty workspace still asks for its first page exactly once.
    EXPECT_EQ(report->pageRequestCount(), 1);
    EXPECT_TRUE(report->emptyState()->isVisibleTo(report));
    EXPECT_EQ(report->emptyState()->titleLabel()->text(), QStringLiteral("No completed sales yet."));
    // With no sales, neither the list nor the first-page spinner shows, only the empty state.
    EXPECT_FALSE(report->listBox()->isVisibleTo(report));
    EXPECT_FALSE(report->firstPageSpinner()->isVisibleTo(report));
    // The whole screen also shows its own empty state above the report.
    EXPECT_TRUE(reports.screenEmptyState()->isVisibleTo(&reports));
    EXPECT_EQ(reports.screenEmptyState()->titleLabel()->text(), QStringLiteral("Reports will appear after your first sale."));
    ASSERT_TRUE(reports.grab().save(outputPath(QStringLiteral("reports-empty.png"))));
}

TEST_F(ReportsTest, StockAndTodayReportsFollowTheWorkspace) {
    // Inactive and with a SKU, so the stock report shows a retired product and a filled SKU
    // column.
    ProductInput retired = test::productInput("Zinc (retired)", 1.0);
    retired.isActive = false;
    retired.sku = "ZN-1";
    test::addProduct(store, retired);
    // The fourth argument is the level; receiving 5 leaves this product exactly at it.
    const std::string atLevel = test::addProduct(store, "At level", 1.0, 5);
    test::receive(store, atLevel, 5);
    const std::string below = test::addProduct(store, "Below level", 1.0, 5);
    // 4 units, one below the level, received with a date 12 days ahead, inside the 90-day window.
    test::receive(store, below, 4, test::dayFromToday(store, 12));
    // One sale of 1 unit at 2.5, hence one row totalling 2.50.
    sell(1);

    ReportsScreen& reports = open();
    EXPECT_FALSE(reports.screenEmptyState()->isVisibleTo(&reports));

    reports.selectReport(ReportsScreen::todaySales);
    EXPECT_EQ(reports.summaryText(), QStringLiteral("1 sales today"));
    auto* today = qobject_cast<TablePanel*>(reports.reportBody());
    ASSERT_NE(today, nullptr);
    QAbstractItemModelTester tester(today->tableView()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(today->tableView()->model()->rowCount(), 1);
    // Column 4 is the sale's total.
    EXPECT_EQ(today->tableView()->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Total"));
    EXPECT_EQ(today->tableView()->model()->index(0, 4).data().toString(), QStringLiteral("GHS 2.50"));

    QTest::mouseClick(reports.railEntry(ReportsScreen::currentStock), Qt::LeftButton);
    EXPECT_EQ(reports.selectedReport(), ReportsScreen::currentStock);
    // Four products: the fixture's, the retired one and the two level products. They are listed by
    // name, with "-" where a product has no SKU.
    EXPECT_EQ(reports.summaryText(), QStringLiteral("4 catalog rows"));
    auto* stock = qobject_cast<TablePanel*>(reports.reportBody());
    ASSERT_NE(stock, nullptr);
    const QAbstractItemModel* rows = stock->tableView()->model();
    QStringList names;
    for (int r = 0; r < rows->rowCount(); ++r) {
        names << rows->index(r, 0).data().toString() + QStringLiteral("|") + rows->index(r, 1).data().toString();
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("At level|-"), QStringLiteral("Below level|-"),
                                  QStringLiteral("Paracetamol|-"), QStringLiteral("Zinc (retired)|ZN-1")}));

    reports.selectReport(ReportsScreen::lowStock);
    EXPECT_EQ(reports.summaryText(), QStringLiteral("1 products need attention"));
    auto* low = qobject_cast<TablePanel*>(reports.reportBody());
    ASSERT_NE(low, nullptr);
    // Only the product below its level is listed.
    ASSERT_EQ(low->tableView()->model()->rowCount(), 1); // on hand equal to the level is not low
    EXPECT_EQ(low->tableView()->model()->index(0, 0).data().toString(), QStringLiteral("Below level"));
    EXPECT_EQ(low->tableView()->model()->index(0, 3).data().toString(), QStringLiteral("Low stock"));

    reports.selectReport(ReportsScreen::expiringSoon);
    // Only the batch received with a date counts; the batches received without one are not listed.
    EXPECT_EQ(reports.summaryText(), QStringLiteral("1 batches in 90 days"));
    auto* expiring = qobject_cast<TablePanel*>(reports.reportBody());
    ASSERT_NE(expiring, nullptr);
    EXPECT_EQ(expiring->tableView()->model()->index(0, 1).data().toString(), QStringLiteral("-"));
    EXPECT_EQ(expiring->tableView()->model()->index(0, 2).data().toString(), QStringLiteral("17/03/2025"));

    // Coming back to the history starts it anew from the first page.
    reports.selectReport(ReportsScreen::salesHistory);
    // The first page is asked from the event loop; a slow build (the sanitizers) needs more than a tick.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return history().pageRequestCount() > 0 && !history().sales().empty(); }, 5000));
    // The history starts over with one request and the one sale.
    EXPECT_EQ(history().pageRequestCount(), 1);
    EXPECT_EQ(history().sales().size(), 1u);
}

TEST_F(ReportsTest, RailStandsAboveThePanelBelow960) {
    ReportsScreen& reports = open(1280, 720);
    // At 1280 wide the rail stands beside the panel at the rail's fixed width, its top level with
    // the panel's.
    EXPECT_TRUE(reports.railBesidePanel());
    EXPECT_EQ(reports.rail()->width(), ReportsScreen::railWidth);
    EXPECT_EQ(reports.rail()->y(), reports.panel()->y());
    // At 900, below the 960 breakpoint, the rail moves above the panel.
    reports.resize(900, 720);
    QCoreApplication::processEvents();
    EXPECT_FALSE(reports.railBesidePanel());
    // The panel starts below the rail's last pixel row.
    EXPECT_GT(reports.panel()->y(), reports.rail()->y() + reports.rail()->height() - 1);
    // Entries keep their fixed height in the stacked layout.
    EXPECT_EQ(reports.railEntry(0)->height(), ReportRailEntry::entryHeight);
}

// The section opens on "pos.viewSales" or "reports.view"; each report inside shows only to keys
// that grant its data, so a cashier looking up a receipt does not see the stock.
TEST_F(ReportsTest, EachReportShowsOnlyToTheKeysOfItsData) {
    using R = ReportsScreen;
    // who names the case in failure messages, keys are the permissions granted, and shown lists
    // the report indices whose rail entries must be visible, in index order.
    struct Case {
        const char* who;
        PermissionSet keys;
        std::vector<int> shown;
    } cases[] = {
        {"cashier", UserRolePreset::permissionsFor("cashier"), {R::salesHistory, R::todaySales}},
        {"sales and inventory",
         {AppPermission::posViewSales, AppPermission::inventoryView},
         {R::salesHistory, R::todaySales, R::currentStock, R::lowStock, R::expiringSoon}},
        {"reports",
         {AppPermission::reportsView},
         {R::salesHistory, R::todaySales, R::currentStock, R::lowStock, R::expiringSoon}},
    };
    int n = 0;
    for (const Case& c : cases) {
        store.tick();
        // Each case signs in a new user, user1 to user3, with the store ticked first.
        test::signInWithPermissions(state, store, "user" + std::to_string(++n), "viewer", c.keys);
        ReportsScreen& reports = open();
        std::vector<int> shown;
        // Loops over every report index from the sales history to expiring soon, relying on these
        // indices being consecutive.
        for (int i = R::salesHistory; i <= R::expiringSoon; ++i) {
            if (reports.railEntry(i)->isVisibleTo(&reports)) {
                shown.push_back(i);
            }
            // What the screen reports as allowed must match what the rail shows, for every index.
            EXPECT_EQ(reports.reportAllowed(i), reports.railEntry(i)->isVisibleTo(&reports)) << c.who << i;
        }
        EXPECT_EQ(shown, c.shown) << c.who;
        EXPECT_EQ(reports.selectedReport(), R::salesHistory) << c.who;
        // Asking for a report the keys do not grant leaves the shown one.
        reports.selectReport(R::currentStock);
        // The count is 0 or 1 and is read as a boolean: the current stock report is selected only
        // when it is granted; otherwise the history stays selected.
        EXPECT_EQ(reports.selectedReport(), std::count(c.shown.begin(), c.shown.end(), int(R::currentStock))
                                                ? int(R::currentStock)
                                                : int(R::salesHistory))
            << c.who;
    }
}

// At the default window in the shell the report fills the room: the entries stand beside it or
// in one row above it, and the sales list is the one thing that scrolls.
TEST_F(ReportsTest, AtTheDefaultWindowTheSalesListFillsTheRoomAndOnlyItScrolls) {
    sell(120);
    signIn("admin", SetUpStore::adminPassword);
    AppShell shell(state);
    shell.resize(1280, 720);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    // The reports section is opened through the shell, as a user would open it.
    shell.selectSection(AppSection::reports);
    auto* reports = qobject_cast<ReportsScreen*>(shell.sectionScreen());
    ASSERT_NE(reports, nullptr);
    const auto shownHistory = [&] { return qobject_cast<SalesHistoryReport*>(reports->reportBody()); };
    ASSERT_NE(shownHistory(), nullptr);
    // The first page comes from the event loop, so the test waits up to 5 s for sales to appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownHistory()->sales().empty(); }, 5000));
    QTest::qWait(50);
    // A maximum of 0 on the scaffold's scroll area means the page fits the window.
    QScrollArea* page = reports->findChild<SectionScaffold*>()->scrollArea();
    EXPECT_EQ(page->verticalScrollBar()->maximum(), 0) << "the page itself does not scroll";
    QListView* list = shownHistory()->listView();
    const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
    ASSERT_GT(rowHeight, 0);
    // At least five rows fit: the viewport's height divided by one row's height.
    EXPECT_GE(list->viewport()->height() / rowHeight, 5)
        << "rows in view: " << list->viewport()->height() << "/" << rowHeight;
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0) << "the list scrolls its 120 sales";
    // Only when the rail is stacked do entries 0 and 4 share a y, which puts all of them in one
    // row.
    if (!reports->railBesidePanel()) {
        EXPECT_EQ(reports->railEntry(0)->y(), reports->railEntry(4)->y()) << "one row of entries";
    }
    ASSERT_TRUE(shell.grab().save(outputPath(QStringLiteral("reports-shell-1280x720.png"))));
}

TEST_F(ReportsTest, ExportNeedsTheExportPermission) {
    sell(2);
    store.addUser("viewer1", "viewer");
    signIn("viewer1", "password1");
    open();
    SalesHistoryReport& report = history();
    EXPECT_EQ(report.sales().size(), 2u); // viewing is allowed
    // The button is disabled, and a click on a disabled widget does nothing, so the dialog is
    // never asked.
    EXPECT_FALSE(report.exportButton()->isEnabled());
    QTest::mouseClick(report.exportButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.calls, 0);
}

TEST_F(ReportsTest, ExportWritesEveryCompletedSaleBehindTheWindow) {
    sell(60); // more than one page: the export is not limited to what is loaded
    // The suggested file name is built from the store's clock, so the clock is set before the
    // screen opens.
    store.setNow(DateTime{2024, 1, 5, 18, 0, 0});
    open();
    SalesHistoryReport& report = history();
    ASSERT_TRUE(report.exportButton()->isEnabled());
    EXPECT_EQ(report.exportButton()->text(), QStringLiteral("Export CSV"));

    // A cancelled choice asks the dialog once, shows no progress, and leaves the button enabled.
    dialog.cancel = true;
    QTest::mouseClick(report.exportButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_FALSE(report.exportProgressRow()->isVisibleTo(&report));
    EXPECT_TRUE(report.exportButton()->isEnabled());

    dialog.cancel = false;
    // The dialog records the button's text while it is "open", which shows the button changes
    // before the destination is chosen.
    dialog.watchedButton = report.exportButton();
    QTest::mouseClick(report.exportButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.buttonTextWhileOpen, QStringLiteral("Exporting..."));
    EXPECT_EQ(dialog.lastTitle, QStringLiteral("Export sales"));
    EXPECT_EQ(dialog.lastName, QStringLiteral("tallymed-sales-20240105.csv"));
    EXPECT_EQ(dialog.lastExtension, QStringLiteral("csv"));
    // The click returns at once; the progress and its Cancel show until the worker is done.
    EXPECT_TRUE(report.exportProgressRow()->isVisibleTo(&report));
    EXPECT_FALSE(report.exportButton()->isEnabled());
    // Waits for the success toast, up to 20 s.
    ASSERT_TRUE(waitUntil([&] { return toastTexts(report).contains(QStringLiteral("Sales exported.")); }));
    EXPECT_FALSE(report.exportProgressRow()->isVisibleTo(&report));
    // The bar ends at 60 of 60, one step per sale.
    EXPECT_EQ(report.exportProgressBar()->value(), 60);
    EXPECT_EQ(report.exportProgressBar()->maximum(), 60);
    QFile file(QDir(QString::fromStdString(dialog.dir.path().string())).filePath(dialog.lastName));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("Receipt,Date,Payment method,Reference,Items,Total\n"));
    EXPECT_FALSE(bytes.endsWith("\n"));
    // A header plus 60 rows, joined by newlines with none at the end: 61 lines and 60 newlines.
    EXPECT_EQ(bytes.count('\n'), 60);
    EXPECT_TRUE(report.exportButton()->isEnabled());
}

TEST_F(ReportsTest, CancelledExportLeavesNoFileUnderTheChosenName) {
    sell(60);
    open();
    SalesHistoryReport& report = history();
    // The export's worker waits behind a task holding the pool's only thread until Cancel is in,
    // so the cancel lands while the export runs, however fast the machine.
    struct PoolOfOne {
        // Keeps the pool's thread count so it can be put back for later tests.
        QThreadPool* pool = QThreadPool::globalInstance();
        int threads = pool->maxThreadCount();
        QSemaphore gate;
        PoolOfOne() {
            pool->setMaxThreadCount(1);
            // The pool's single thread is held by a task that waits on the gate, so the export's
            // worker can only queue behind it.
            pool->start([this] { gate.acquire(); });
        }
        // The destructor releases the gate as well, so the holding task ends even when an
        // assertion returns early, and the pool gets its old thread count back.
        ~PoolOfOne() {
            gate.release();
            pool->waitForDone();
            pool->setMaxThreadCount(threads);
        }
    } held;
    // The export starts, and its worker is queued behind the held thread.
    QTest::mouseClick(report.exportButton(), Qt::LeftButton);
    ASSERT_TRUE(report.cancelExportButton()->isVisible());
    // Cancel goes in before the worker can have run.
    QTest::mouseClick(report.cancelExportButton(), Qt::LeftButton);
    // Frees the thread, so the worker runs with the cancel already in place.
    held.gate.release();
    // Waits until the controller reports that no export is running.
    ASSERT_TRUE(waitUntil([&] { return !state.exportingSales(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(report.exportProgressRow()->isVisibleTo(&report));
    EXPECT_TRUE(report.exportButton()->isEnabled());
    EXPECT_FALSE(toastTexts(report).contains(QStringLiteral("Sales exported.")));
    EXPECT_TRUE(QDir(QString::fromStdString(dialog.dir.path().string())).isEmpty())
        << "neither the file nor a part of it";
}

// The screens' own writers (the CSV save and the receipt's print-to-file) never write over the
// open database or its logs, by any spelling: a clear message, and the database's bytes and the
// link as they were.
TEST(ScreenOutputTest, SaveAndPrintToFileRefuseTheDatabaseByAnySpelling) {
    SetUpStore store;
    const std::filesystem::path live = store.filePath();
    // A link with a CSV-like name in the store's folder that points at the live database.
    const std::filesystem::path link = store.dir / "sales.csv";
    std::filesystem::create_symlink(live, link);
    const auto bytesOf = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The database and its write-ahead log before any attempt, used to prove that no attempt
    // touched them.
    const std::string before = bytesOf(live) + bytesOf(live.string() + "-wal");
    const struct {
        const char* writer;
        std::function<void(const QString&)> write;
    } writers[] = {
        {"csv save", [](const QString& path) { SaveFileDialog::writeFile(path, QByteArrayLiteral("Receipt\n")); }},
        {"print to file", [](const QString& path) { writePdfFile(QByteArrayLiteral("%PDF-1.4\n%%EOF\n"), path); }},
    };
    // The database, its -wal and -shm files, a path through ".", and the link, each a different
    // spelling of the database or its logs.
    const std::filesystem::path spellings[] = {live, live.string() + "-wal", live.string() + "-shm",
                                               store.dir / "." / live.filename(), link};
    // Every writer is tried against every spelling. Each attempt must throw with a message that
    // names the path as given, and an attempt that returns instead is recorded as a failure.
    for (const auto& w : writers) {
        for (const auto& target : spellings) {
            SCOPED_TRACE(std::string(w.writer) + ": " + target.string());
            try {
                w.write(QString::fromStdString(target.string()));
                ADD_FAILURE() << "written";
            } catch (const std::exception& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("Refusing to write to " + target.string() +
                                                           ": it is the database file"));
            }
            // After each attempt, the bytes are unchanged and the link is still a link rather than
            // a file written in its place.
            EXPECT_EQ(bytesOf(live) + bytesOf(live.string() + "-wal"), before);
            EXPECT_TRUE(std::filesystem::is_symlink(link));
        }
    }
}

TEST_F(ReportsTest, ExportFailureShowsTheErrorToast) {
    sell(1);
    signIn("admin", SetUpStore::adminPassword);
    // save is never reached here; choosePath returns a path in a folder this test expects not to
    // exist, so the export's write fails.
    struct FailingDialog : SaveFileDialog {
        std::optional<QString> save(QWidget*, const QString&, const QString&, const QString&,
                                    const QByteArray&) override {
            return std::nullopt;
        }
        std::optional<QString> choosePath(QWidget*, const QString&, const QString&, const QString&) override {
            return QStringLiteral("/nonexistent-folder/x.csv");
        }
    } failing;
    // A history report built on its own, outside the Reports screen, with the failing dialog.
    SalesHistoryReport own(state, failing);
    own.show();
    QTest::qWait(20);
    QTest::mouseClick(own.exportButton(), Qt::LeftButton);
    // Waits for any toast, then checks that it is the only one.
    ASSERT_TRUE(waitUntil([&] { return !toastTexts(own).isEmpty(); }));
    const QStringList toasts = toastTexts(own);
    ASSERT_EQ(toasts.size(), 1);
    // The message names the file by its base name.
    EXPECT_TRUE(toasts.front().startsWith(QStringLiteral("Could not save x.csv"))) << toasts.front().toStdString();
    // The button is enabled again after the failure.
    EXPECT_TRUE(own.exportButton()->isEnabled());
}

TEST_F(ReportsTest, TappingASaleOpensItsReceiptInADrawer) {
    // A name long enough to wrap on the receipt paper.
    sell(3, "Paracetamol 500mg film-coated tablets, blister of 24");
    open();
    SalesHistoryReport& report = history();
    QListView* list = report.listView();
    // The second row, index 1, rather than the first, so the drawer is shown to follow the row
    // that was tapped.
    const QRect second = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    AppDrawer* drawer = AppDrawer::openOn(&report);
    ASSERT_NE(drawer, nullptr);
    // The report remembers which sale's receipt is open.
    EXPECT_EQ(report.openingSaleId(), report.sales()[1].id);
    auto* preview = drawer->findChild<ReceiptPreview*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->receipt().sale.receiptNumber, report.sales()[1].receiptNumber);
    EXPECT_EQ(preview->actionButton()->text(), QStringLiteral("Close"));
    // The administrator's reprint is enabled.
    EXPECT_TRUE(preview->printButton()->isEnabled()); // the administrator may reprint
    // Waits out the animation so the shot shows the drawer fully open.
    QTest::qWait(AppDrawer::animationMs + 50);
    EXPECT_TRUE(drawer->grab().save(outputPath(QStringLiteral("sales-history-receipt.png"))));
    // The whole receipt, as the register shows it: every dashed rule in full in the receipt's own
    // monospaced type, every product name on all of its lines.
    const QList<QLabel*> rules = preview->findChildren<QLabel*>(QStringLiteral("receiptRule"));
    // The receipt draws four dashed rules.
    ASSERT_EQ(rules.size(), 4);
    for (const QLabel* rule : rules) {
        EXPECT_EQ(rule->text(), ReceiptPreview::ruleText);
        EXPECT_EQ(rule->font().pixelSize(), 12);
        // Each rule's text fits inside its label, so no rule is cut short.
        EXPECT_LE(rule->fontMetrics().horizontalAdvance(rule->text()), rule->contentsRect().width());
        EXPECT_GT(rule->height(), 0);
    }
    const QList<QLabel*> names = preview->findChildren<QLabel*>(QStringLiteral("receiptLineNameLabel"));
    ASSERT_FALSE(names.isEmpty());
    for (const QLabel* name : names) {
        EXPECT_EQ(name->font().pixelSize(), 12);
        // Each name label is at least as tall as its wrapped text needs at its width, so no line
        // of a long name is hidden.
        EXPECT_GE(name->height(), name->heightForWidth(name->width())) << name->text().toStdString();
    }
    // Close clears the open sale and takes the drawer away.
    QTest::mouseClick(preview->actionButton(), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_FALSE(report.openingSaleId().has_value());
    EXPECT_EQ(AppDrawer::openOn(&report), nullptr);
}

TEST_F(ReportsTest, RowsAtBothWidthsAndScreenshots) {
    sell(30);
    ReportsScreen& reports = open(1280, 720);
    SalesHistoryReport& report = history();
    // At 1280 wide the rows use the wide layout.
    EXPECT_TRUE(report.wideRows());
    // The wide row height, kept for comparison with the narrow layout.
    const int wideHeight = report.listView()->visualRect(report.listView()->model()->index(0, 0)).height();
    reports.resize(1280, 1100);
    QTest::qWait(100);
    ASSERT_TRUE(reports.grab().save(outputPath(QStringLiteral("reports-sales-history.png"))));
    reports.resize(1280, 720);
    QTest::qWait(50);
    ASSERT_TRUE(reports.grab().save(outputPath(QStringLiteral("reports-1280x720.png"))));

    reports.resize(700, 1100);
    QTest::qWait(100);
    EXPECT_FALSE(report.wideRows());
    // At 700 wide the narrow rows are taller than the wide ones.
    EXPECT_GT(report.listView()->visualRect(report.listView()->model()->index(0, 0)).height(), wideHeight);
    ASSERT_TRUE(reports.grab().save(outputPath(QStringLiteral("reports-sales-history-narrow.png"))));

    reports.resize(1280, 900);
    // Switches to current stock for its own shot at 1280×900.
    reports.selectReport(ReportsScreen::currentStock);
    QTest::qWait(50);
    ASSERT_TRUE(reports.grab().save(outputPath(QStringLiteral("reports-current-stock.png"))));
}

} // namespace
} // namespace tallymed
