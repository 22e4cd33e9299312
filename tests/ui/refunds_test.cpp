// Refunds from Sales History and Close Day, through real widgets offscreen, the real controller and a
// real store; the save dialog and the print service are the seams.
#include "app/app_state.h"
#include "app/cart_controller.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/pos/payment_panel.h"
#include "ui/pos/pos_screen.h"
#include "ui/pos/print_service.h"
#include "ui/pos/product_browser.h"
#include "ui/pos/product_grid_model.h"
#include "ui/pos/product_grid_view.h"
#include "ui/pos/receipt_preview.h"
#include "ui/refunds/close_day_drawer.h"
#include "ui/refunds/refund_drawers.h"
#include "ui/refunds/slip_paper.h"
#include "ui/reports/reports_screen.h"
#include "ui/reports/sales_history_report.h"
#include "ui/reports/save_file_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tallymed {
namespace {

using test::SetUpStore;

// Stands in for the save dialog and answers every request with no path, as a cancel would, so no
// refund or close-day flow in this file writes a file.
class NoSaveDialog : public SaveFileDialog {
public:
    std::optional<QString> save(QWidget*, const QString&, const QString&, const QString&, const QByteArray&) override {
        return std::nullopt;
    }
    // choosePath also returns no path, so a flow that asks for a destination before writing stops
    // there.
    std::optional<QString> choosePath(QWidget*, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
};

// Records each print request instead of printing. The three vectors grow together, one entry per
// printPdf call, so index i in each describes the same request, in the order the buttons were
// pressed.
class RecordingPrintService : public PrintService {
public:
    // Calls the document source at once, so the test holds the exact PDF bytes the view built,
    // together with the page width and file name the caller asked for.
    void printPdf(const DocumentSource& document, const ReceiptPdfPageFormat& format,
                  const QString& documentName) override {
        names.push_back(documentName);
        widths.push_back(format.width);
        documents.push_back(document());
    }
    std::vector<QString> names;
    std::vector<double> widths;
    std::vector<QByteArray> documents;
};

// Where a person would look at the screens: the test output folder, and the shared shots folder
// when it exists.
void saveShot(QWidget& window, const QString& name) {
    // grab renders the window as it stands, offscreen included, so the shots work without a
    // display.
    const QPixmap shot = window.grab();
    shot.save(test::outputPath(name));
    // The second copy is made only when that folder is present, so runs on machines without it
    // pass the same way.
    if (QDir(QStringLiteral("/work/shots/28")).exists()) {
        shot.save(QStringLiteral("/work/shots/28/") + name);
    }
}

// Waits out the drawer's open animation plus a 60 ms margin before looking. Returns null when no
// drawer is open over `over` or when its content is not a T, because qobject_cast yields null on a
// type mismatch.
template <typename T> T* openDrawerContent(QWidget& over) {
    QTest::qWait(AppDrawer::animationMs + 60);
    AppDrawer* drawer = AppDrawer::openOn(&over);
    return drawer == nullptr ? nullptr : qobject_cast<T*>(drawer->content());
}

class RefundScreensTest : public ::testing::Test {
protected:
    // Every test starts from one product of 50 units at 2.5 and one completed cash sale of 4 of
    // them. That sale is the row the history shows, what the refund form caps at, and the 10.0 the
    // close-day drawer counts as cash sales.
    void SetUp() override {
        state.initialize();
        productId = test::addProduct(store, "Paracetamol 500mg", 2.5);
        batchId = test::receive(store, productId, 50, "", 2.5);
        store.tick();
        // 4 units × 2.5 = 10.0, paid with exactly 10.0 in cash.
        receipt = store.db->completeSale(store.admin, "T1", {test::cartLine(productId, "Paracetamol 500mg", 4, 2.5)},
                                         test::cashPayment(10.0), store.pharmacy, store.pharmacy.id);
        store.tick();
    }

    // Builds a new Reports screen over the no-path dialog each time, replacing and destroying any
    // earlier one. A reference returned earlier is therefore good only until the next call.
    SalesHistoryReport& openHistory() {
        screen = std::make_unique<ReportsScreen>(state, nullptr, &dialog);
        screen->resize(1280, 720);
        screen->show();
        QTest::qWait(30);
        // reportBody is the history here because the screen opens on the sales history.
        auto* report = qobject_cast<SalesHistoryReport*>(screen->reportBody());
        // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function,
        // and a function that returns a reference cannot do that.
        EXPECT_NE(report, nullptr);
        return *report;
    }

