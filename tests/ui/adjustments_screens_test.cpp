// Expired stock, counts, adjustments and the stock reports through the real window offscreen, the
// real controller and a real store: what a manager does at 1280 x 720.
#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/db/adjustments_store.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/adjustments/adjust_stock_drawer.h"
#include "ui/adjustments/expired_stock_panel.h"
#include "ui/adjustments/stock_count_panel.h"
#include "ui/adjustments/stock_reports_panel.h"
#include "ui/app/tallymed_app.h"
#include "ui/auth/login_screen.h"
#include "ui/dashboard/dashboard_screen.h"
#include "ui/inventory/inventory_screen.h"
#include "ui/kit/app_button.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kpi_card.h"
#include "ui/kit/table_panel.h"
#include "ui/reports/save_file_dialog.h"
#include "ui/shell/app_shell.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tallymed {
namespace {

// Turns a UTF-8 literal into a QString.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Polls condition, pumping the event loop between checks, and returns true as soon as it holds or
// false once timeoutMs has passed; a condition that is already true returns at once without
// processing any events.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // qWait also processes events, so signals queued by the last step are delivered while
        // waiting.
        QTest::qWait(5);
    }
    return true;
}

// Where the screenshots of this area go: /work/shots/29 when it exists (a person looks there),
// else the tests' output folder.
QString shotPath(const QString& name) {
    const QDir shots(q("/work/shots/29"));
    return shots.exists() ? shots.filePath(name) : test::outputPath(name);
}

// A pharmacy with a manager and, as of today by the real clock (the window writes sign-in audit
// events as fast as a test clicks), two expired batches and two good ones.
class AdjustmentsWindowTest : public ::testing::Test {
protected:
    // The store's clock is set to the real now so that batch dates written here line up with what
    // the window, on the system clock, treats as today.
    void SetUp() override {
        store.clock.set(SystemClock::instance().now());
        manager = store.addUser("manager", "manager");
        amoxicillin = test::addProduct(store, "Amoxicillin 500mg Capsules");
        ProductInput syrupInput = test::productInput("Cough Syrup 100ml");
        syrupInput.category = "Syrups";
        syrup = test::addProduct(store, syrupInput);
        // Expired stock is 12 amoxicillin at 1.50 (18.00) and 4 syrup at 6.00 (24.00): 16 units
        // and 42.00 at cost, the figures the expired panel is expected to show.
        expiredAmox = receive(amoxicillin, 12, -20, 1.5, "AMX-OLD");
        expiredSyrup = receive(syrup, 4, -2, 6.0, "CS-OLD");
        goodAmox = receive(amoxicillin, 40, 200, 1.5, "AMX-NEW");
        goodSyrup = receive(syrup, 9, 300, 6.0, "CS-NEW");
        // From here on the store writes with the real clock, as the window does.
        store.db->setClock(SystemClock::instance());
    }

    // Receives units of a product into a new batch, sold at twice the cost and expiring
    // expiresInDays from today's local date (negative for the past), and returns what
    // test::receive gives back, which the tests use as the batch id.
    std::string receive(const std::string& productId, std::int64_t units, int expiresInDays, double cost,
                        const std::string& batchNumber) {
        StockReceiptInput input;
        input.productId = productId;
        input.quantity = units;
        input.costPrice = cost;
        input.sellingPrice = cost * 2;
        input.batchNumber = batchNumber;
        input.expiryDate = addDays(toLocal(store.clock.now()).dateOnly(), expiresInDays);
        // Received 30 days ago, before even the oldest expiry of 20 days ago.
        input.receivedAt = addDays(toLocal(store.clock.now()), -30);
        return test::receive(store, input);
    }

