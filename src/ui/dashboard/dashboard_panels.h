#pragma once

#include "core/models/entities.h"
#include "ui/kit/surface_panel.h"

#include <vector>

class QLabel;
class QVBoxLayout;

namespace tallymed {

class EmptyState;

// One sale of the dashboard's recent-sales list: the receipt number (monospaced) above the
// sale time and the item count, the payment method in a neutral pill and the total, right-aligned
// in a column 110 wide.
class SaleRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int totalWidth = 110;

    explicit SaleRow(const SaleSummary& sale, QWidget* parent = nullptr);
    const SaleSummary& sale() const { return m_sale; }

private:
    SaleSummary m_sale;
};

// "Recent Sales": the first six of the given sales, or a compact empty state.
class RecentSalesPanel : public SurfacePanel {
    Q_OBJECT

public:
    static constexpr std::size_t maxRows = 6;

    explicit RecentSalesPanel(QWidget* parent = nullptr);
    void setSales(const std::vector<SaleSummary>& sales);
    std::vector<SaleRow*> rows() const { return m_rows; }
    EmptyState* emptyState() const { return m_empty; }

private:
    QVBoxLayout* m_list;
    EmptyState* m_empty;
    std::vector<SaleRow*> m_rows;
};

// One stock alert: an expiring batch (amber calendar, "Batch {number} expires {date}") or a
// low-stock product (red warning, "On hand {quantity}, reorder at {level}").
class AlertRow : public QWidget {
    Q_OBJECT

public:
    explicit AlertRow(const StockAlert& alert, QWidget* parent = nullptr);
    const StockAlert& alert() const { return m_alert; }
    QString titleText() const;
    QString detailText() const;
    bool isExpiry() const { return m_alert.expiryDate.has_value(); }

private:
    StockAlert m_alert;
    QLabel* m_title;
    QLabel* m_detail;
};

// "Stock Alerts": the first five low-stock entries, then the first five expiring ones.
class StockAlertsPanel : public SurfacePanel {
    Q_OBJECT

public:
    static constexpr std::size_t maxPerKind = 5;

    explicit StockAlertsPanel(QWidget* parent = nullptr);
    void setAlerts(const std::vector<StockAlert>& lowStock, const std::vector<StockAlert>& expiring);
    std::vector<AlertRow*> rows() const { return m_rows; }
    EmptyState* emptyState() const { return m_empty; }

private:
    QVBoxLayout* m_list;
    EmptyState* m_empty;
    std::vector<AlertRow*> m_rows;
};

} // namespace tallymed
