#pragma once

#include <QWidget>

#include <array>

class QBoxLayout;
class QGridLayout;

namespace tallymed {

class AppState;
class DailySalesChart;
class ExpiryPills;
class GettingStartedPanel;
class KpiCard;
class RecentSalesPanel;
class SectionScaffold;
class ShellNavigator;
class StockAlertsPanel;

// The first section of the shell: four key figures, the daily sales chart, the getting-started
// checklist until the walkthrough is finished, the recent sales and the stock alerts. It holds
// no state of its own: it redraws from the controller's last workspace reload on every change.
//
// Each card and panel shows only when the user's keys grant its data (core/auth/data_access.h).
// The key figures stand four in a row from 1180 wide, else two; recent sales and alerts stand
// side by side (three fifths and two fifths) from 980 wide, else one above the other.
class DashboardScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int fourCardsMinWidth = 1180;
    static constexpr int sideBySideMinWidth = 980;
    static constexpr int cardHeight = 224;
    static constexpr int cardGap = 16;

    DashboardScreen(AppState& state, ShellNavigator& navigator, QWidget* parent = nullptr);

    // The cards in order: today's sales, low stock, expiring soon, products.
    const std::array<KpiCard*, 4>& cards() const { return m_cards; }
    ExpiryPills* expiryPills() const { return m_expiryPills; }
    DailySalesChart* salesChart() const { return m_chart; }
    GettingStartedPanel* gettingStarted() const { return m_gettingStarted; }
    RecentSalesPanel* recentSales() const { return m_recentSales; }
    StockAlertsPanel* stockAlerts() const { return m_alerts; }
    SectionScaffold* scaffold() const { return m_scaffold; }
    int cardsPerRow() const { return m_cardsPerRow; }
    bool panelsSideBySide() const { return m_sideBySide; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildCards();
    QWidget* buildChart();
    void applyWidth(int width);
    void placeCards(int perRow);
    void refresh();
    void finishWalkthrough();

    AppState& m_state;
    ShellNavigator& m_navigator;
    SectionScaffold* m_scaffold;
    QWidget* m_body;
    QGridLayout* m_cardGrid = nullptr;
    std::array<KpiCard*, 4> m_cards{};
    ExpiryPills* m_expiryPills = nullptr;
    DailySalesChart* m_chart = nullptr;
    GettingStartedPanel* m_gettingStarted;
    QBoxLayout* m_panels;
    RecentSalesPanel* m_recentSales;
    StockAlertsPanel* m_alerts;
    int m_cardsPerRow = 0;
    // Which cards the signed-in user's keys let them see, as last placed.
    std::array<bool, 4> m_cardShown{true, true, true, true};
    QWidget* m_cardHost = nullptr;
    QWidget* m_chartPanel = nullptr;
    bool m_sideBySide = false;
    bool m_panelsApplied = false;
};

} // namespace tallymed
