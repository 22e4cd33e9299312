/*
 * Shows five reports: a rail of entries beside the report panel, or above it when the screen is
 * narrow. The panel has an icon, a title, a summary line and a body that is rebuilt for the
 * selected report. A selection rebuilds the body from AppState's lists; an AppState::changed
 * signal does too, except that the sales history keeps its loaded body. DataAccess permissions
 * decide which entries are visible and which can be selected, and a selection that is no longer
 * allowed moves to the first allowed report. The content widget's width, watched through an event
 * filter, switches the layout between side by side and stacked. A screen-wide empty state shows
 * while there are no sales today and no products.
 */
#include "ui/reports/reports_screen.h"

#include "app/app_state.h"
#include "core/auth/data_access.h"
#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/table_panel.h"
#include "ui/kit/theme.h"
#include "ui/reports/report_rail_entry.h"
#include "ui/reports/report_table.h"
#include "ui/reports/sales_history_report.h"
#include "ui/reports/save_file_dialog.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QResizeEvent>

namespace tallymed {

namespace {

struct ReportDefinition {
    const char16_t* title;
    const char16_t* icon;
};

// Indexed by the same numbers as m_selected and the switch cases in reportAllowed, showReport and
// buildBody. Reordering this table would pair titles and icons with the wrong reports. The
// constructor loop also indexes it up to m_entries.size().
const ReportDefinition definitions[] = {
    {u"Sales History", u"receipt_long"}, {u"Today's Sales", u"receipt_long"}, {u"Current Stock", u"inventory"},
    {u"Low Stock", u"warning_amber"},    {u"Expiring Soon", u"event"},
};

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The empty form of a report: its icon and title text over the shared message.
EmptyState* reportEmpty(const QString& icon, const QString& title, QWidget* parent) {
    // Every empty report shares this message below its own icon and title.
    auto* empty = new EmptyState(icon, title, QStringLiteral("The table will populate from sales and stock activity."),
                                 nullptr, true, parent);
    empty->setObjectName(QStringLiteral("reportEmptyState"));
    return empty;
}

} // namespace

ReportsScreen::ReportsScreen(AppState& state, QWidget* parent, SaveFileDialog* dialog)
    : QWidget(parent), m_state(state), m_dialog(dialog ? *dialog : SaveFileDialog::system()) {
    setObjectName(QStringLiteral("reportsScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scaffold =
        new SectionScaffold(QStringLiteral("Reports"),
                            QStringLiteral("Sales, stock, and inventory views for the pharmacy."), nullptr, this);
    layout->addWidget(m_scaffold);

    // Created without a parent and handed to the scaffold by addBlock at the end of the
    // constructor.
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("reportsContent"));
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(20);
    // Its direction is set by applyWidth: left to right when wide, top to bottom when narrow.
    m_row = new QBoxLayout(QBoxLayout::LeftToRight);
    m_row->setSpacing(20);

    m_rail = new SurfacePanel(8, m_content);
    m_rail->setObjectName(QStringLiteral("reportRail"));
    // applyWidth flips this layout the other way from m_row: a vertical list beside the panel, a
    // single row above it.
    m_railEntries = new QBoxLayout(QBoxLayout::TopToBottom);
    m_railEntries->setContentsMargins(0, 0, 0, 0);
    m_railEntries->setSpacing(4);
    m_rail->contentLayout()->addLayout(m_railEntries);
    // Entry i gets definitions[i], and a click asks for report i through selectReport, which
    // ignores reports that are not allowed.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        m_entries[i] = new ReportRailEntry(QString::fromUtf16(definitions[i].title),
                                           QString::fromUtf16(definitions[i].icon), m_rail);
        m_railEntries->addWidget(m_entries[i]);
        connect(m_entries[i], &QAbstractButton::clicked, this, [this, i] { selectReport(static_cast<int>(i)); });
    }
    // Top alignment stops the rail from stretching to the panel's height when the two are side by
    // side.
    m_row->addWidget(m_rail, 0, Qt::AlignTop);

