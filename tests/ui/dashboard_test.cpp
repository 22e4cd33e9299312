// The dashboard through real widgets offscreen, the real controller and a real store.
#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/dashboard/daily_sales_chart.h"
#include "ui/dashboard/dashboard_panels.h"
#include "ui/dashboard/dashboard_screen.h"
#include "ui/dashboard/expiry_pills.h"
#include "ui/dashboard/getting_started_panel.h"
#include "ui/inventory/inventory_screen.h"
#include "ui/inventory/receive_stock_drawer.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kpi_card.h"
#include "ui/kit/page_header.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/table_panel.h"
#include "ui/products/product_drawer.h"
#include "ui/reports/reports_screen.h"
#include "ui/shell/shell_navigator.h"
#include "ui/suppliers/supplier_drawer.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::outputPath;

using test::SetUpStore;

// Records each section a dashboard click asks for; tests assert on selected to see whether
// anything navigated.
class FakeNavigator : public ShellNavigator {
public:
    void selectSection(AppSection section) override { selected.push_back(section); }
    AppSection selectedSection() const override { return AppSection::dashboard; }
    std::vector<AppSection> selected;
};

class DashboardTest : public ::testing::Test {
protected:
    // initialize() runs before any sign-in; the controller was built on the store's db and clock
    // with an empty CloudConfig.
    void SetUp() override { state.initialize(); }

    // Signs the administrator in, which reloads the workspace, and builds a fresh screen on it.
    DashboardScreen& openDashboard(int width = 1280, int height = 720) {
        // The first call signs in (which reloads the workspace); later calls refresh so writes
        // made since appear. Each call replaces screen, so a reference returned by an earlier call
        // points to a destroyed screen.
        if (!state.currentUser()) {
            test::signInAdmin(state, store);
        } else {
            state.refreshWorkspace();
        }
        screen = std::make_unique<DashboardScreen>(state, navigator, nullptr);
        screen->resize(width, height);
        screen->show();
        QCoreApplication::processEvents();
        return *screen;
    }

    void sell(const std::string& productId, std::int64_t quantity, double price) {
        // Moves the store clock on before each sale so sales get distinct times; the sale goes
        // straight to the db as the admin on register T1, paid exactly quantity * price.
        store.tick();
        store.db->completeSale(store.admin, "T1", {test::cartLine(productId, "Item", quantity, price)},
                               test::cashPayment(static_cast<double>(quantity) * price), store.pharmacy,
                               store.pharmacy.id);
    }

    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    FakeNavigator navigator;
    std::unique_ptr<DashboardScreen> screen;
};

TEST(ExpiryWindows, BucketsByDaysLeft) {
    const TimePoint midnight = fromLocal(DateTime{2025, 3, 5});
    std::vector<StockAlert> alerts;
    // Against midnight 5 March: 0 and 30 fall in the 30-day bucket, 31 and 60 in 60, 61 and 90 in
    // 90; 91 and -3 count nowhere, giving {2, 2, 2}.
    for (const int days : {0, 30, 31, 60, 61, 90, 91, -3}) {
        StockAlert alert;
        alert.expiryDate = addDays(DateTime{2025, 3, 5}, days);
        alerts.push_back(alert);
    }
    alerts.push_back(StockAlert{}); // a low-stock entry without a date counts nowhere
    // An expired batch (a list loaded before midnight) is not "within 30 days": it can no longer be sold.
    EXPECT_EQ(countExpiryBuckets(alerts, midnight), (ExpiryBuckets{2, 2, 2}));
}