    // Reads the fixture batch's remaining quantity straight from the database, so the tests check
    // stock on the shelf rather than a figure on screen. The first column of the first row is read
    // as a 64-bit integer, and at() throws if the batch row is missing.
    std::int64_t onShelf() {
        return std::get<std::int64_t>(
            store.db->query("SELECT quantity_remaining FROM stock_batches WHERE id = ?", {batchId})
                .at(0)
                .values()
                .at(0));
    }

    SetUpStore store;
    // Declared after store because members are built in declaration order, and the state needs the
    // store's database and clock to exist already.
    AppState state{*store.db, store.clock, CloudConfig{}};
    NoSaveDialog dialog;
    RecordingPrintService printer;
    std::string productId;
    std::string batchId;
    ReceiptData receipt;
    // Kept as a member so the screen, and the report references taken from it, outlive each
    // openHistory call for the rest of the test.
    std::unique_ptr<ReportsScreen> screen;
};

TEST_F(RefundScreensTest, ACashierRefundsALineFromSalesHistory) {
    const AppUser cashier = store.addUser("kofi", "cashier");
    // Starts from the cashier role's own keys and adds only the refund key, which shows that this
    // one key is enough to refund.
    PermissionSet permissions = cashier.permissions;
    permissions.insert(AppPermission::posRefund);
    test::signInWithPermissions(state, store, cashier, permissions);
    SalesHistoryReport& report = openHistory();
    ASSERT_EQ(report.sales().size(), 1u);

    // Opens the receipt the way a tap on the row would; the drawer is looked up only after its
    // animation has had time to run.
    report.openReceipt(0);
    QTest::qWait(AppDrawer::animationMs + 60);
    AppDrawer* receiptDrawer = AppDrawer::openOn(screen.get());
    ASSERT_NE(receiptDrawer, nullptr);
    // The refund button is looked up by object name inside the receipt drawer, the same button the
    // permission test below expects to be absent.
    auto* refundItems = receiptDrawer->content()->findChild<AppButton*>(QStringLiteral("refundItemsButton"));
    ASSERT_NE(refundItems, nullptr);
    QTest::mouseClick(refundItems, Qt::LeftButton);

    // Pressing refund puts the refund form into a drawer over the same screen.
    RefundForm* form = openDrawerContent<RefundForm>(*screen);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->quantityBoxes().size(), 1u);
    // The maximum is the 4 units sold, since nothing of the sale has been refunded yet.
    EXPECT_EQ(form->quantityBoxes()[0]->maximum(), 4);
    EXPECT_FALSE(form->refundButton()->hasAction()) << "no quantity and no reason yet";
    EXPECT_EQ(form->methodBox()->currentText(), QStringLiteral("Cash"));

    form->quantityBoxes()[0]->setValue(3);
    EXPECT_FALSE(form->refundButton()->hasAction()) << "a reason is required";
    // Choosing Other shows the return-to-stock choice and requires a note before the button gets
    // an action.
    form->reasonBox()->setCurrentText(QStringLiteral("Other"));
    EXPECT_TRUE(form->returnToStockBox()->isVisibleTo(form));
    EXPECT_FALSE(form->refundButton()->hasAction()) << "Other needs a note";
    QTest::keyClicks(form->noteField(), QStringLiteral("Bought the wrong strength"));
    // The box is cleared here on purpose, so the next step can show that a listed reason sets it
    // again.
    form->returnToStockBox()->setChecked(false);
    // A listed reason hides the choice and checks the box whatever it held before, so returning
    // stock follows the reason.
    form->reasonBox()->setCurrentText(QStringLiteral("Unopened pack returned"));
    EXPECT_FALSE(form->returnToStockBox()->isVisibleTo(form));
    EXPECT_TRUE(form->returnToStockBox()->isChecked()) << "the listed reason decides the stock";
    // 3 units × 2.5 = 7.50.
    EXPECT_EQ(form->totalLabel()->text(), QStringLiteral("Refund GHS 7.50"));
    saveShot(*screen->window(), QStringLiteral("refund-form-1280x720.png"));

    const std::int64_t before = onShelf();
    QTest::mouseClick(form->refundButton(), Qt::LeftButton);
    // The listed reason returns stock, so the batch gains exactly the 3 refunded units.
    EXPECT_EQ(onShelf(), before + 3);

