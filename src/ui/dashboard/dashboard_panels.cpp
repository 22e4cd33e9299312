/*
 * Builds the dashboard's two list panels and the rows inside them. RecentSalesPanel and
 * StockAlertsPanel each own a vertical list layout and an empty state that are created once. Each
 * call to setSales or setAlerts deletes every row and divider in the list, then builds new SaleRow
 * or AlertRow widgets from the given records. The empty state shows only when no row was added.
 * Each row keeps its own copy of its record, so a panel holds no reference to the caller's
 * vectors. Dividers go only between rows.
 */
#include "ui/dashboard/dashboard_panels.h"

#include "ui/kit/count_text.h"

#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/kit/divider.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/money_text.h"
#include "ui/kit/mono_text.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallymed {

namespace {

// Both panels use this heading and give it the same object name, so a lookup by that name has to
// start from the panel it belongs to.
QLabel* panelHeading(const QString& text, QWidget* parent) {
    auto* heading = new QLabel(text, parent);
    heading->setObjectName(QStringLiteral("panelHeadingLabel"));
    AppTheme::styleText(heading, TextStyle::sectionTitle);
    return heading;
}

// A Material icon on a small tinted circle.
class AlertIcon : public QWidget {
public:
    AlertIcon(QString name, QRgb color, QWidget* parent) : QWidget(parent), m_name(std::move(name)), m_color(color) {
        setFixedSize(32, 32);
    }

protected:
    // Paints the circle in the icon colour at 12% opacity, then the icon inset by 7 on each side.
    // On the 32 by 32 widget that gives an 18 by 18 icon in the centre.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor wash = QColor::fromRgba(m_color);
        wash.setAlphaF(0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawEllipse(QRectF(rect()));
        paintMaterialIcon(painter, QRectF(rect()).adjusted(7, 7, -7, -7), m_name, QColor::fromRgba(m_color));
    }

private:
    QString m_name;
    QRgb m_color;
};

// Always takes item 0 until takeAt returns null. Each item's widget is deleted with it; for a
// spacer item widget() is null and deleting null does nothing. Only row and divider widgets are
// ever added here.
void clearRows(QVBoxLayout* list) {
    while (QLayoutItem* item = list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

SaleRow::SaleRow(const SaleSummary& sale, QWidget* parent) : QWidget(parent), m_sale(sale) {
    setObjectName(QStringLiteral("saleRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* number = new MonoText(QString::fromStdString(sale.receiptNumber), QColor(), this);
    number->setObjectName(QStringLiteral("saleReceiptLabel"));
    // Both values go into one two-argument arg call, which substitutes in a single pass, so a "%2"
    // inside the date text is not replaced a second time.
    auto* when = new QLabel(QStringLiteral("%1 - %2")
                                .arg(QString::fromStdString(formatShortDateTime(sale.saleDate)),
                                     itemCountText(sale.itemCount)),
                            this);
    when->setObjectName(QStringLiteral("saleTimeLabel"));
    AppTheme::styleText(when, TextStyle::small, AppTheme::muted);
    texts->addWidget(number);
    texts->addWidget(when);
    row->addLayout(texts, 1);
    auto* method = new StatusPill(QString::fromStdString(sale.paymentMethod), StatusTone::neutral, QString(), this);
    method->setObjectName(QStringLiteral("salePaymentPill"));
    row->addWidget(method, 0, Qt::AlignVCenter);
    auto* total = new MoneyText(sale.total, true, this);
    total->setObjectName(QStringLiteral("saleTotalText"));
    // The fixed width lines the totals of all rows up in one right-aligned column, however long
    // each amount is.
    total->setFixedWidth(totalWidth);
    row->addWidget(total, 0, Qt::AlignVCenter);
}

// The list layout starts without a parent and is taken over when it is added to contentLayout. The
// empty state sits below the list, and the trailing stretch keeps both at the top when the panel
// is taller than its content.
RecentSalesPanel::RecentSalesPanel(QWidget* parent)
    : SurfacePanel(20, parent), m_list(new QVBoxLayout),
      m_empty(new EmptyState(QStringLiteral("receipt_long"), QStringLiteral("No sales yet."),
                             QStringLiteral("Recent sales will appear after your first completed sale."), nullptr,
                             true, this)) {
    setObjectName(QStringLiteral("recentSalesPanel"));
    contentLayout()->addWidget(panelHeading(QStringLiteral("Recent Sales"), this));
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    contentLayout()->addLayout(m_list);
    m_empty->setObjectName(QStringLiteral("recentSalesEmptyState"));
    contentLayout()->addWidget(m_empty);
    contentLayout()->addStretch(1);
}

void RecentSalesPanel::setSales(const std::vector<SaleSummary>& sales) {
    clearRows(m_list);
    // Clears the row pointers after clearRows has deleted their widgets, so rows() never returns a
    // deleted row.
    m_rows.clear();
    // Only the first maxRows (6) sales show, in the order given. For example, 10 sales give 6 rows
    // with 5 dividers, and 0 sales give no rows and show the empty state.
    const std::size_t count = std::min(sales.size(), maxRows);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            m_list->addWidget(new Divider(Qt::Horizontal, this));
        }
        auto* row = new SaleRow(sales[i], this);
        m_rows.push_back(row);
        m_list->addWidget(row);
    }
    m_empty->setVisible(count == 0);
}

AlertRow::AlertRow(const StockAlert& alert, QWidget* parent)
    : QWidget(parent), m_alert(alert), m_title(new QLabel(QString::fromStdString(alert.productName), this)),
      m_detail(new QLabel(this)) {
    setObjectName(QStringLiteral("alertRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    // Any alert with an expiry date takes the expiry form; every other alert is shown as low
    // stock. A batch with no number shows "-".
    if (alert.expiryDate) {
        row->addWidget(new AlertIcon(QStringLiteral("event"), AppTheme::expiryAmber, this), 0, Qt::AlignVCenter);
        m_detail->setText(QStringLiteral("Batch %1 expires %2")
                              .arg(QString::fromStdString(alert.batchNumber.value_or("-")),
                                   QString::fromStdString(formatShortDate(*alert.expiryDate))));
    } else {
        row->addWidget(new AlertIcon(QStringLiteral("warning"), AppTheme::error, this), 0, Qt::AlignVCenter);
        // Two chained arg calls: the quantity fills %1 first, then the reorder level fills the
        // remaining %2.
        m_detail->setText(
            QStringLiteral("On hand %1, reorder at %2").arg(alert.quantity).arg(alert.reorderLevel));
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title->setObjectName(QStringLiteral("alertTitleLabel"));
    AppTheme::styleText(m_title, TextStyle::body);
    // The weight is set after styleText, so it starts from the font the theme has just applied
    // instead of being set before it.
    QFont bold = m_title->font();
    bold.setWeight(QFont::DemiBold);
    m_title->setFont(bold);
    m_title->setWordWrap(true);
    m_detail->setObjectName(QStringLiteral("alertDetailLabel"));
    AppTheme::styleText(m_detail, TextStyle::small, AppTheme::muted);
    m_detail->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
}

// These read back the labels, so they return exactly what is shown, including the formatted detail
// line.
QString AlertRow::titleText() const {
    return m_title->text();
}

QString AlertRow::detailText() const {
    return m_detail->text();
}

StockAlertsPanel::StockAlertsPanel(QWidget* parent)
    : SurfacePanel(20, parent), m_list(new QVBoxLayout),
      m_empty(new EmptyState(QStringLiteral("notifications_none"), QStringLiteral("No stock alerts."),
                             QStringLiteral("Low stock and expiring-soon batches will appear here."), nullptr, true,
                             this)) {
    setObjectName(QStringLiteral("stockAlertsPanel"));
    contentLayout()->addWidget(panelHeading(QStringLiteral("Stock Alerts"), this));
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    contentLayout()->addLayout(m_list);
    m_empty->setObjectName(QStringLiteral("stockAlertsEmptyState"));
    contentLayout()->addWidget(m_empty);
    contentLayout()->addStretch(1);
}

// Low-stock rows come first and expiring rows after them, each list cut to maxPerKind (5), so
// there are at most 10 rows.
void StockAlertsPanel::setAlerts(const std::vector<StockAlert>& lowStock, const std::vector<StockAlert>& expiring) {
    clearRows(m_list);
    m_rows.clear();
    const auto addFirst = [this](const std::vector<StockAlert>& alerts) {
        const std::size_t count = std::min(alerts.size(), maxPerKind);
        for (std::size_t i = 0; i < count; ++i) {
            // Checking m_rows instead of i keeps a divider between the last low-stock row and the
            // first expiring row, while the first row of all gets none. For example, 7 low-stock
            // and 2 expiring alerts give 5 plus 2 rows and 6 dividers.
            if (!m_rows.empty()) {
                m_list->addWidget(new Divider(Qt::Horizontal, this));
            }
            auto* row = new AlertRow(alerts[i], this);
            m_rows.push_back(row);
            m_list->addWidget(row);
        }
    };
    addFirst(lowStock);
    addFirst(expiring);
    // The empty state shows only when both lists gave no rows.
    m_empty->setVisible(m_rows.empty());
}

} // namespace tallymed