TEST_F(DashboardTest, ExpiringSoonCardAndItsPillsFollowTheBatchesWindows) {
    // Pinned to midnight so dayFromToday gives whole-day offsets for the seven batches.
    store.setNow(DateTime{2025, 3, 5, 0, 0, 0});
    const std::string product = test::addProduct(store, "Amoxicillin", 5.0);
    for (const int days : {0, 30, 31, 60, 61, 90, 91}) {
        test::receive(store, product, 4, test::dayFromToday(store, days));
    }
    openDashboard(); // signs in; every write moved the clock on by a millisecond
    // Exactly midnight again, so each batch's days left equal its calendar distance.
    store.setNow(DateTime{2025, 3, 5, 0, 0, 0});
    DashboardScreen& dash = openDashboard();
    // Cards index 2 is expiring soon: six batches from day 0 through 90.
    EXPECT_EQ(dash.cards()[2]->value(), QStringLiteral("6")); // the batch 91 days away is outside
    EXPECT_EQ(dash.expiryPills()->pill30()->text(), QStringLiteral("30d 2"));
    EXPECT_EQ(dash.expiryPills()->pill60()->text(), QStringLiteral("60d 2"));
    EXPECT_EQ(dash.expiryPills()->pill90()->text(), QStringLiteral("90d 2"));
    EXPECT_EQ(dash.expiryPills()->pill30()->tone(), StatusTone::danger);
    EXPECT_EQ(dash.expiryPills()->pill60()->tone(), StatusTone::warning);
    EXPECT_EQ(dash.expiryPills()->pill90()->tone(), StatusTone::info);
}

TEST_F(DashboardTest, FiguresRecentSalesAndChartFollowTheSales) {
    DashboardScreen& empty = openDashboard();
    EXPECT_EQ(empty.scaffold()->header()->subtitleLabel()->text(), QStringLiteral("Today at Harbor Lane Pharmacy"));
    EXPECT_EQ(empty.cards()[0]->value(), QStringLiteral("GHS 0.00"));
    EXPECT_EQ(empty.cards()[0]->findChild<QLabel*>(QStringLiteral("kpiCaptionLabel"))->text(),
              QStringLiteral("0 transactions"));
    EXPECT_TRUE(empty.recentSales()->rows().empty());
    EXPECT_TRUE(empty.recentSales()->emptyState()->isVisibleTo(&empty));
    EXPECT_TRUE(empty.stockAlerts()->emptyState()->isVisibleTo(&empty));

    const std::string product = test::addProduct(store, "Paracetamol", 2.5);
    // 500 units, enough for every sale below.
    test::receive(store, product, 500, "", 2.5);
    // Three days ago one sale; today eight, so the list shows the six newest.
    store.setNow(DateTime{2025, 3, 2, 15, 0, 0});
    sell(product, 4, 2.5);
    store.setNow(DateTime{2025, 3, 5, 9, 7, 0});
    for (int i = 0; i < 8; ++i) {
        sell(product, i + 1, 2.5);
    }
    DashboardScreen& dash = openDashboard();
    // Eight sales of 1 to 8 units at 2.50 make 36 units, 90.00; the earlier sale on 2 March is not
    // today's.
    EXPECT_EQ(dash.cards()[0]->value(), QStringLiteral("GHS 90.00")); // (1 + ... + 8) * 2.50
    EXPECT_EQ(dash.cards()[0]->findChild<QLabel*>(QStringLiteral("kpiCaptionLabel"))->text(),
              QStringLiteral("8 transactions"));
    ASSERT_EQ(dash.recentSales()->rows().size(), 6u);
    // The newest sale is the last one, of 8 units, so rows are newest first and only six are kept.
    EXPECT_EQ(dash.recentSales()->rows().front()->sale().itemCount, 8); // newest first
    EXPECT_FALSE(dash.recentSales()->emptyState()->isVisibleTo(&dash));
    const QLabel* time = dash.recentSales()->rows().front()->findChild<QLabel*>(QStringLiteral("saleTimeLabel"));
    EXPECT_EQ(time->text(), QStringLiteral("05/03/2025 09:07 - 8 items"));

    // Fourteen bars, today last and highlighted, zero on the days without sales.
    QBarSet* bars = dash.salesChart()->barSet();
    // Fourteen days ending 5 March: index 13 is today with 90.00, index 10 is 2 March with 4 *
    // 2.50 = 10.00.
    ASSERT_EQ(bars->count(), 14);
    for (int i = 0; i < 14; ++i) {
        const double expected = i == 13 ? 90.0 : i == 10 ? 10.0 : 0.0;
        EXPECT_DOUBLE_EQ(bars->at(i), expected) << "bar " << i;
    }
    EXPECT_EQ(dash.salesChart()->highlightedBar(), 13);
    EXPECT_TRUE(bars->isBarSelected(13));
    EXPECT_FALSE(bars->isBarSelected(10));
    // Thirteen days before 05/03 in 2025 is 20/02.
    EXPECT_EQ(dash.salesChart()->dayAxis()->categories().front(), QStringLiteral("20/02"));
    EXPECT_EQ(dash.salesChart()->dayAxis()->categories().back(), QStringLiteral("05/03"));
}

