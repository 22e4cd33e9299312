// Screens over large lists follow the controller's change description: a write updates the rows it
// touched (checked against a model built afresh from the controller's list) and a notification
// that changes nothing of theirs leaves them alone.
#include "app/app_state.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"
#include "ui/inventory/inventory_screen.h"
#include "ui/inventory/receive_stock_drawer.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/search_picker.h"
#include "ui/pos/product_browser.h"
#include "ui/pos/product_grid_model.h"
#include "ui/pos/pos_screen.h"
#include "ui/products/products_screen.h"
#include "ui/products/products_table_model.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::SetUpStore;

// Counts what a model told its views.
struct ModelSignals {
    // The spies attach when this is constructed, so their counts start at zero and hold only what
    // the model emits afterwards; each case builds a new one to count that case alone.
    explicit ModelSignals(QAbstractItemModel* model)
        : resets(model, &QAbstractItemModel::modelReset), changed(model, &QAbstractItemModel::dataChanged),
          inserted(model, &QAbstractItemModel::rowsInserted), removed(model, &QAbstractItemModel::rowsRemoved) {}
    QSignalSpy resets;
    QSignalSpy changed;
    QSignalSpy inserted;
    QSignalSpy removed;
};

// Every cell's display text, row by row.
std::vector<QStringList> cells(const QAbstractItemModel& model) {
    // Reads each cell through data() with the default display role, so models whose text matches
    // compare equal even if other roles differ; rowCount() with no parent counts top-level rows
    // only.
    std::vector<QStringList> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model.columnCount(); ++c) {
            row << model.data(model.index(r, c)).toString();
        }
        rows.push_back(row);
    }
    return rows;
}

// Three products (one inactive), stock in two of them, an administrator signed in.
class ChangeAwareScreensTest : public ::testing::Test {
protected:
    // Zinc gets one batch of 9 units expiring in 200 days and Amoxicillin one of 30 expiring in
    // 60; Old Syrup is added inactive and gets no stock.
    void SetUp() override {
        zinc = test::addProduct(store, "Zinc Tablets", 1.0, 2);
        zincBatch = test::receive(store, zinc, 9, test::dayFromToday(store, 200), 1.0);
        amoxicillin = test::addProduct(store, "Amoxicillin", 4.0, 20);
        test::receive(store, amoxicillin, 30, test::dayFromToday(store, 60), 4.0);
        ProductInput old = test::productInput("Old Syrup", 3.0);
        old.isActive = false;
        test::addProduct(store, old);
        state.initialize();
        store.clock.advance(std::chrono::seconds(1));
        test::signIn(state, "admin", SetUpStore::adminPassword);
        window.resize(1280, 720);
        // The layout is constructed with the window as its parent, which installs it on the
        // window; show() later adds screens to it through window.layout().
        new QVBoxLayout(&window);
        window.show();
    }

    // Adding the screen to the layout reparents it to the window, which then owns it;
    // processEvents lets queued work run before the test reads the screen's models.
    template <class Screen> Screen* show(Screen* screen) {
        window.layout()->addWidget(screen);
        QCoreApplication::processEvents();
        return screen;
    }

    // Moves the test clock on one second first, so the sale is stamped after whatever came before
    // it; a cash payment of 1000 covers every sale made here.
    void sell(const std::string& productId, const std::string& name, std::int64_t quantity, double price) {
        store.clock.advance(std::chrono::seconds(1));
        state.completeSale({test::cartLine(productId, name, quantity, price)}, test::cashPayment(1000));
    }

    void receiveZinc(std::int64_t quantity) {
        store.clock.advance(std::chrono::seconds(1));
        // receivedAt is the store clock's time after the advance, converted to local time.
        state.receiveStock(StockReceiptInput{.productId = zinc, .quantity = quantity, .sellingPrice = 1.0,
                                             .receivedAt = toLocal(store.clock.now())});
    }

    // Declared before state, because state's initializer uses store.db and store.clock and members
    // are built in declaration order.
    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    QWidget window;
    std::string zinc, zincBatch, amoxicillin;
};

