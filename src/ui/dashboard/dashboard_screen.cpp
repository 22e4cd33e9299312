/*
 * Builds the dashboard inside a section scaffold: a grid of key-figure cards, the sales chart
 * panel, the getting-started checklist, and the recent-sales and stock-alert panels, all in one
 * body widget. Two paths drive it. refresh is connected to AppState::changed and also runs once at
 * construction; it decides from the user's permissions which parts show and pushes the state's
 * current figures into every part. The event filter on the body sends each resize to applyWidth,
 * which re-lays the cards and the two panels. Both paths go through placeCards, which rebuilds the
 * grid from m_cardShown and m_cardsPerRow.
 */
#include "ui/dashboard/dashboard_screen.h"

#include "app/app_state.h"
#include "core/auth/data_access.h"
#include "core/util/money.h"
#include "ui/dashboard/daily_sales_chart.h"
#include "ui/dashboard/dashboard_panels.h"
#include "ui/dashboard/expiry_pills.h"
#include "ui/dashboard/getting_started_panel.h"
#include "ui/inventory/receive_stock_drawer.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/kpi_card.h"
#include "ui/kit/page_header.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/theme.h"
#include "ui/products/product_drawer.h"
#include "ui/shell/shell_navigator.h"
#include "ui/suppliers/supplier_drawer.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>

#include <exception>

namespace tallymed {

// The order matters. m_body must exist before buildCards and buildChart, which parent their
// widgets to it. applyWidth runs before the first refresh, so m_cardsPerRow is already 4 rather
// than 0 by the time refresh may call placeCards, which divides by it.
DashboardScreen::DashboardScreen(AppState& state, ShellNavigator& navigator, QWidget* parent)
    : QWidget(parent), m_state(state), m_navigator(navigator) {
    setObjectName(QStringLiteral("dashboardScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scaffold = new SectionScaffold(QStringLiteral("Dashboard"), QString(), nullptr, this);
    layout->addWidget(m_scaffold);

    // The body has no parent until addBlock hands it to the scaffold.
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("dashboardBody"));
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(20);
    m_cardHost = buildCards();
    body->addWidget(m_cardHost);
    m_chartPanel = buildChart();
    body->addWidget(m_chartPanel);

    // The steps open the drawers themselves; a save the user may not make is refused by the
    // controller, as everywhere else.
    GettingStartedPanel::Actions actions{
        .addSupplier = [this] { showSupplierForm(m_state, this); },
        .addProduct = [this] { showProductForm(m_state, this); },
        .receiveStock = [this] { openReceiveStockDrawer(m_state, this); },
        .openSales = [this] { m_navigator.selectSection(AppSection::pos); },
        .finishWalkthrough = [this] { finishWalkthrough(); },
    };
    m_gettingStarted = new GettingStartedPanel(std::move(actions), m_body);
    body->addWidget(m_gettingStarted);

    m_panels = new QBoxLayout(QBoxLayout::LeftToRight);
    m_panels->setSpacing(cardGap);
    m_recentSales = new RecentSalesPanel(m_body);
    m_alerts = new StockAlertsPanel(m_body);
    m_panels->addWidget(m_recentSales, 3, Qt::AlignTop);
    m_panels->addWidget(m_alerts, 2, Qt::AlignTop);
    body->addLayout(m_panels);
    body->addStretch(1);
    m_scaffold->addBlock(m_body);

    // The filter is installed before the starting width is applied, so every later resize of the
    // body reaches applyWidth.
    m_body->installEventFilter(this);
    // Starts as if wide: fourCardsMinWidth (1180) gives four cards per row and side-by-side panels
    // until the first real resize reports the actual width.
    applyWidth(fourCardsMinWidth);
    connect(&m_state, &AppState::changed, this, &DashboardScreen::refresh);
    refresh();
}

QWidget* DashboardScreen::buildCards() {
    auto* host = new QWidget(m_body);
    host->setObjectName(QStringLiteral("kpiCards"));
    m_cardGrid = new QGridLayout(host);
    m_cardGrid->setContentsMargins(0, 0, 0, 0);
    m_cardGrid->setSpacing(cardGap);
    m_expiryPills = new ExpiryPills;
    // This order fixes the indices that refresh and placeCards use: 0 is today's sales, 1 low
    // stock, 2 expiring soon, 3 products. Only the expiry card gets the extra pills widget.
    m_cards = {
        new KpiCard(QStringLiteral("Today's Sales"), QString(), QString(), QStringLiteral("payments"), StatusTone::info),
        new KpiCard(QStringLiteral("Low Stock"), QString(), QStringLiteral("Products below reorder level"),
                    QStringLiteral("inventory_2"), StatusTone::success),
        new KpiCard(QStringLiteral("Expiring Soon"), QString(), QStringLiteral("Batches in the next 90 days"),
                    QStringLiteral("event"), StatusTone::success, m_expiryPills),
        new KpiCard(QStringLiteral("Products"), QString(), QStringLiteral("Active catalog items"),
                    QStringLiteral("medication"), StatusTone::neutral),
    };
    // The names follow the card order above.
    const char16_t* names[] = {u"todaySalesCard", u"lowStockCard", u"expiringSoonCard", u"productsCard"};
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        m_cards[i]->setObjectName(QString::fromUtf16(names[i]));
        // The cards are created without a parent and given the host here.
        m_cards[i]->setParent(host);
        m_cards[i]->setFixedHeight(cardHeight);
        // A minimum width of 0 lets the grid split its width evenly between cards, without being
        // held back by each card's content size.
        m_cards[i]->setMinimumWidth(0);
    }
    return host;
}

QWidget* DashboardScreen::buildChart() {
    auto* panel = new SurfacePanel(20, m_body);
    panel->setObjectName(QStringLiteral("salesChartPanel"));
    panel->contentLayout()->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Daily Sales"), panel);
    title->setObjectName(QStringLiteral("salesChartTitleLabel"));
    AppTheme::styleText(title, TextStyle::sectionTitle);
    auto* caption = new QLabel(QStringLiteral("Completed sales per day over the last 14 days, in GHS"), panel);
    caption->setObjectName(QStringLiteral("salesChartCaptionLabel"));
    AppTheme::styleText(caption, TextStyle::small, AppTheme::muted);
    panel->addWidget(title);
    panel->addWidget(caption);
    panel->contentLayout()->addSpacing(8);
    m_chart = new DailySalesChart(panel);
    m_chart->setFixedHeight(220);
    panel->addWidget(m_chart);
    return panel;
}

// Only resizes of the body are handled here, and every event is still passed on to the base
// filter, so none is swallowed.
bool DashboardScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body && event->type() == QEvent::Resize) {
        applyWidth(static_cast<QResizeEvent*>(event)->size().width());
    }
    return QWidget::eventFilter(watched, event);
}