TEST_F(DashboardTest, AlertsShowFiveLowStockRowsThenTheExpiringOnes) {
    for (int i = 1; i <= 7; ++i) {
        // Reorder level 10 with 2 received, so each of the seven is low stock and the card reads
        // 7.
        const std::string id = test::addProduct(store, "Low " + std::to_string(i), 1.0, 10);
        test::receive(store, id, 2);
    }
    const std::string dated = test::addProduct(store, "Dated", 1.0);
    test::receive(store, dated, 20, test::dayFromToday(store, 40));
    StockReceiptInput numbered;
    numbered.productId = dated;
    numbered.batchNumber = "LOT-9";
    // Ten days ahead, before the 40-day batch, so LOT-9 comes first among the expiry rows.
    numbered.expiryDate = addDays(DateTime{2025, 3, 5}, 10);
    numbered.quantity = 3;
    numbered.sellingPrice = 1.0;
    numbered.receivedAt = DateTime{2025, 3, 5, 9, 0, 0};
    test::receive(store, numbered);
    DashboardScreen& dash = openDashboard();
    EXPECT_EQ(dash.cards()[1]->value(), QStringLiteral("7"));
    const std::vector<AlertRow*> rows = dash.stockAlerts()->rows();
    // Only seven rows: five of the seven low-stock products, then the two expiring batches, so
    // low-stock rows stop at five.
    ASSERT_EQ(rows.size(), 7u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(rows[i]->isExpiry()) << i;
        EXPECT_EQ(rows[i]->detailText(), QStringLiteral("On hand 2, reorder at 10"));
    }
    // Soonest first, as the controller's list has them; a missing batch number reads "-".
    EXPECT_TRUE(rows[5]->isExpiry());
    EXPECT_EQ(rows[5]->titleText(), QStringLiteral("Dated"));
    EXPECT_EQ(rows[5]->detailText(), QStringLiteral("Batch LOT-9 expires 15/03/2025"));
    // The 40-day batch was received without a batch number; 5 March plus 40 days is 14 April.
    EXPECT_EQ(rows[6]->detailText(), QStringLiteral("Batch - expires 14/04/2025"));
}

TEST_F(DashboardTest, ChecklistFollowsTheOnboardingFlags) {
    // Only an inactive product and an expired batch: neither step counts as done.
    ProductInput retired = test::productInput("Retired", 1.0);
    retired.isActive = false;
    test::addProduct(store, retired);
    const std::string old = test::addProduct(store, "Old stock", 1.0);
    test::receive(store, old, 5, test::dayFromToday(store, -2));
    test::addSupplier(store, "Accra Medical Supplies");

    DashboardScreen& dash = openDashboard();
    GettingStartedPanel* list = dash.gettingStarted();
    ASSERT_TRUE(list->isVisibleTo(&dash));
    EXPECT_EQ(list->headingLabel()->text(), QStringLiteral("Set up your first sale"));
    EXPECT_FALSE(list->finishButton()->isVisibleTo(&dash));
    // The supplier and the active "Old stock" product are there; its only batch has expired.
    const bool expectedDone[] = {true, true, false, false};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list->steps()[i]->isDone(), expectedDone[i]) << i;
        EXPECT_EQ(list->steps()[i]->button()->isEnabled(), !expectedDone[i]) << i;
    }
    // A done step's button is disabled, so the click opens no drawer.
    QTest::mouseClick(list->steps()[1]->button(), Qt::LeftButton); // done: disabled, ignored
    EXPECT_EQ(AppDrawer::openOn(&dash), nullptr);
    QTest::mouseClick(list->steps()[3]->button(), Qt::LeftButton);
    EXPECT_EQ(navigator.selected, std::vector<AppSection>{AppSection::pos});

    // Fresh stock without an expiry date plus one sale completes every step.
    test::receive(store, old, 50);
    sell(old, 1, 1.0);
    {
        DashboardScreen& ready = openDashboard();
        GettingStartedPanel* done = ready.gettingStarted();
        EXPECT_EQ(done->headingLabel()->text(), QStringLiteral("Tallymed is ready for daily use."));
        for (ChecklistStep* step : done->steps()) {
            EXPECT_TRUE(step->isDone());
            EXPECT_FALSE(step->button()->isEnabled());
        }
        ASSERT_TRUE(done->finishButton()->isVisibleTo(&ready));
        ASSERT_TRUE(done->finishButton()->isEnabled());
        // Finishing marks the walkthrough complete, hides the list and shows a toast on the
        // window, found by searching its AppToast children.
        QTest::mouseClick(done->finishButton(), Qt::LeftButton);
        EXPECT_TRUE(state.onboardingStatus().walkthroughComplete);
        EXPECT_FALSE(done->isVisibleTo(&ready));
        QStringList toasts;
        for (const AppToast* toast : ready.window()->findChildren<AppToast*>()) {
            toasts << toast->text();
        }
        EXPECT_TRUE(toasts.contains(QStringLiteral("Walkthrough completed."))) << toasts.join(u'|').toStdString();
    }
}