TEST_F(ChangeAwareScreensTest, ProductsTableUpdatesOnlyTheRowsAWriteTouched) {
    auto* screen = show(new ProductsScreen(state));
    ProductsTableModel* model = screen->model();
    // With Fatal reporting the tester stops the test at the first inconsistent signal or row count
    // the model reports during the cases.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Hiding inactive products keeps Old Syrup out of the table, so making Amoxicillin inactive
    // later should be seen as a row removal.
    screen->setActiveOnly(true);

    struct Expect {
        int resets, changed, inserted, removed;
    };
    struct Case {
        const char* name;
        std::function<void()> write;
        Expect expect;
    };
    // The cases run in this order on one shared state, so each starts from the data the earlier
    // ones left, e.g. Zinc has 9 - 2 + 5 = 12 on hand by the rename.
    const std::vector<Case> cases = {
        {"a supplier: nothing of the table", [&] { state.addSupplier(SupplierInput{"Kama", "", "", ""}); }, {0, 0, 0, 0}},
        {"a sale: the sold product's row", [&] { sell(zinc, "Zinc Tablets", 2, 1.0); }, {0, 1, 0, 0}},
        {"a receipt: the product's row", [&] { receiveZinc(5); }, {0, 1, 0, 0}},
        {"a new product: one row in its place",
         [&] { state.addProduct(test::productInput("Bandages", 2.0)); }, {0, 0, 1, 0}},
        {"a product made inactive leaves the active-only rows",
         [&] {
             // The same name and prices as in SetUp, so the only thing that changes is isActive.
             ProductInput input = test::productInput("Amoxicillin", 4.0, 20);
             input.isActive = false;
             state.updateProduct(input, amoxicillin);
         },
         {0, 0, 0, 1}},
        {"a renamed product moves: the table starts again",
         [&] { state.updateProduct(test::productInput("Acid Zinc", 1.0, 2), zinc); }, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSignals heard(model);
        store.clock.advance(std::chrono::seconds(1));
        c.write();
        EXPECT_EQ(heard.resets.count(), c.expect.resets);
        EXPECT_EQ(heard.changed.count(), c.expect.changed);
        EXPECT_EQ(heard.inserted.count(), c.expect.inserted);
        EXPECT_EQ(heard.removed.count(), c.expect.removed);

        // A model filled from scratch with the controller's current list and the same filter; if
        // an incremental update went wrong, the cell texts would differ.
        ProductsTableModel fresh;
        fresh.setProducts(state.products());
        fresh.setFilter(model->filter());
        EXPECT_EQ(cells(*model), cells(fresh));
    }
}

TEST_F(ChangeAwareScreensTest, InventoryRowsFollowSalesAndReceiptsWithoutAReset) {
    auto* screen = show(new InventoryScreen(state));
    InventoryBatchesModel* model = screen->batchesModel();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const std::vector<int> countsBefore = screen->expiryTimeline()->bucketCounts();

    ModelSignals heard(model);
    store.clock.advance(std::chrono::seconds(1));
    state.addSupplier(SupplierInput{"Kama", "", "", ""});
    // Selling all 9 units of the only Zinc batch brings its remaining count to 0.
    sell(zinc, "Zinc Tablets", 9, 1.0); // empties the batch: its row stays with 0 left
    receiveZinc(4);
    EXPECT_EQ(heard.resets.count(), 0);
    // One dataChanged from the sale and none from the supplier; the receipt then adds exactly one
    // row.
    EXPECT_EQ(heard.changed.count(), 1);
    EXPECT_EQ(heard.inserted.count(), 1);
    // rowsInserted carries (parent, first, last), so argument 1 is the first inserted row.
    EXPECT_EQ(heard.inserted.at(0).at(1).toInt(), 0) << "the newest receipt heads the list";

    InventoryBatchesModel fresh;
    fresh.setBatches(state.inventory(), store.clock, true);
    EXPECT_EQ(cells(*model), cells(fresh));
    // The emptied batch left the calendar; the new one has no expiry date.
    EXPECT_EQ(screen->expiryTimeline()->bucketCounts()[4], countsBefore[4] - 1);
}

TEST_F(ChangeAwareScreensTest, RegisterKeepsItsIndexAndRedrawsOnlyTheSoldCards) {
    auto* pos = show(new PosScreen(state));
    ProductBrowser* browser = pos->findChild<ProductBrowser*>();
    ASSERT_NE(browser, nullptr);
    ProductGridModel* grid = browser->gridModel();
    QAbstractItemModelTester tester(grid, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The pointer is kept so that after the sale the test can check the catalog still holds the
    // same record instead of a rebuilt one.
    const ProductStock* zincCard = browser->catalog().find(zinc);
    ASSERT_NE(zincCard, nullptr);

    ModelSignals heard(grid);
    sell(zinc, "Zinc Tablets", 3, 1.0);
    EXPECT_EQ(heard.resets.count(), 0);
    ASSERT_EQ(heard.changed.count(), 1);
    const int row = grid->rowOf(zinc);
    // dataChanged carries (topLeft, bottomRight, roles), so argument 0 is the first changed index,
    // which must be Zinc's row.
    EXPECT_EQ(heard.changed.at(0).at(0).value<QModelIndex>().row(), row);
    EXPECT_EQ(browser->catalog().find(zinc), zincCard) << "the record was updated in place";
    // 9 received minus 3 sold.
    EXPECT_EQ(grid->productAt(row)->onHand, 6);

    // A new product is a new entry of the index: the grid starts again and shows it.
    store.clock.advance(std::chrono::seconds(1));
    state.addProduct(test::productInput("Bandages", 2.0));
    // The spy has counted since before the sale, so a total of 1 means the sale caused no reset
    // and the new product caused one.
    EXPECT_EQ(heard.resets.count(), 1);
    // addProduct's result is not kept, so the new product's id is found by name in the
    // controller's list.
    const auto bandages = std::find_if(state.products().begin(), state.products().end(),
                                       [](const ProductStock& p) { return p.product.name == "Bandages"; });
    ASSERT_NE(bandages, state.products().end());
    EXPECT_GE(grid->rowOf(bandages->product.id), 0);
}

TEST_F(ChangeAwareScreensTest, ReceiveDrawerRebuildsItsProductListOnlyWhenItsNamesMove) {
    // The drawer opens with Zinc already chosen; QPointer turns null if the drawer is deleted
    // before the final close().
    QPointer<AppDrawer> drawer = openReceiveStockDrawer(state, &window, zinc);
    // Waits for the drawer's open animation plus a small margin before reading its content.
    QTest::qWait(AppDrawer::animationMs + 30);
    auto* form = qobject_cast<ReceiveStockDrawer*>(drawer->content());
    ASSERT_NE(form, nullptr);
    SearchPicker* products = form->productBox();
    // Two entries: Zinc and Amoxicillin, the active products; the inactive Old Syrup is not
    // offered.
    ASSERT_EQ(products->count(), 2);
    // Refilling the picker resets its list of matches.
    QSignalSpy rebuilt(products->matchesModel(), &QAbstractItemModel::modelReset);

    sell(amoxicillin, "Amoxicillin", 1, 4.0);
    store.clock.advance(std::chrono::seconds(1));
    state.addSupplier(SupplierInput{"Kama", "", "", ""});
    EXPECT_EQ(rebuilt.count(), 0) << "stock figures and suppliers are not in the product list";
    EXPECT_EQ(form->chosenProductId(), std::optional<std::string>(zinc));

    store.clock.advance(std::chrono::seconds(1));
    // Renaming the chosen product changes a name in the list, so the picker is expected to refill
    // while keeping Zinc selected under its new name.
    state.updateProduct(test::productInput("Zinc Gluconate", 1.0, 2), zinc);
    EXPECT_GT(rebuilt.count(), 0);
    EXPECT_EQ(products->itemText(products->currentIndex()), QStringLiteral("Zinc Gluconate"))
        << "the choice survives the rebuild";
    drawer->close();
}

} // namespace
} // namespace tallymed