    m_panel = new SurfacePanel(20, m_content);
    m_panel->setObjectName(QStringLiteral("reportPanel"));
    m_panel->contentLayout()->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    m_panelIcon = new QLabel(m_panel);
    m_panelIcon->setFixedSize(22, 22);
    m_panelTitle = new QLabel(m_panel);
    m_panelTitle->setObjectName(QStringLiteral("reportTitleLabel"));
    AppTheme::styleText(m_panelTitle, TextStyle::drawerTitle);
    header->addWidget(m_panelIcon);
    header->addWidget(m_panelTitle, 1);
    m_panel->contentLayout()->addLayout(header);
    auto* summaryBox = new QFrame(m_panel);
    summaryBox->setObjectName(QStringLiteral("reportSummaryBox"));
    // The ID selector matches only the frame, so the background and border do not reach the
    // summary label inside it.
    summaryBox->setStyleSheet(QStringLiteral("#reportSummaryBox { background: %1; border: 1px solid %2; "
                                             "border-radius: %3px; }")
                                  .arg(AppTheme::css(AppTheme::primaryTint), AppTheme::css(AppTheme::divider))
                                  .arg(AppTheme::controlRadius));
    auto* summaryLayout = new QVBoxLayout(summaryBox);
    summaryLayout->setContentsMargins(16, 12, 16, 12);
    m_summary = new QLabel(summaryBox);
    m_summary->setObjectName(QStringLiteral("reportSummaryLabel"));
    m_summary->setWordWrap(true);
    AppTheme::styleText(m_summary, TextStyle::sectionTitle);
    summaryLayout->addWidget(m_summary);
    m_panel->addWidget(summaryBox);
    // Holds the one body widget that showReport swaps; stretch 1 gives the body the rest of the
    // panel's height.
    m_bodyHost = new QVBoxLayout;
    m_bodyHost->setContentsMargins(0, 0, 0, 0);
    m_panel->contentLayout()->addLayout(m_bodyHost, 1);
    m_row->addWidget(m_panel, 1);
    content->addLayout(m_row, 1);

    // Sits below the rail and panel in the content layout; showReport and refresh set whether it
    // is visible.
    m_screenEmpty = new EmptyState(QStringLiteral("insert_chart"), QStringLiteral("Reports will appear after your first sale."),
                                   QStringLiteral("Current stock appears once you add products and receive batches."),
                                   nullptr, false, m_content);
    m_screenEmpty->setObjectName(QStringLiteral("reportsScreenEmptyState"));
    content->addWidget(m_screenEmpty);
    m_scaffold->addBlock(m_content, 1);

    // The layout follows the width the content widget actually gets inside the scaffold, which
    // eventFilter watches through its resize events.
    m_content->installEventFilter(this);
    // Passing sideBySideMinWidth makes the first call, with m_layoutApplied still false, apply the
    // side-by-side layout before any resize arrives.
    applyWidth(sideBySideMinWidth);
    connect(&m_state, &AppState::changed, this, &ReportsScreen::refresh);
    // Builds the first body; showReport also moves the selection to the first allowed report if
    // index 0 is not allowed.
    showReport();
}

bool ReportsScreen::eventFilter(QObject* watched, QEvent* event) {
    // Reacts only to resizes of m_content. The event is never consumed, so the content widget
    // still gets it.
    if (watched == m_content && event->type() == QEvent::Resize) {
        applyWidth(static_cast<QResizeEvent*>(event)->size().width());
    }
    return QWidget::eventFilter(watched, event);
}