    // After a successful refund, the drawer shows the refund's receipt in place of the form.
    RefundReceiptView* view = openDrawerContent<RefundReceiptView>(*screen);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->refund().refund.refundNumber, "HLP-T1-20250305-R0001");
    // The refund carries the number of the sale it reverses.
    EXPECT_EQ(view->refund().refund.originalReceiptNumber, receipt.sale.receiptNumber);
    EXPECT_DOUBLE_EQ(view->refund().refund.total, 7.5);
    saveShot(*screen->window(), QStringLiteral("refund-receipt-1280x720.png"));
    // The recorder is set only after the view is open, so the click below prints through it rather
    // than through the default service.
    view->setPrintService(&printer);
    QTest::mouseClick(view->printButton(), Qt::LeftButton);
    ASSERT_EQ(printer.documents.size(), 1u);
    EXPECT_EQ(printer.names[0], QStringLiteral("HLP-T1-20250305-R0001.pdf"));
    EXPECT_TRUE(printer.documents[0].startsWith("%PDF-"));
    // The page is 80 mm wide, converted to PDF points by the format's own factor.
    EXPECT_DOUBLE_EQ(printer.widths[0], 80 * ReceiptPdfPageFormat::pointsPerMillimetre);

    // The history shows the sale part-refunded, and the sale offers only what is left.
    EXPECT_EQ(report.sales()[0].refundedItemCount, 3);
    // The first row's display text ends with the sale's refund state.
    EXPECT_TRUE(report.listView()->model()->index(0, 0).data().toString().endsWith(QStringLiteral("Part refunded")));
    // Read from the controller, not the screen: 4 sold − 3 refunded leaves 1.
    const SaleRefundState left = state.loadSaleRefundState(report.sales()[0].id);
    EXPECT_EQ(left.lines.at(0).remainingQuantity(), 1);
    // Exactly one refund audit event is recorded, and it names the cashier as the actor.
    EXPECT_EQ(
        store.db->query("SELECT 1 FROM audit_events WHERE event_type = 'sales.refund' AND actor_id = ?", {cashier.id})
            .size(),
        1u);
}

TEST_F(RefundScreensTest, WithoutTheRefundPermissionTheSaleOffersNoRefund) {
    const AppUser viewer = store.addUser("ama", "cashier");
    // Signs in with the cashier role's keys unchanged; as this test shows, they include no refund
    // key.
    test::signInWithPermissions(state, store, viewer, viewer.permissions);
    SalesHistoryReport& report = openHistory();
    report.openReceipt(0);
    QTest::qWait(AppDrawer::animationMs + 60);
    AppDrawer* drawer = AppDrawer::openOn(screen.get());
    ASSERT_NE(drawer, nullptr);
    // The receipt has no refund button at all, rather than a disabled one.
    EXPECT_EQ(drawer->content()->findChild<AppButton*>(QStringLiteral("refundItemsButton")), nullptr);
    // The same unchanged cashier keys do include close-day.
    EXPECT_TRUE(report.closeDayButton()->isVisibleTo(&report)) << "cashiers close their day";
    // The store refuses it as well, whatever a screen shows.
    EXPECT_THROW(state.refundSale(RefundInput{report.sales()[0].id, {{productId, 2.5, 1}}, "Wrong item sold"}),
                 StateError);
}

TEST_F(RefundScreensTest, ARefundBeyondWhatIsLeftIsRefusedAndTheFormStaysOpen) {
    test::signInAdmin(state, store);
    openHistory();
    const std::string saleId = state.saleIdForReceipt(receipt.sale.receiptNumber);
    // Opens the refund form for the sale directly, without going through its receipt.
    RefundForm* form = openRefundDrawer(screen.get(), state, saleId);
    ASSERT_NE(form, nullptr);
    QTest::qWait(AppDrawer::animationMs + 60);
    // A spin box clamps a value above its maximum, so 9 becomes 4.
    form->quantityBoxes()[0]->setValue(9);
    EXPECT_EQ(form->quantityBoxes()[0]->value(), 4) << "the form offers no more than was sold";
    form->reasonBox()->setCurrentText(QStringLiteral("Wrong item sold"));
    ASSERT_TRUE(form->refundButton()->hasAction());

    // While the form is open, two of the four go back at the other till of this file.
    store.tick();
    // A refund of 2 units is written straight to the database while the form still offers 4, so
    // the form's limit is now out of date.
    store.db->refundSale(store.admin, "T1", RefundInput{saleId, {{productId, 2.5, 2}}, "Wrong item sold"},
                         store.pharmacy, store.pharmacy.id);
    const std::int64_t before = onShelf();
    // The click asks for 4 units where only 2 remain, and the store refuses it.
    QTest::mouseClick(form->refundButton(), Qt::LeftButton);

    EXPECT_EQ(onShelf(), before) << "nothing written";
    EXPECT_TRUE(test::toastTexts(*screen).contains(QStringLiteral("Only 2 of Paracetamol 500mg can still be refunded.")))
        << test::toastTexts(*screen).join(QStringLiteral(" | ")).toStdString();
    AppDrawer* drawer = AppDrawer::openOn(screen.get());
    ASSERT_NE(drawer, nullptr);
    // The same form stays in the open drawer, so the cashier can lower the quantity and try again.
    EXPECT_EQ(drawer->content(), form) << "the cashier can lower the quantity and try again";
    // Only the refund written at the other till exists.
    EXPECT_EQ(store.db->query("SELECT 1 FROM refunds").size(), 1u);

    // Asking for the 2 that are left succeeds, and after it nothing of the sale can be refunded: 4
    // − 2 − 2 = 0.
    form->quantityBoxes()[0]->setValue(2);
    QTest::mouseClick(form->refundButton(), Qt::LeftButton);
    EXPECT_EQ(onShelf(), before + 2);
    EXPECT_EQ(state.loadSaleRefundState(saleId).lines.at(0).remainingQuantity(), 0);
}