TEST_F(DashboardTest, ChecklistStepsOpenTheirDrawersOnTheDashboard) {
    DashboardScreen& dash = openDashboard();
    GettingStartedPanel* list = dash.gettingStarted();
    const std::function<bool(QWidget*)> isExpected[] = {
        [](QWidget* w) { return qobject_cast<SupplierDrawer*>(w) != nullptr; },
        [](QWidget* w) { return qobject_cast<ProductDrawer*>(w) != nullptr; },
        [](QWidget* w) { return qobject_cast<ReceiveStockDrawer*>(w) != nullptr; },
    };
    // The first three steps each open their drawer on the dashboard itself; closing each before
    // the next keeps openOn seeing only one.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(list->steps()[i]->text().toStdString());
        QTest::mouseClick(list->steps()[i]->button(), Qt::LeftButton);
        AppDrawer* drawer = AppDrawer::openOn(&dash);
        ASSERT_NE(drawer, nullptr);
        EXPECT_TRUE(isExpected[i](drawer->content()));
        drawer->close();
        EXPECT_EQ(AppDrawer::openOn(&dash), nullptr);
    }
    EXPECT_TRUE(navigator.selected.empty()) << "the drawers open where the manager is";
}

// Every card and panel shows only what the user's keys grant about its data: a cashier, who may
// look sales up ("pos.viewSales"), sees neither the takings nor the stock.
TEST_F(DashboardTest, EachFigureShowsOnlyToTheKeysOfItsData) {
    const std::string product = test::addProduct(store, "Amoxicillin", 5.0, 10);
    test::receive(store, product, 4, test::dayFromToday(store, 20));
    sell(product, 1, 5.0);
    struct Case {
        const char* who;
        PermissionSet keys;
        // Today's sales, low stock, expiring soon, products; then chart, recent sales, alerts.
        std::array<bool, 4> cards;
        bool chart, recent, alerts;
    } cases[] = {
        {"cashier", UserRolePreset::permissionsFor("cashier"), {false, false, false, true}, false, true, false},
        {"inventory clerk",
         UserRolePreset::permissionsFor("inventory_clerk"),
         {false, true, true, true},
         false,
         false,
         true},
        {"viewer", UserRolePreset::permissionsFor("viewer"), {true, true, true, true}, true, true, true},
        {"no keys", PermissionSet{}, {false, false, false, false}, false, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each pass signs in a new user with the viewer role name but only the case's keys, so the
        // keys alone decide what shows.
        test::signInWithPermissions(state, store, "user" + std::to_string(++n), "viewer", c.keys);
        DashboardScreen& dash = openDashboard();
        std::array<bool, 4> shown{};
        for (std::size_t i = 0; i < shown.size(); ++i) {
            shown[i] = dash.cards()[i]->isVisibleTo(&dash);
        }
        EXPECT_EQ(shown, c.cards) << c.who;
        EXPECT_EQ(dash.salesChart()->isVisibleTo(&dash), c.chart) << c.who;
        EXPECT_EQ(dash.recentSales()->isVisibleTo(&dash), c.recent) << c.who;
        EXPECT_EQ(dash.stockAlerts()->isVisibleTo(&dash), c.alerts) << c.who;
        // The cards that stay close up from the first column: no hole where a hidden one was.
        std::vector<int> xs;
        for (const KpiCard* card : dash.cards()) {
            if (card->isVisibleTo(&dash)) {
                xs.push_back(card->x());
            }
        }
        if (!xs.empty()) {
            EXPECT_EQ(xs.front(), 0) << c.who;
        }
    }
}

// One definition of the expiry windows: the dashboard, the expiry calendar and the reports count a
// batch the same way. A batch expiring today is still sold today ("Expires today"), so it is
// within 30 days; an expired one is counted apart, never as "within 30 days".
TEST_F(DashboardTest, EveryExpiryFigureAgreesAndTodaysBatchIsNotExpiringSoon) {
    const std::string product = test::addProduct(store, "Amoxicillin", 5.0);
    for (const int days : {-5, 0, 1, 30, 31, 45, 200}) {
        test::receive(store, product, 3, test::dayFromToday(store, days));
    }
    // Late in the evening: counted in hours, the batch expiring tomorrow would read 0 days.
    store.setNow(DateTime{2025, 3, 5, 21, 30, 0});
    DashboardScreen& dash = openDashboard();
    // Day -5 is expired and day 200 is outside 90 days, leaving 0, 1, 30, 31 and 45; the 30-day
    // pill has 0, 1, 30 and the 60-day pill 31, 45.
    EXPECT_EQ(dash.cards()[2]->value(), QStringLiteral("5")); // 0, 1, 30, 31, 45
    EXPECT_EQ(dash.expiryPills()->pill30()->text(), QStringLiteral("30d 3"));
    EXPECT_EQ(dash.expiryPills()->pill60()->text(), QStringLiteral("60d 2"));

    InventoryScreen inventory(state);
    const std::vector<int> calendar = inventory.expiryTimeline()->bucketCounts();
    ASSERT_EQ(calendar.size(), 5u);
    // The five calendar buckets are expired 1, 0 to 30 days 3, 31 to 60 days 2, 61 to 90 days 0
    // and beyond 1 (day 200); the middle three add up to the card's 5.
    EXPECT_EQ(calendar, (std::vector<int>{1, 3, 2, 0, 1}));
    EXPECT_EQ(calendar[1] + calendar[2] + calendar[3], dash.cards()[2]->value().toInt());

    QStringList statuses;
    const InventoryBatchesModel* batches = inventory.batchesModel();
    for (int row = 0; row < batches->rowCount(); ++row) {
        const QString expiry = batches->index(row, InventoryBatchesModel::expiry).data().toString();
        // Keeps only the batches for today and tomorrow; sorting makes the comparison independent
        // of row order.
        if (expiry == QStringLiteral("05/03/2025") || expiry == QStringLiteral("06/03/2025")) {
            statuses << expiry + QStringLiteral(" ") +
                            batches->index(row, InventoryBatchesModel::status).data().toString();
        }
    }
    statuses.sort();
    EXPECT_EQ(statuses,
              (QStringList{QStringLiteral("05/03/2025 Expires today"), QStringLiteral("06/03/2025 Expires soon")}));

    ReportsScreen reports(state);
    reports.selectReport(ReportsScreen::expiringSoon);
    EXPECT_EQ(reports.summaryText(), QStringLiteral("5 batches in 90 days"));
    auto* table = qobject_cast<TablePanel*>(reports.reportBody());
    ASSERT_NE(table, nullptr);
    const QAbstractItemModel* rows = table->tableView()->model();
    ASSERT_EQ(rows->rowCount(), 5);
    // Column 4 is the status; today's batch reads "Expires today", ahead of the next batch.
    EXPECT_EQ(rows->index(0, 4).data().toString(), QStringLiteral("Expires today"));
    EXPECT_EQ(rows->index(1, 4).data().toString(), QStringLiteral("Expiring soon"));
}

TEST_F(DashboardTest, CardsAndPanelsFollowTheAvailableWidth) {
    DashboardScreen& dash = openDashboard(1400, 900);
    struct Case {
        int width;
        int perRow;
        bool sideBySide;
    } cases[] = {{1400, 4, true}, {1100, 2, true}, {900, 2, false}, {1400, 4, true}};
    for (const Case& c : cases) {
        dash.resize(c.width, 900);
        QCoreApplication::processEvents();
        const QWidget* body = dash.findChild<QWidget*>(QStringLiteral("dashboardBody"));
        ASSERT_NE(body, nullptr);
        // The body is the available width; the breakpoints are decided on it.
        EXPECT_EQ(dash.cardsPerRow(), body->width() >= DashboardScreen::fourCardsMinWidth ? 4 : 2) << c.width;
        EXPECT_EQ(dash.cardsPerRow(), c.perRow) << c.width;
        EXPECT_EQ(dash.panelsSideBySide(), c.sideBySide) << c.width;
        // Cards share the body width less the gaps between them, e.g. four per row take (width - 3
        // * cardGap) / 4 each, within a pixel.
        const int expectedWidth = (body->width() - DashboardScreen::cardGap * (c.perRow - 1)) / c.perRow;
        for (const KpiCard* card : dash.cards()) {
            EXPECT_NEAR(card->width(), expectedWidth, 1) << c.width;
            EXPECT_EQ(card->height(), DashboardScreen::cardHeight);
        }
        if (c.sideBySide) {
            EXPECT_EQ(dash.recentSales()->y(), dash.stockAlerts()->y());
            // Side by side, the alerts panel is about two thirds the width of recent sales, within
            // 4 pixels.
            EXPECT_NEAR(dash.recentSales()->width() * 2.0 / 3.0, dash.stockAlerts()->width(), 4.0);
        } else {
            EXPECT_GT(dash.stockAlerts()->y(), dash.recentSales()->y());
            EXPECT_EQ(dash.recentSales()->width(), dash.stockAlerts()->width());
        }
    }
}

TEST_F(DashboardTest, ScreenshotWithData) {
    test::addSupplier(store, "Accra Medical Supplies");
    const char* names[] = {"Paracetamol 500mg", "Amoxicillin 250mg", "Ibuprofen 400mg", "Vitamin C 1000mg",
                           "ORS Sachets"};
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        // The first two products have reorder level 500 against 300 received, so they show as low
        // stock.
        ids.push_back(test::addProduct(store, names[i], 4.5 + i, i < 2 ? 500 : 0));
        test::receive(store, ids.back(), 300, test::dayFromToday(store, 20 + 25 * i), 4.5 + i);
    }
    for (int day = 13; day >= 0; --day) {
        store.setNow(addDays(DateTime{2025, 3, 5, 10, 0, 0}, -day));
        // Sales per day are (day * 7) % 5 + 1; on days 4 and 9 the -9 makes the count negative, so
        // those days have no sales.
        for (int n = 0; n < (day * 7) % 5 + (day == 4 || day == 9 ? -9 : 1); ++n) {
            // Cycles through the five products, selling 1 to 3 units at 4.50 to 8.50.
            sell(ids[static_cast<std::size_t>(n % 5)], 1 + n % 3, 4.5 + n % 5);
        }
    }
    store.setNow(DateTime{2025, 3, 5, 16, 30, 0});
    DashboardScreen& dash = openDashboard(1280, 720);
    // The wait gives the chart and layout time to paint before the grab.
    QTest::qWait(200);
    ASSERT_EQ(dash.size(), QSize(1280, 720));
    ASSERT_TRUE(dash.grab().save(outputPath(QStringLiteral("dashboard-1280x720.png"))));
    // The whole page at once, to look at every block.
    dash.resize(1280, 1500);
    QTest::qWait(200);
    EXPECT_TRUE(dash.grab().save(outputPath(QStringLiteral("dashboard.png"))));
}

} // namespace
} // namespace tallymed