void DashboardScreen::applyWidth(int width) {
    // For example, 1200 wide gives four cards and side-by-side panels, 1000 gives two cards and
    // side-by-side panels, and 900 gives two cards and stacked panels.
    const int perRow = width >= fourCardsMinWidth ? 4 : 2;
    if (perRow != m_cardsPerRow) {
        placeCards(perRow);
    }
    const bool sideBySide = width >= sideBySideMinWidth;
    // m_panelsApplied forces the first call to set direction, stretch and alignment even though
    // m_sideBySide already starts false. When stacked, zero stretch and no alignment let each
    // panel take the full width; side by side, they share 3:2 and align to the top.
    if (!m_panelsApplied || sideBySide != m_sideBySide) {
        m_panelsApplied = true;
        m_sideBySide = sideBySide;
        m_panels->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        m_panels->setStretch(0, sideBySide ? 3 : 0);
        m_panels->setStretch(1, sideBySide ? 2 : 0);
        const Qt::Alignment align = sideBySide ? Qt::AlignTop : Qt::Alignment();
        m_panels->setAlignment(m_recentSales, align);
        m_panels->setAlignment(m_alerts, align);
    }
}

void DashboardScreen::placeCards(int perRow) {
    m_cardsPerRow = perRow;
    for (KpiCard* card : m_cards) {
        // removeWidget only takes a card out of the grid; it stays a child of the host and is
        // added back below.
        m_cardGrid->removeWidget(card);
    }
    // The cards a user may see close up, so a cashier's row has no holes.
    int placed = 0;
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        m_cards[i]->setVisible(m_cardShown[i]);
        if (m_cardShown[i]) {
            // Cells are counted with placed, not i. For example, with two per row and cards 1 and
            // 2 hidden, the sales card lands at (0,0) and the products card at (0,1).
            m_cardGrid->addWidget(m_cards[i], placed / perRow, placed % perRow);
            ++placed;
        }
    }
    // Equal stretch on the used columns gives each card (width - gaps) / cards in a row.
    for (int column = 0; column < 4; ++column) {
        // Columns past perRow get stretch 0, so a two-wide grid does not keep columns 2 and 3
        // stretched from an earlier four-wide layout.
        m_cardGrid->setColumnStretch(column, column < perRow ? 1 : 0);
    }
    // The whole card host hides when the user may see no card at all.
    m_cardHost->setVisible(placed > 0);
}