    // The real window, signed in (as the manager unless named), on the inventory section.
    InventoryScreen* openInventory(const char* username = "manager") {
        // Builds a fresh window on each call, replacing any earlier one held in app.
        app = std::make_unique<TallymedApp>(state, QStringList{q("a"), q("b")});
        app->resize(1280, 720);
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        // Signing in only works once the login screen is current, so the test waits for that route
        // first.
        EXPECT_TRUE(waitFor([this] { return app->currentRoute() == TopLevelRoute::login; }));
        auto* login = qobject_cast<LoginScreen*>(app->currentScreen());
        // Returns null after the failed expectation, so the caller's ASSERT_NE stops the test.
        if (login == nullptr) {
            return nullptr;
        }
        login->identifierField()->setText(q(username));
        login->passwordField()->setText(q("password1"));
        QTest::mouseClick(login->signInButton(), Qt::LeftButton);
        EXPECT_TRUE(waitFor([this] { return app->currentRoute() == TopLevelRoute::shell; }));
        auto* shell = qobject_cast<AppShell*>(app->currentScreen());
        if (shell == nullptr) {
            return nullptr;
        }
        // The shell lets a screen go when another is chosen: read the card while it is there.
        if (auto* dashboard = app->findChild<DashboardScreen*>()) {
            expiredCardAtSignIn = dashboard->expiredCard()->value();
        }
        // The section switch settles during the short wait before the inventory screen is looked
        // up among the window's children.
        shell->selectSection(AppSection::inventory);
        QTest::qWait(20);
        return app->findChild<InventoryScreen*>();
    }

    // The write-off confirmation box, found by object name; null while none exists.
    QMessageBox* question() const { return app->findChild<QMessageBox*>(q("writeOffQuestionDialog")); }

    test::SetUpStore store;
    // Built from the store's database, so store must be declared before state; app, declared after
    // both, is destroyed first.
    AppState state{*store.db};
    std::unique_ptr<TallymedApp> app;
    QString expiredCardAtSignIn;
    AppUser manager;
    std::string amoxicillin, syrup, expiredAmox, expiredSyrup, goodAmox, goodSyrup;
};

TEST_F(AdjustmentsWindowTest, AManagerWritesOffExpiredStockFromTheDashboardCardToTheEmptyList) {
    InventoryScreen* inventory = openInventory();
    ASSERT_NE(inventory, nullptr);
    // At sign-in the dashboard card counts the two expired batches.
    EXPECT_EQ(expiredCardAtSignIn, q("2"));

    ExpiredStockPanel* panel = inventory->expiredPanel();
    inventory->tabs()->setCurrentWidget(panel);
    // Fatal mode aborts the test on any breach of the model contract while the tester lives,
    // including during the row removals below.
    QAbstractItemModelTester tester(panel->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(panel->model()->rowCount(), 2);
    // Soonest expired first: the amoxicillin 20 days ago, then the syrup.
    EXPECT_EQ(panel->model()->data(panel->model()->index(0, ExpiredBatchesModel::batch)).toString(), q("AMX-OLD"));
    // 12 units at 1.50.
    EXPECT_EQ(panel->model()->data(panel->model()->index(0, ExpiredBatchesModel::value)).toString(), q("GHS 18.00"));
    EXPECT_EQ(panel->summaryLabel()->text(), q("2 batches past expiry, 16 units, GHS 42.00 at cost"));

    // One batch: select it, write off, cancel at the question, then confirm.
    panel->table()->tableView()->selectRow(1);
    // Row 1 is the syrup, since the amoxicillin expired sooner.
    QTest::mouseClick(panel->writeOffButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return question() != nullptr && question()->isVisible(); }));
    QTest::mouseClick(question()->findChild<QPushButton*>(q("cancelWriteOffButton")), Qt::LeftButton);
    // Cancelling leaves all 4 units.
    EXPECT_EQ(test::batchRemaining(*store.db, expiredSyrup), 4);
    // The box must be gone before the next click, so question() finds the new box rather than the
    // closing one.
    ASSERT_TRUE(waitFor([this] { return question() == nullptr || !question()->isVisible(); }));
    QTest::mouseClick(panel->writeOffButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return question() != nullptr && question()->isVisible(); }));
    EXPECT_TRUE(question()->text().contains(q("4 units of Cough Syrup 100ml")));
    QTest::mouseClick(question()->findChild<QPushButton*>(q("confirmWriteOffButton")), Qt::LeftButton);
    EXPECT_EQ(test::batchRemaining(*store.db, expiredSyrup), 0);
    // The written-off batch leaves the list at once.
    ASSERT_EQ(panel->model()->rowCount(), 1);
    EXPECT_EQ(test::toastTexts(*panel).last(), q("1 batch written off."));

    // Every batch shown.
    ASSERT_TRUE(waitFor([this] { return question() == nullptr || !question()->isVisible(); }));
    // Writes off every batch still listed, here only the expired amoxicillin; good stock is not
    // listed and keeps its 40 units.
    QTest::mouseClick(panel->writeOffAllButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return question() != nullptr && question()->isVisible(); }));
    QTest::qWait(50);
    app->grab().save(shotPath(q("write_off_question.png")));
    QTest::mouseClick(question()->findChild<QPushButton*>(q("confirmWriteOffButton")), Qt::LeftButton);
    EXPECT_EQ(test::batchRemaining(*store.db, expiredAmox), 0);
    EXPECT_EQ(test::batchRemaining(*store.db, goodAmox), 40);
    EXPECT_EQ(panel->model()->rowCount(), 0);
    // With no rows left, the panel shows its empty state instead.
    EXPECT_TRUE(panel->emptyState()->isVisible());
    QTest::qWait(50);
    app->grab().save(shotPath(q("write_off_done.png")));
    // Back on the dashboard, the card has nothing left to show.
    qobject_cast<AppShell*>(app->currentScreen())->selectSection(AppSection::dashboard);
    QTest::qWait(20);
    auto* dashboard = app->findChild<DashboardScreen*>();
    ASSERT_NE(dashboard, nullptr);
    // The dashboard, chosen again, now counts no expired batches.
    EXPECT_EQ(dashboard->expiredCard()->value(), q("0"));
    QTest::qWait(50);
    app->grab().save(shotPath(q("dashboard_after_write_off.png")));
    // One adjustment movement per written-off batch, both marked 'expired' and made by the
    // manager.
    const auto writeOffs =
        store.db->query("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'adjustment' AND reference_id = "
                        "'expired' AND created_by = ?",
                        {manager.id});
    EXPECT_EQ(std::get<std::int64_t>(writeOffs.at(0).values().at(0)), 2);
}