TEST_F(RefundScreensTest, WithoutTheCloseDayPermissionTheDayStaysOpen) {
    const AppUser cashier = store.addUser("esi", "cashier");
    PermissionSet permissions = cashier.permissions;
    // Removes only the close-day key from the cashier's own keys.
    permissions.erase(AppPermission::posCloseDay);
    test::signInWithPermissions(state, store, cashier, permissions);
    SalesHistoryReport& report = openHistory();
    EXPECT_FALSE(report.closeDayButton()->isVisibleTo(&report));
    // The controller refuses too, and no closing row is written.
    EXPECT_THROW(state.closeDay(10.0, 0.0), StateError);
    EXPECT_TRUE(store.db->query("SELECT 1 FROM day_closings").empty());
    EXPECT_THROW(state.loadCashUp(), StateError) << "the drawer's figures are for those who close or read reports";
}

// The register after a sale of `units` of the fixture's product, paid in cash, its receipt on screen.
PosScreen* sellAtTheRegister(QWidget& window, AppState& state, const std::string& productId, int units) {
    // The register is the window's only child, laid out with no margins, so it fills the 1280×720
    // window whose cards are clicked below.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the register, so the returned pointer is valid for as long as the caller's
    // window lives.
    auto* pos = new PosScreen(state, &window);
    layout->addWidget(pos);
    window.resize(1280, 720);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    ProductGridView& grid = *pos->browser()->gridView();
    // Each click on the product's card adds one unit. The card's index is looked up and scrolled
    // into view on every pass, so the click lands on where the card is at that moment.
    for (int i = 0; i < units; ++i) {
        const QModelIndex card = pos->browser()->gridModel()->index(pos->browser()->gridModel()->rowOf(productId));
        grid.scrollTo(card);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, grid.visualRect(card).center());
    }
    // However many units were clicked, they make a single cart line.
    EXPECT_EQ(pos->cart().lines().size(), 1u);
    // The payment panel is checked for null before its pay button is looked up inside it.
    auto* pay = pos->paymentPanel() != nullptr ? pos->paymentPanel()->findChild<AppButton*>(QStringLiteral("payButton"))
                                               : nullptr;
    EXPECT_NE(pay, nullptr);
    if (pay != nullptr) {
        QTest::mouseClick(pay, Qt::LeftButton);
        // Lets the events queued by the click run before the caller inspects the receipt.
        QCoreApplication::processEvents();
    }
    return pos;
}