void ReportsScreen::applyWidth(int width) {
    const bool sideBySide = width >= sideBySideMinWidth;
    // Skips the work on every resize while the mode stays the same; m_layoutApplied forces the
    // first call through.
    if (m_layoutApplied && sideBySide == m_sideBySide) {
        return;
    }
    m_layoutApplied = true;
    m_sideBySide = sideBySide;
    m_row->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Above the panel the five entries stand in one row, so the report keeps the height.
    m_railEntries->setDirection(sideBySide ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    if (sideBySide) {
        // setFixedWidth sets both the minimum and maximum width, so the stacked branch resets both
        // to let the rail span the row.
        m_rail->setFixedWidth(railWidth);
    } else {
        m_rail->setMinimumWidth(0);
        m_rail->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // Top alignment only applies side by side; stacked, the empty alignment lets the rail fill the
    // width of the row.
    m_row->setAlignment(m_rail, sideBySide ? Qt::AlignTop : Qt::Alignment());
}

bool ReportsScreen::reportAllowed(int index) const {
    // The two sales reports need any of the sales-list permissions, and the three stock reports
    // need any of the stock-figures permissions. An unknown index counts as not allowed.
    switch (index) {
    case salesHistory:
    case todaySales:
        return m_state.hasAnyPermission(DataAccess::salesList());
    case currentStock:
    case lowStock:
    case expiringSoon:
        return m_state.hasAnyPermission(DataAccess::stockFigures());
    default:
        return false;
    }
}

void ReportsScreen::selectReport(int index) {
    // An out-of-range or forbidden index leaves the current report as it is.
    if (index < 0 || index >= static_cast<int>(m_entries.size()) || !reportAllowed(index)) {
        return;
    }
    m_selected = index;
    showReport();
}

QString ReportsScreen::summaryText() const {
    return m_summary->text();
}

void ReportsScreen::refresh() {
    // The sales history keeps its loaded pages; the other reports follow the reload. A report
    // whose data the user no longer may see gives way to the first one they may.
    if (m_selected != salesHistory || !reportAllowed(m_selected)) {
        showReport();
    } else {
        // Only the screen-wide empty state is updated here; the sales history summary is fixed
        // text, so it needs no update.
        m_screenEmpty->setVisible(m_state.todaySales().empty() && m_state.products().empty());
    }
}

void ReportsScreen::showReport() {
    // A forbidden selection moves to the lowest allowed index before anything is drawn.
    if (!reportAllowed(m_selected)) {
        for (int i = 0; i < static_cast<int>(m_entries.size()); ++i) {
            if (reportAllowed(i)) {
                m_selected = i;
                break;
            }
        }
    }
    // Looked up after the correction above, so the title and icon match the report that is
    // actually shown.
    const ReportDefinition& definition = definitions[m_selected];
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // Forbidden reports are hidden from the rail instead of being shown disabled.
        m_entries[i]->setVisible(reportAllowed(static_cast<int>(i)));
        m_entries[i]->setSelected(static_cast<int>(i) == m_selected);
    }
    m_panelIcon->setPixmap(materialPixmap(QString::fromUtf16(definition.icon), 22,
                                          QColor::fromRgba(AppTheme::primary), devicePixelRatioF()));
    m_panelTitle->setText(QString::fromUtf16(definition.title));
    switch (m_selected) {
    case salesHistory:
        m_summary->setText(QStringLiteral("All completed sales. Open a receipt or export the list."));
        break;
    case todaySales:
        // The counts are taken from AppState when this runs: three sales today reads "3 sales
        // today". refresh calls this again after every change.
        m_summary->setText(QStringLiteral("%1 sales today").arg(m_state.todaySales().size()));
        break;
    case currentStock:
        m_summary->setText(QStringLiteral("%1 catalog rows").arg(m_state.products().size()));
        break;
    case lowStock:
        m_summary->setText(QStringLiteral("%1 products need attention").arg(m_state.lowStock().size()));
        break;
    case expiringSoon:
        m_summary->setText(QStringLiteral("%1 batches in 90 days").arg(m_state.expiringSoon().size()));
        break;
    default:
        break;
    }
    // m_body is null only on the first call; after that the old body is taken out of the layout
    // and deleted before its replacement is built.
    if (m_body != nullptr) {
        m_bodyHost->removeWidget(m_body);
        delete m_body;
    }
    m_body = buildBody(m_selected);
    m_bodyHost->addWidget(m_body);
    // Shows only when there are both no sales today and no products; either one hides it.
    m_screenEmpty->setVisible(m_state.todaySales().empty() && m_state.products().empty());
}

QWidget* ReportsScreen::buildBody(int index) {
    switch (index) {
    case salesHistory:
        // The sales history gets the save dialog for its export.
        return new SalesHistoryReport(m_state, m_dialog, m_panel);
    case todaySales: {
        const auto& sales = m_state.todaySales();
        // An empty list gets an empty state instead of a table with no rows.
        if (sales.empty()) {
            return reportEmpty(QStringLiteral("receipt_long"), QStringLiteral("Reports will appear after your first sale."),
                               m_panel);
        }
        std::vector<QStringList> rows;
        rows.reserve(sales.size());
        for (const SaleSummary& sale : sales) {
            // One row per sale, with its five strings in the column order below.
            rows.push_back({text(sale.receiptNumber), text(formatShortDateTime(sale.saleDate)), text(sale.paymentMethod),
                            QString::number(sale.itemCount), text(formatMoney(sale.total))});
        }
        // Weights 3, 3, 3, 1 and 2 share the width between the columns, and 720 is passed as the
        // panel's minimum width.
        return createReportTable({{QStringLiteral("Receipt"), ReportCell::mono, 3},
                                  {QStringLiteral("Time"), ReportCell::text, 3},
                                  {QStringLiteral("Method"), ReportCell::neutralPill, 3},
                                  {QStringLiteral("Items"), ReportCell::number, 1},
                                  {QStringLiteral("Total"), ReportCell::number, 2}},
                                 std::move(rows), 720, m_panel);
    }
    case currentStock: {
        const auto& products = m_state.products();
        if (products.empty()) {
            return reportEmpty(QStringLiteral("inventory"),
                               QStringLiteral("Add products and receive stock to see current stock."), m_panel);
        }
        std::vector<QStringList> rows;
        rows.reserve(products.size());
        for (const ProductStock& stock : products) {
            // A product without a SKU shows "-".
            rows.push_back({text(stock.product.name), text(stock.product.sku.value_or("-")),
                            QString::number(stock.onHand), QString::number(stock.product.reorderLevel),
                            text(formatMoney(stock.sellingPrice))});
        }
        return createReportTable({{QStringLiteral("Product"), ReportCell::strong, 4},
                                  {QStringLiteral("SKU"), ReportCell::mono, 2},
                                  {QStringLiteral("On hand"), ReportCell::number, 1},
                                  {QStringLiteral("Reorder"), ReportCell::number, 1},
                                  {QStringLiteral("Selling"), ReportCell::number, 2}},
                                 std::move(rows), 760, m_panel);
    }
    case lowStock: {
        const auto& alerts = m_state.lowStock();
        if (alerts.empty()) {
            return reportEmpty(QStringLiteral("check_circle"), QStringLiteral("No low stock products right now."),
                               m_panel);
        }
        std::vector<QStringList> rows;
        for (const StockAlert& alert : alerts) {
            rows.push_back({text(alert.productName), QString::number(alert.quantity),
                            QString::number(alert.reorderLevel), QStringLiteral("Low stock")});
        }
        return createReportTable({{QStringLiteral("Product"), ReportCell::strong, 4},
                                  {QStringLiteral("On hand"), ReportCell::number, 2},
                                  {QStringLiteral("Reorder level"), ReportCell::number, 2},
                                  {QStringLiteral("Status"), ReportCell::warningPill, 2}},
                                 std::move(rows), 640, m_panel);
    }
    case expiringSoon: {
        const auto& alerts = m_state.expiringSoon();
        if (alerts.empty()) {
            return reportEmpty(QStringLiteral("event"), QStringLiteral("No batches expiring in the next 90 days."),
                               m_panel);
        }
        std::vector<QStringList> rows;
        // now is read once, so every row is judged against the same moment.
        const TimePoint now = m_state.clock().now();
        for (const StockAlert& alert : alerts) {
            // The list runs from today: today's batches are on their last day, not "soon".
            const bool today = alert.expiryDate && daysLeftUntil(*alert.expiryDate, now) <= 0;
            rows.push_back({text(alert.productName), text(alert.batchNumber.value_or("-")),
                            alert.expiryDate ? text(formatShortDate(*alert.expiryDate)) : QStringLiteral("-"),
                            QString::number(alert.quantity),
                            today ? QStringLiteral("Expires today") : QStringLiteral("Expiring soon")});
        }
        return createReportTable({{QStringLiteral("Product"), ReportCell::strong, 4},
                                  {QStringLiteral("Batch"), ReportCell::mono, 2},
                                  {QStringLiteral("Expiry"), ReportCell::text, 2},
                                  {QStringLiteral("Remaining"), ReportCell::number, 2},
                                  {QStringLiteral("Status"), ReportCell::warningPill, 2}},
                                 std::move(rows), 720, m_panel);
    }
    default:
        // An unknown index gets an empty placeholder, so m_body is never null after showReport.
        return new QWidget(m_panel);
    }
}

} // namespace tallymed