void DashboardScreen::refresh() {
    // Recent sales need salesList, while the chart and the sales card need salesTotals. stock
    // alone governs both stock cards and the alerts panel.
    const bool salesList = m_state.hasAnyPermission(DataAccess::salesList());
    const bool salesTotals = m_state.hasAnyPermission(DataAccess::salesTotals());
    const bool stock = m_state.hasAnyPermission(DataAccess::stockFigures());
    const bool catalog = m_state.hasAnyPermission(DataAccess::catalogFigures());
    const std::array<bool, 4> shown{salesTotals, stock, stock, catalog};
    // The grid is rebuilt only when the set of visible cards changes, because placeCards removes
    // and re-adds every card.
    if (shown != m_cardShown) {
        m_cardShown = shown;
        placeCards(m_cardsPerRow);
    }
    m_chartPanel->setVisible(salesTotals);
    m_recentSales->setVisible(salesList);
    m_alerts->setVisible(stock);

    const auto& pharmacy = m_state.pharmacy();
    // A fixed name stands in while no pharmacy record is loaded.
    m_scaffold->header()->setSubtitle(
        QStringLiteral("Today at %1")
            .arg(pharmacy ? QString::fromStdString(pharmacy->name) : QStringLiteral("Harbor Lane Pharmacy")));

    // Figures are written to every card and panel, whether it is shown or hidden.
    const DashboardMetrics& metrics = m_state.dashboardMetrics();
    m_cards[0]->setValue(QString::fromStdString(formatMoney(metrics.todaySalesTotal)));
    m_cards[0]->setCaption(QStringLiteral("%1 transactions").arg(metrics.todaySalesCount));
    m_cards[1]->setValue(QString::number(metrics.lowStockCount));
    // A count of zero shows the success tone; any other count shows warning.
    m_cards[1]->setTone(metrics.lowStockCount == 0 ? StatusTone::success : StatusTone::warning);
    m_cards[2]->setValue(QString::number(metrics.expiringSoonCount));
    m_cards[2]->setTone(metrics.expiringSoonCount == 0 ? StatusTone::success : StatusTone::warning);
    m_cards[3]->setValue(QString::number(metrics.activeProductCount));
    // The pills count the same expiringSoon list the alerts panel draws from, measured against the
    // state's clock, so their totals can be larger than the panel's five expiring rows.
    m_expiryPills->setBuckets(countExpiryBuckets(m_state.expiringSoon(), m_state.clock().now()));

    m_chart->setTotals(m_state.dailySalesTotals());

    const OnboardingStatus& onboarding = m_state.onboardingStatus();
    m_gettingStarted->setVisible(!onboarding.walkthroughComplete);
    // busy is passed on so the checklist can hold back its finish action while the state is
    // working.
    m_gettingStarted->setStatus(onboarding, m_state.busy());

    // Both panels rebuild all their rows on every refresh.
    m_recentSales->setSales(m_state.recentSales());
    m_alerts->setAlerts(m_state.lowStock(), m_state.expiringSoon());
}

void DashboardScreen::finishWalkthrough() {
    // The guard lets the code tell whether this screen was deleted while m_state.finishWalkthrough
    // ran; a failure shows an error snack only if the screen still exists, then returns.
    const QPointer<DashboardScreen> self(this);
    try {
        m_state.finishWalkthrough();
    } catch (const std::exception& error) {
        if (self) {
            showErrorSnack(this, error);
        }
        return;
    }
    // The success snack and the focus change only happen when the screen still exists and is
    // visible.
    if (self && isVisible()) {
        // The finished checklist hid the focused button, and Qt handed the focus on to the next
        // control in the window ("Sign out"): it stays on the dashboard instead.
        setFocus(Qt::OtherFocusReason);
        showSuccessSnack(this, QStringLiteral("Walkthrough completed."));
    }
}

} // namespace tallymed