TEST_F(RefundScreensTest, TheRegistersReceiptRefundsTheSaleJustMade) {
    test::signInAdmin(state, store);
    QWidget window;
    PosScreen* pos = sellAtTheRegister(window, state, productId, 2);
    ASSERT_NE(pos->receiptPreview(), nullptr);
    AppButton* refund = pos->receiptPreview()->refundButton();
    // The administrator's receipt offers a refund right after the sale.
    ASSERT_TRUE(refund->isVisible());
    const int row = pos->browser()->gridModel()->rowOf(productId);
    // The units the product's card shows after this sale, as the baseline for the refund.
    const std::int64_t shownBefore = pos->browser()->gridModel()->productAt(row)->onHand;

    QTest::mouseClick(refund, Qt::LeftButton);
    RefundForm* form = openDrawerContent<RefundForm>(window);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->quantityBoxes().size(), 1u);
    // The limit is the 2 units of this sale, not the 4 of the fixture's earlier sale.
    EXPECT_EQ(form->quantityBoxes()[0]->maximum(), 2) << "this sale's units, not the morning's";
    form->quantityBoxes()[0]->setValue(1);
    form->reasonBox()->setCurrentText(QStringLiteral("Wrong item sold"));
    const std::int64_t before = onShelf();
    QTest::mouseClick(form->refundButton(), Qt::LeftButton);
    // Lets the refund's follow-up events run before the shelf and the cards are checked.
    QCoreApplication::processEvents();

    EXPECT_EQ(onShelf(), before + 1);
    EXPECT_NE(openDrawerContent<RefundReceiptView>(window), nullptr);
    const int rowAfter = pos->browser()->gridModel()->rowOf(productId);
    ASSERT_GE(rowAfter, 0);
    // The card's on-hand figure rises by the one unit that went back on the shelf.
    EXPECT_EQ(pos->browser()->gridModel()->productAt(rowAfter)->onHand, shownBefore + 1)
        << "the register's cards show the unit back on the shelf";
}

TEST_F(RefundScreensTest, ACashierWithoutTheRefundPermissionSeesNoRefundAtTheRegister) {
    const AppUser cashier = store.addUser("abena", "cashier");
    test::signInWithPermissions(state, store, cashier, cashier.permissions);
    QWidget window;
    PosScreen* pos = sellAtTheRegister(window, state, productId, 1);
    ASSERT_NE(pos->receiptPreview(), nullptr);
    // The receipt is shown, but its refund button is hidden to the receipt itself.
    EXPECT_FALSE(pos->receiptPreview()->refundButton()->isVisibleTo(pos->receiptPreview()));
}

TEST_F(RefundScreensTest, AManagerClosesTheDay) {
    const AppUser manager = store.addUser("efua", "manager");
    // The manager role's own keys include close-day.
    test::signInWithPermissions(state, store, manager, manager.permissions);
    SalesHistoryReport& report = openHistory();
    ASSERT_TRUE(report.closeDayButton()->isVisibleTo(&report));
    QTest::mouseClick(report.closeDayButton(), Qt::LeftButton);
    CloseDayDrawer* drawer = openDrawerContent<CloseDayDrawer>(*screen);
    ASSERT_NE(drawer, nullptr);
    // The drawer opens on the X report: the day is still open, and cash sales are the fixture
    // sale's 10.0.
    EXPECT_FALSE(drawer->report().closed);
    EXPECT_DOUBLE_EQ(drawer->report().cashSales, 10.0);
    // The button has no action until both the float and the count are typed.
    EXPECT_FALSE(drawer->closeDayButton()->hasAction()) << "float and count first";

    QTest::keyClicks(drawer->floatField(), QStringLiteral("50"));
    QTest::keyClicks(drawer->countedField(), QStringLiteral("58.5"));
    // Expected cash is the 50 float plus the 10 of cash sales, which is 60. Counting 58.5 leaves
    // the drawer 1.50 short.
    EXPECT_EQ(drawer->overShortLabel()->text(), QStringLiteral("Short GHS 1.50"));
    saveShot(*screen->window(), QStringLiteral("close-day-x-1280x720.png"));
    drawer->setPrintService(&printer);
    // Printing before closing records the X report under the first name.
    QTest::mouseClick(drawer->printButton(), Qt::LeftButton);

    ASSERT_TRUE(drawer->closeDayButton()->hasAction());
    QTest::mouseClick(drawer->closeDayButton(), Qt::LeftButton);
    EXPECT_TRUE(drawer->report().closed);
    // Short appears as a negative over/short: 58.5 − 60 = −1.5.
    EXPECT_EQ(drawer->report().overShort, -1.5);
    EXPECT_EQ(drawer->report().closedBy, manager.name);
    // Once the day is closed, the close button is hidden.
    EXPECT_FALSE(drawer->closeDayButton()->isVisibleTo(drawer));
    // The short wait lets the paper rebuild as the closed report before its title is read.
    QTest::qWait(20);
    const auto titles = drawer->paper()->findChildren<QLabel*>(QStringLiteral("cashUpTitleLabel"));
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0]->text(), QStringLiteral("Z REPORT"));
    saveShot(*screen->window(), QStringLiteral("close-day-z-1280x720.png"));
    // The second print, after closing, is the Z report.
    QTest::mouseClick(drawer->printButton(), Qt::LeftButton);

    ASSERT_EQ(printer.names.size(), 2u);
    EXPECT_EQ(printer.names[0], QStringLiteral("x-report-T1-20250305.pdf"));
    EXPECT_EQ(printer.names[1], QStringLiteral("z-report-T1-20250305.pdf"));
    EXPECT_TRUE(printer.documents[1].startsWith("%PDF-"));
    // The controller agrees that the day is closed.
    EXPECT_TRUE(state.loadCashUp().closed);
}