TEST_F(AdjustmentsWindowTest, AManagerCountsTheSyrupsAndPostsTheDifferences) {
    InventoryScreen* inventory = openInventory();
    ASSERT_NE(inventory, nullptr);
    StockCountPanel* count = inventory->countPanel();
    inventory->tabs()->setCurrentWidget(count);
    // The category is chosen by its item data, so only the two syrup batches are shown.
    count->categoryBox()->setCurrentIndex(count->categoryBox()->findData(q("Syrups")));
    QTest::mouseClick(count->showButton(), Qt::LeftButton);
    CountSheetModel* sheet = count->model();
    QAbstractItemModelTester tester(sheet, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(sheet->rowCount(), 2);
    // Nothing counted yet: nothing to post.
    EXPECT_FALSE(count->postButton()->isEnabled());

    // Typed into the "Counted" cells: one short by one, one as booked; a letter is refused.
    int oldRow = sheet->data(sheet->index(0, CountSheetModel::batch)).toString() == q("CS-OLD") ? 0 : 1;
    // Row order is not assumed; the old syrup batch is found by its batch number.
    EXPECT_FALSE(sheet->setData(sheet->index(oldRow, CountSheetModel::counted), q("x")));
    EXPECT_FALSE(sheet->setData(sheet->index(oldRow, CountSheetModel::counted), q("-1")));
    // Counted as booked: still nothing to post.
    EXPECT_TRUE(sheet->setData(sheet->index(oldRow, CountSheetModel::counted), q("4")));
    // Text and a negative count are refused; 4 counted against 4 booked is counted but has no
    // difference, so there is still nothing to post.
    EXPECT_EQ(count->reviewLabel()->text(), q("1 of 2 batches counted, 0 with a difference"));
    EXPECT_FALSE(count->postButton()->isEnabled());
    // 3 against 4 booked gives -1, which at the cost of 6.00 is -6.00; the good batch counted at
    // its booked 9 adds nothing.
    EXPECT_TRUE(sheet->setData(sheet->index(oldRow, CountSheetModel::counted), q("3")));
    EXPECT_TRUE(sheet->setData(sheet->index(1 - oldRow, CountSheetModel::counted), q("9")));
    EXPECT_EQ(sheet->data(sheet->index(oldRow, CountSheetModel::difference)).toString(), q("-1"));
    EXPECT_EQ(sheet->data(sheet->index(oldRow, CountSheetModel::differenceAtCost)).toString(), q("GHS -6.00"));
    EXPECT_EQ(count->reviewLabel()->text(), q("2 of 2 batches counted, 1 with a difference (GHS -6.00 at cost)"));
    QTest::qWait(50);
    app->grab().save(shotPath(q("count_review.png")));

    ASSERT_TRUE(count->postButton()->isEnabled());
    QTest::mouseClick(count->postButton(), Qt::LeftButton);
    // Only the batch with a difference moves: 4 becomes 3, and one adjustment is posted.
    EXPECT_EQ(test::batchRemaining(*store.db, expiredSyrup), 3);
    EXPECT_EQ(test::batchRemaining(*store.db, goodSyrup), 9);
    EXPECT_EQ(test::toastTexts(*count).last(), q("Count posted: 1 adjustment."));
    // The sheet is read again: the books now hold what was counted.
    EXPECT_EQ(sheet->data(sheet->index(oldRow, CountSheetModel::booked)).toString(), q("3"));
    QTest::qWait(50);
    app->grab().save(shotPath(q("count_posted.png")));

    // The count shows under its reason in the stock reports.
    StockReportsPanel* reports = inventory->reportsPanel();
    inventory->tabs()->setCurrentWidget(reports);
    QTest::qWait(20);
    EXPECT_FALSE(reports->noAdjustmentsState()->isVisible());
    const TextTableModel* byReason = reports->adjustmentsModel();
    // The count is shown on row 3 of the by-reason table.
    EXPECT_EQ(byReason->data(byReason->index(3, 0)).toString(), q("Count correction"));
    EXPECT_EQ(byReason->data(byReason->index(3, 3)).toString(), q("1"));
    // 12 + 40 + 3 + 9 = 64 units remain.
    EXPECT_TRUE(reports->valuationSummary()->text().startsWith(q("64 units on ")));
}

TEST_F(AdjustmentsWindowTest, TheAdjustDrawerRemovesUnitsWithTheChosenReasonAndRefusesTooMany) {
    InventoryScreen* inventory = openInventory();
    ASSERT_NE(inventory, nullptr);
    int row = -1;
    // Rows are searched by batch id, since the table's order is not assumed.
    for (int r = 0; r < inventory->batchesModel()->rowCount(); ++r) {
        if (inventory->batchesModel()->batchAt(r)->id == goodAmox) {
            row = r;
        }
    }
    ASSERT_GE(row, 0);
    inventory->batchesTable()->tableView()->selectRow(row);
    QTest::mouseClick(inventory->adjustButton(), Qt::LeftButton);
    auto* drawer = app->findChild<AdjustStockDrawer*>();
    ASSERT_NE(drawer, nullptr);
    drawer->reasonBox()->setCurrentIndex(drawer->reasonBox()->findData(q("damaged")));
    // 41 is one more than the 40 left, so saving is refused with a toast and the batch keeps every
    // unit.
    drawer->quantityField()->setText(q("41"));
    drawer->save();
    EXPECT_EQ(test::toastTexts(*inventory).last(), q("Stock cannot go below zero."));
    EXPECT_EQ(test::batchRemaining(*store.db, goodAmox), 40);
    drawer->quantityField()->setText(q("5"));
    drawer->noteField()->setText(q("Dropped carton"));
    // Removing 5 leaves 35; the movement stores the reason key in reference_id, the note in notes
    // and the quantity as -5.
    drawer->save();
    EXPECT_EQ(test::batchRemaining(*store.db, goodAmox), 35);
    const auto movement = store.db->query(
        "SELECT reference_id, notes, quantity FROM stock_movements WHERE movement_type = 'adjustment'");
    ASSERT_EQ(movement.size(), 1u);
    EXPECT_EQ(movement[0].values()[0], SqlValue{std::string("damaged")});
    EXPECT_EQ(movement[0].values()[1], SqlValue{std::string("Dropped carton")});
    EXPECT_EQ(movement[0].values()[2], SqlValue{std::int64_t{-5}});
}

// The count is taken against the units the sheet showed; when the shelf moved meanwhile so far that
// one difference would take a batch below zero, nothing of the count is posted and the sheet stays.
TEST_F(AdjustmentsWindowTest, ACountThatNoLongerFitsTheBooksPostsNothing) {
    InventoryScreen* inventory = openInventory();
    ASSERT_NE(inventory, nullptr);
    StockCountPanel* count = inventory->countPanel();
    inventory->tabs()->setCurrentWidget(count);
    // The search matches both syrup batches.
    count->searchField()->setText(q("cough"));
    QTest::keyClick(count->searchField(), Qt::Key_Return);
    CountSheetModel* sheet = count->model();
    ASSERT_EQ(sheet->rowCount(), 2);
    const int oldRow = sheet->data(sheet->index(0, CountSheetModel::batch)).toString() == q("CS-OLD") ? 0 : 1;
    // Typed into the "Counted" cell's editor, then Enter, as a person does.
    QTableView* view = count->table()->tableView();
    // Old syrup counted 3 against 4 booked (-1), good syrup 10 against 9 (+1), each typed into the
    // cell's editor and committed with Enter.
    for (const auto& [row, typed] : {std::pair{oldRow, "3"}, std::pair{1 - oldRow, "10"}}) {
        view->setCurrentIndex(sheet->index(row, CountSheetModel::counted));
        view->edit(sheet->index(row, CountSheetModel::counted));
        auto* editor = view->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, q(typed));
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::qWait(10);
    }
    ASSERT_EQ(sheet->data(sheet->index(1 - oldRow, CountSheetModel::difference)).toString(), q("+1"));
    // At 6.00 a unit, the -6.00 and +6.00 cancel to 0.00.
    ASSERT_EQ(count->reviewLabel()->text(), q("2 of 2 batches counted, 2 with a difference (GHS 0.00 at cost)"));

    // Meanwhile the expired syrup is written off elsewhere: its "-1" no longer fits.
    state.writeOffExpired({expiredSyrup});
    // Writing off through the app state, outside the sheet, took the old syrup to 0, so its -1
    // would leave -1.
    ASSERT_EQ(test::batchRemaining(*store.db, expiredSyrup), 0);
    ASSERT_TRUE(count->postButton()->isEnabled());
    QTest::mouseClick(count->postButton(), Qt::LeftButton);
    // The whole count is refused: the good syrup keeps 9 and no count_correction movement exists
    // at all.
    EXPECT_EQ(test::toastTexts(*count).last(), q("Stock cannot go below zero."));
    EXPECT_EQ(test::batchRemaining(*store.db, goodSyrup), 9) << "the other line was posted";
    EXPECT_EQ(std::get<std::int64_t>(
                  store.db->query("SELECT COUNT(*) FROM stock_movements WHERE reference_id = 'count_correction'")
                      .at(0)
                      .values()
                      .at(0)),
              0);
    // What was typed is still there to be looked at again.
    EXPECT_EQ(sheet->countedLines().size(), 2u);
}