TEST_F(RefundScreensTest, TheFloatSavedInTheMorningCountsInTheXReportAndTheClosing) {
    const AppUser cashier = store.addUser("yaw", "cashier");
    // This cashier keeps the role's keys, and those include close-day.
    test::signInWithPermissions(state, store, cashier, cashier.permissions);
    SalesHistoryReport& report = openHistory();
    QTest::mouseClick(report.closeDayButton(), Qt::LeftButton);
    CloseDayDrawer* drawer = openDrawerContent<CloseDayDrawer>(*screen);
    ASSERT_NE(drawer, nullptr);
    // Save float is offered because no float has been recorded yet today.
    ASSERT_TRUE(drawer->saveFloatButton()->isVisibleTo(drawer));
    EXPECT_FALSE(drawer->saveFloatButton()->hasAction()) << "no amount typed yet";

    QTest::keyClicks(drawer->floatField(), QStringLiteral("40"));
    ASSERT_TRUE(drawer->saveFloatButton()->hasAction());
    // Saving the float records 40 without closing the day.
    QTest::mouseClick(drawer->saveFloatButton(), Qt::LeftButton);
    EXPECT_EQ(drawer->report().openingFloat, 40.0);
    // 40 float + 10 cash sale = 50 expected.
    EXPECT_DOUBLE_EQ(drawer->report().expectedCash, 50.0) << "the float and the morning's cash sale";
    EXPECT_FALSE(drawer->report().closed);
    EXPECT_FALSE(drawer->saveFloatButton()->isVisibleTo(drawer)) << "the float is on record";

    // Counting 50 in the evening balances the drawer, and the closing keeps the morning's float.
    QTest::keyClicks(drawer->countedField(), QStringLiteral("50"));
    // 50 counted against 50 expected gives no difference.
    EXPECT_EQ(drawer->overShortLabel()->text(), QStringLiteral("Drawer balances"));
    // Closing uses the float saved earlier rather than recording a second one.
    QTest::mouseClick(drawer->closeDayButton(), Qt::LeftButton);
    EXPECT_TRUE(drawer->report().closed);
    EXPECT_EQ(drawer->report().overShort, 0.0);
    EXPECT_EQ(store.db->query("SELECT 1 FROM cash_floats").size(), 1u) << "one float, not two";
}

} // namespace
} // namespace tallymed

// A refunded sale's row at the default window cut its receipt number ("OCP-T1-20261217-0…") to
// make room for the refund mark: the number now keeps its width and the pills give way.
TEST(SaleRowPillsTest, TheReceiptNumberStaysWholeAndThePillsGiveWayCountFirst) {
    // Each case gives the width available, the refund mark's width (0 when the sale has no
    // refund), and which pills should show, in the order refund mark, method, count.
    struct Case {
        const char* name;
        int available;
        int refundWidth;
        tallymed::SaleRowPills expected;
    };
    // Number 170, refund 110, method 80, items 70, gaps of 8.
    const Case cases[] = {
        {"everything fits", 170 + 8 + 110 + 8 + 80 + 8 + 70, 110, {true, true, true}},
        {"one pixel short: the count goes", 170 + 8 + 110 + 8 + 80 + 8 + 69, 110, {true, true, false}},
        {"then the method", 170 + 8 + 110 + 8 + 79, 110, {true, false, false}},
        {"then the refund mark", 170 + 8 + 109, 110, {false, false, false}},
        {"no refund: method and count fit", 170 + 8 + 80 + 8 + 70, 0, {false, true, true}},
    };
    // The call passes number 170, method 80, count 70 and gap 8, the figures the sums in the table
    // are built from. For example, "then the refund mark" has 170 + 8 + 109 = 287, one short of
    // the 288 the number and the mark need together, so only the number stays. SCOPED_TRACE names
    // the failing case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tallymed::fitSaleRowPills(c.available, 170, c.refundWidth, 80, 70, 8), c.expected);
    }
}