// Someone who may look at stock but not change it: the expired list and the sheet's filters are
// there, every button that would move a unit does nothing.
TEST_F(AdjustmentsWindowTest, WithoutAdjustStockNothingMovesAUnit) {
    // Added before the window opens so the viewer can sign in.
    store.addUser("viewer", "viewer");
    InventoryScreen* inventory = openInventory("viewer");
    ASSERT_NE(inventory, nullptr);
    ExpiredStockPanel* panel = inventory->expiredPanel();
    inventory->tabs()->setCurrentWidget(panel);
    ASSERT_EQ(panel->model()->rowCount(), 2);
    panel->table()->tableView()->selectRow(0);
    // Each button is clicked even though it is disabled, to prove no confirmation box or drawer
    // appears.
    for (AppButton* button : {panel->writeOffButton(), panel->writeOffAllButton(), inventory->adjustButton(),
                              inventory->correctButton()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(question(), nullptr);
    EXPECT_EQ(app->findChild<AdjustStockDrawer*>(), nullptr);

    StockCountPanel* count = inventory->countPanel();
    inventory->tabs()->setCurrentWidget(count);
    QTest::mouseClick(count->showButton(), Qt::LeftButton);
    // Show is refused with a toast, and the sheet stays empty.
    EXPECT_EQ(test::toastTexts(*count).last(), q("You do not have permission to adjust stock."));
    EXPECT_EQ(count->model()->rowCount(), 0);
    EXPECT_FALSE(count->postButton()->isEnabled());
    // No adjustment movement exists for any of the four batches.
    for (const std::string& id : {expiredAmox, expiredSyrup, goodAmox, goodSyrup}) {
        EXPECT_EQ(store.db->query("SELECT 1 FROM stock_movements WHERE batch_id = ? AND movement_type = 'adjustment'",
                                  {id})
                      .size(),
                  0u);
    }
    EXPECT_EQ(test::batchRemaining(*store.db, expiredAmox), 12);
}

// Keeps what an export would have written instead of asking where.
class KeptSave : public SaveFileDialog {
public:
    // Records each title, suggested name and UTF-8 content, then reports the suggested name as the
    // chosen path so the export proceeds as if saved.
    std::optional<QString> save(QWidget*, const QString& title, const QString& suggestedName, const QString&,
                                const QByteArray& bytes) override {
        titles << title;
        names << suggestedName;
        contents << QString::fromUtf8(bytes);
        return suggestedName;
    }
    std::optional<QString> choosePath(QWidget*, const QString&, const QString&, const QString&) override {
        return std::nullopt; // the stock reports write their bytes through save
    }
    // Parallel lists, one entry per save, in call order.
    QStringList titles, names, contents;
};

// Both stock reports leave as CSV with their totals; someone who may read reports but not export
// them gets the reason and no file.
TEST_F(AdjustmentsWindowTest, TheStockReportsExportAsCsvOnlyForThoseWhoMayExport) {
    // No window here: the state is initialized and signed in directly, and the panel is built
    // alone on it.
    state.initialize();
    test::signIn(state, "manager", "password1");
    // Removes 5 damaged units from the good amoxicillin, leaving 35.
    state.adjustStock(StockAdjustmentInput{goodAmox, -5, AdjustmentReason::damaged, std::string("Dropped carton")});
    KeptSave kept;
    StockReportsPanel reports(state, kept);
    reports.resize(1100, 560);
    reports.show();
    QTest::mouseClick(reports.exportValuationButton(), Qt::LeftButton);
    QTest::mouseClick(reports.exportAdjustmentsButton(), Qt::LeftButton);
    ASSERT_EQ(kept.contents.size(), 2);
    // The file name carries today's compact date by the real clock.
    const QString today = QString::fromStdString(formatCompactDate(toLocal(SystemClock::instance().now())));
    EXPECT_EQ(kept.names[0], q("tallymed-stock-valuation-%1.csv").arg(today));
    // 12 + 35 amoxicillin at 1.50 (3.00 to sell), 4 + 9 syrup at 6.00 (12.00).
    const QStringList valuation = kept.contents[0].split(QLatin1Char('\n'));
    EXPECT_EQ(valuation.first(), q("Product,Units,Value at cost,Value at selling price"));
    // 47 units at 1.50 is 70.50 and at 3.00 is 141.00; the syrup's 13 units add 78.00 and 156.00,
    // for totals of 60 units, 148.50 and 297.00.
    EXPECT_TRUE(valuation.contains(q("Amoxicillin 500mg Capsules,47,70.50,141.00"))) << kept.contents[0].toStdString();
    EXPECT_TRUE(valuation.contains(q("Total,60,148.50,297.00"))) << kept.contents[0].toStdString();
    const QStringList byReason = kept.contents[1].split(QLatin1Char('\n'));
    EXPECT_EQ(byReason.first(), q("Reason,Adjustments,Units in,Units out,Value at cost"));
    // One damaged adjustment, 5 units out, and 5 × 1.50 taken off gives -7.50 at cost.
    EXPECT_TRUE(byReason.contains(q("Damaged,1,0,5,-7.50"))) << kept.contents[1].toStdString();
    EXPECT_EQ(test::toastTexts(reports).last(), q("Adjustments exported."));

    store.addUser("viewer", "viewer");
    state.signOut();
    test::signIn(state, "viewer", "password1");
    // The viewer's two clicks add no saved file and end with the permission toast.
    QTest::mouseClick(reports.exportValuationButton(), Qt::LeftButton);
    QTest::mouseClick(reports.exportAdjustmentsButton(), Qt::LeftButton);
    EXPECT_EQ(kept.contents.size(), 2) << "nothing more was offered to save";
    EXPECT_EQ(test::toastTexts(reports).last(), q("You do not have permission to export reports."));
}

} // namespace
} // namespace tallymed
