/*
 * Shows stock batches in a tabbed screen: a table model read through a case-insensitive search
 * proxy, and an expiry calendar of bucket counts and the earliest-expiring rows.
 * `InventoryScreen::refresh` runs at construction and on every `AppState::changed`. It leaves the
 * table alone, updates only the changed rows through `updateBatches`, or resets the model with
 * `setBatches`. The view reads the model only through `BatchSearchModel`, which matches the
 * displayed product, batch and supplier text. Statuses are computed from the clock whenever a cell
 * is drawn, so the model keeps a pointer to that clock.
 */
#include "ui/inventory/inventory_screen.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/inventory/batch_status.h"
#include "ui/inventory/receive_stock_drawer.h"
#include "ui/kit/app_button.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/expiry_window.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/table_panel.h"
#include "ui/kit/theme.h"
#include "ui/pos/clamped_text.h"
#include "ui/products/catalog_table_delegate.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace tallymed {

namespace {

// An absent string and an empty one both come out as "-".
QString orDash(const std::optional<std::string>& text) {
    return text && !text->empty() ? QString::fromStdString(*text) : QStringLiteral("-");
}

// The label has no parent here. It belongs to nothing until the caller adds it to a layout or
// panel.
QLabel* textLabel(const QString& text, TextStyle style, QRgb color, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    AppTheme::styleText(label, style, color);
    return label;
}

// One expiry card. `label` is shown on its pill, `tone` colours the pill, and a dated batch is
// counted on this card when its days left fall in `window`.
struct Bucket {
    const char* label;
    StatusTone tone;
    ExpiryWindow window;
};

// Expired stock has its own card: counted in "Next 30 days" it made that figure disagree with the
// dashboard's, which counts only what may still be sold.
constexpr std::array<Bucket, 5> buckets = {{
    {"Expired", StatusTone::danger, ExpiryWindow::expired},
    {"Next 30 days", StatusTone::danger, ExpiryWindow::within30},
    {"31-60 days", StatusTone::warning, ExpiryWindow::within60},
    {"61-90 days", StatusTone::info, ExpiryWindow::within90},
    {"Beyond 90 days", StatusTone::neutral, ExpiryWindow::later},
}};

// For example, -3 gives "Expired", 0 gives "Expires today", 1 gives "1 day" and 45 gives "45
// days".
QString daysLeftText(int days) {
    if (days < 0) {
        return QStringLiteral("Expired");
    }
    if (days == 0) {
        return QStringLiteral("Expires today");
    }
    return days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
}

} // namespace

// ---- InventoryBatchesModel ----

void InventoryBatchesModel::setBatches(StockBatchList batches, const Clock& clock, bool showCost) {
    // A full reset. The id-to-row index is cleared so that the next update rebuilds it from the
    // new list. Only the address of `clock` is kept, so the clock must outlive this model or the
    // next `setBatches`.
    beginResetModel();
    m_batches = std::move(batches);
    m_rowById.clear();
    m_clock = &clock;
    m_showCost = showCost;
    endResetModel();
}

// Each id is classified as known (its cells changed) or new (it must appear in `batches`). The new
// rows are inserted in ascending order, and then the known rows are overwritten in place. Any
// mismatch returns false so the caller falls back to a reset.
bool InventoryBatchesModel::updateBatches(const StockBatchList& batches,
                                          const std::vector<std::string>& ids) {
    // The index is built lazily, on the first update after a reset or an insert.
    if (m_rowById.empty()) {
        m_rowById.reserve(m_batches.size());
        for (std::size_t i = 0; i < m_batches.size(); ++i) {
            m_rowById.emplace(m_batches[i].id, i);
        }
    }
    std::vector<std::size_t> inserted;
    std::vector<const std::string*> updated;
    for (const std::string& id : ids) {
        if (m_rowById.count(id) > 0) {
            updated.push_back(&id);
            continue;
        }
        // New batches are the newest receipts, so they are found near the top.
        const auto it = std::find_if(batches.begin(), batches.end(), [&](const StockBatchView& b) { return b.id == id; });
        // This id is neither an existing row nor in the new list, so `batches` is not the old list
        // with changes and the update cannot apply.
        if (it == batches.end()) {
            return false;
        }
        inserted.push_back(static_cast<std::size_t>(it - batches.begin()));
    }
    // The new list must be exactly the old rows plus the new ones. For example, 10 old rows and 2
    // new ids need 12 batches; a removed batch breaks this and forces a reset.
    if (batches.size() != m_batches.size() + inserted.size()) {
        return false;
    }
    // Ascending positions are inserted in order, so each one lands where it will finally sit. For
    // example, positions 0 and 3 in a list of 5: inserting at 0 shifts the old rows, and then 3 is
    // correct in the list of 6.
    std::sort(inserted.begin(), inserted.end());
    for (const std::size_t at : inserted) {
        // Each position must be at most the current row count, since `insert` may append but not
        // leave a gap.
        if (at > m_batches.size()) {
            return false;
        }
        const int row = static_cast<int>(at);
        beginInsertRows(QModelIndex(), row, row);
        m_batches.insert(m_batches.begin() + static_cast<std::ptrdiff_t>(at), batches[at]);
        endInsertRows();
    }
    // Every insertion shifts the rows after it, so the id-to-row index is rebuilt from scratch.
    if (!inserted.empty()) {
        m_rowById.clear();
        for (std::size_t i = 0; i < m_batches.size(); ++i) {
            m_rowById.emplace(m_batches[i].id, i);
        }
    }
    for (const std::string* id : updated) {
        // After the inserts, a row's position here should equal its position in `batches`. The id
        // check below confirms that the two lists still line up.
        const std::size_t at = m_rowById.at(*id);
        if (batches[at].id != *id) {
            return false;
        }
        m_batches[at] = batches[at];
        const int row = static_cast<int>(at);
        // The whole row is reported changed, because quantity, value and status can all move
        // together.
        emit dataChanged(index(row, 0), index(row, columnCount_ - 1));
    }
    return true;
}

int InventoryBatchesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_batches.size());
}

int InventoryBatchesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

// Rows are returned in list order. Any role not handled below yields an empty variant.
QVariant InventoryBatchesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const StockBatchView& b = m_batches[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<Column>(index.column());
    if (role == Qt::DisplayRole) {
        switch (column) {
        case product:
            return QString::fromStdString(b.productName);
        case batch:
            return orDash(b.batchNumber);
        case expiry:
            return b.expiryDate ? QString::fromStdString(formatShortDate(*b.expiryDate)) : QStringLiteral("-");
        case quantity:
            return QString::number(b.quantityRemaining);
        case supplier:
            return orDash(b.supplierName);
        // For example, a cost of 2.5 with 40 left shows `formatMoney(100.0)`. The cell shows "-"
        // when costs are hidden or the batch has no cost.
        case value:
            return m_showCost && b.costPrice
                       ? QString::fromStdString(formatMoney(*b.costPrice * static_cast<double>(b.quantityRemaining)))
                       : QStringLiteral("-");
        case status:
            // Recomputed from the clock on every draw, which is why a new day changes the pill
            // without new data.
            return batchStatus(b, m_clock->now()).text;
        case received:
            return QString::fromStdString(formatShortDate(b.receivedAt));
        // This case exists only so the switch covers every enumerator; it is not a real column.
        case columnCount_:
            break;
        }
        return {};
    }
    switch (role) {
    case Qt::TextAlignmentRole:
        return column == quantity || column == value ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case CatalogTableDelegate::MonoRole:
        // Only a real batch number is set in mono, so the "-" placeholder keeps the body font.
        return column == batch && b.batchNumber ? QVariant(true) : QVariant();
    case CatalogTableDelegate::WrapRole:
        return column == product || column == supplier ? QVariant(true) : QVariant();
    // The product uses the raw name. The batch and supplier columns reuse the display text, so a
    // missing value shows "-" as its tooltip.
    case Qt::ToolTipRole:
        // What a narrow column may cut, whole.
        if (column == product) {
            return QString::fromStdString(b.productName);
        }
        if (column == batch || column == supplier) {
            return data(index, Qt::DisplayRole);
        }
        return {};
    case CatalogTableDelegate::PillToneRole:
        // The tone is passed as an int so the delegate can cast it back to `StatusTone`.
        return column == status ? QVariant(static_cast<int>(batchStatus(b, m_clock->now()).tone)) : QVariant();
    default:
        return {};
    }
}

// Only horizontal headers have text. Numeric columns are right-aligned to match their cells, and
// the rest are left-aligned.
QVariant InventoryBatchesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return section == quantity || section == value ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                                       : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    // The titles follow the order of the `Column` enum.
    static const QStringList titles = {QStringLiteral("Product"),  QStringLiteral("Batch #"),
                                       QStringLiteral("Expiry"),   QStringLiteral("Qty remaining"),
                                       QStringLiteral("Supplier"), QStringLiteral("Value"),
                                       QStringLiteral("Status"),   QStringLiteral("Received")};
    return section >= 0 && section < titles.size() ? QVariant(titles.at(section)) : QVariant();
}

// ---- BatchSearchModel ----

void BatchSearchModel::setSearch(const QString& text) {
    // Surrounding spaces are dropped, so typing "abc " after "abc" does not refilter.
    const QString needle = text.trimmed();
    if (needle == m_needle) {
        return;
    }
    m_needle = needle;
    // This re-runs `filterAcceptsRow` for every source row.
    invalidateRowsFilter();
}

// Matching uses the displayed text, so a missing batch number or supplier is matched as "-". A
// blank needle accepts every row.
bool BatchSearchModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_needle.isEmpty()) {
        return true;
    }
    const QAbstractItemModel* source = sourceModel();
    for (const int column :
         {InventoryBatchesModel::product, InventoryBatchesModel::batch, InventoryBatchesModel::supplier}) {
        if (source->data(source->index(sourceRow, column, sourceParent))
                .toString()
                .contains(m_needle, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// ---- ExpiryTimeline ----

ExpiryTimeline::ExpiryTimeline(QWidget* parent) : QWidget(parent), m_stack(new QStackedWidget(this)) {
    // Stack page 0 is the empty state and page 1 is the scrolling cards and timeline. `setBatches`
    // chooses between them.
    setObjectName(QStringLiteral("expiryTimeline"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_stack);

    m_empty = new EmptyState(QStringLiteral("calendar_month"), QStringLiteral("No dated batches yet."),
                             QStringLiteral("Expiry tracking appears once received stock has batch expiry dates."));
    m_empty->setObjectName(QStringLiteral("noDatedBatchesState"));
    auto* emptyPage = new QWidget;
    auto* emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(20, 20, 20, 20);
    emptyLayout->addWidget(m_empty);
    emptyLayout->addStretch(1);
    m_stack->addWidget(emptyPage);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget;
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(20, 20, 20, 20);
    content->setSpacing(16);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    // One card per bucket. The count labels are pushed in bucket order, so index i in `buckets`,
    // `m_countLabels` and `m_counts` refers to the same bucket.
    for (const Bucket& bucket : buckets) {
        auto* card = new SurfacePanel(16);
        card->setObjectName(QStringLiteral("expiryBucketCard"));
        card->setMinimumWidth(150);
        card->setMaximumWidth(220);
        card->contentLayout()->setSpacing(8);
        card->addWidget(new StatusPill(QString::fromLatin1(bucket.label), bucket.tone), 0);
        // Left-aligning the item keeps the pill at its own size instead of stretching it across
        // the card.
        card->contentLayout()->itemAt(0)->setAlignment(Qt::AlignLeft);
        QLabel* count = textLabel(QStringLiteral("0"), TextStyle::keyFigure, AppTheme::ink,
                                  QStringLiteral("bucketCountLabel"));
        m_countLabels.push_back(count);
        card->addWidget(count);
        card->addWidget(textLabel(QStringLiteral("batches"), TextStyle::small, AppTheme::muted,
                                  QStringLiteral("bucketUnitLabel")));
        cards->addWidget(card, 1);
    }
    content->addLayout(cards);

    auto* timeline = new SurfacePanel(16);
    timeline->setObjectName(QStringLiteral("expiryTimelinePanel"));
    timeline->contentLayout()->setSpacing(4);
    timeline->addWidget(textLabel(QStringLiteral("Expiry timeline"), TextStyle::sectionTitle, AppTheme::ink,
                                  QStringLiteral("timelineTitleLabel")));
    auto* rowsHost = new QWidget;
    m_rows = new QVBoxLayout(rowsHost);
    m_rows->setContentsMargins(0, 4, 0, 0);
    m_rows->setSpacing(0);
    timeline->addWidget(rowsHost);
    content->addWidget(timeline);
    content->addStretch(1);
    scroll->setWidget(m_content);
    m_stack->addWidget(scroll);
    // The counts start at zero for all five buckets, so `bucketCounts` has five entries before the
    // first `setBatches`.
    m_counts.assign(buckets.size(), 0);
}

// The comparator below dereferences `expiryDate`, so only batches that pass
// `countsInExpiryWindows` enter `dated`.
void ExpiryTimeline::setBatches(const StockBatchList& batches, TimePoint now) {
    std::vector<const StockBatchView*> dated;
    for (const StockBatchView& b : batches) {
        if (countsInExpiryWindows(b)) {
            dated.push_back(&b);
        }
    }
    // Only the first rows are shown: they are picked without sorting every batch. Equal dates
    // keep the list's order (the pointers ascend with it).
    const auto rows = std::min<std::size_t>(dated.size(), maxRows);
    // For example, with 50 dated batches only the 12 earliest are put in order; the other 38 stay
    // in no particular order and are never drawn.
    std::partial_sort(dated.begin(), dated.begin() + static_cast<std::ptrdiff_t>(rows), dated.end(),
                      [](const StockBatchView* a, const StockBatchView* b) {
                          return *a->expiryDate != *b->expiryDate ? *a->expiryDate < *b->expiryDate : a < b;
                      });
    // With no dated batches the calendar shows its empty state instead of zero counts.
    m_stack->setCurrentIndex(dated.empty() ? 0 : 1);

    m_counts.assign(buckets.size(), 0);
    // The cards count every dated batch, not only the 12 rows shown below.
    for (const StockBatchView* b : dated) {
        const ExpiryWindow window = expiryWindow(daysLeftUntil(*b->expiryDate, now));
        for (std::size_t i = 0; i < buckets.size(); ++i) {
            if (buckets[i].window == window) {
                ++m_counts[i];
            }
        }
    }
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        m_countLabels[i]->setText(QString::number(m_counts[i]));
    }

    // `takeAt` hands back ownership of the layout item but leaves its widget a child of the rows
    // host. Both are deleted, so the old rows do not pile up on each refresh.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rowCount = 0;
    // `dated` is in order only up to `maxRows`, so the loop stops there.
    for (const StockBatchView* b : dated) {
        if (m_rowCount == maxRows) {
            break;
        }
        const int days = daysLeftUntil(*b->expiryDate, now);
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("expiryTimelineRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(16);
        // For example, 45 days gives the text "45 days" with a warning tone, and -2 days gives
        // "Expired" with danger.
        auto* pill = new StatusPill(daysLeftText(days), expiryTone(days));
        pill->setObjectName(QStringLiteral("daysLeftPill"));
        pill->setFixedWidth(120);
        layout->addWidget(pill);
        // Long names end in an ellipsis instead of being cut mid-letter by the batch column.
        auto* name =
            new ClampedText(QString::fromStdString(b->productName), AppTheme::font(TextStyle::body), AppTheme::ink, 1);
        name->setObjectName(QStringLiteral("productNameText"));
        name->setToolTip(name->text());
        name->setMinimumWidth(120);
        layout->addWidget(name, 3, Qt::AlignVCenter);
        // A batch without a number shows "Batch -".
        QLabel* batchLabel = textLabel(QStringLiteral("Batch %1").arg(orDash(b->batchNumber)), TextStyle::mono,
                                       AppTheme::muted, QStringLiteral("batchLabel"));
        layout->addWidget(batchLabel, 2);
        layout->addWidget(textLabel(QString::fromStdString(formatShortDate(*b->expiryDate)), TextStyle::body,
                                    AppTheme::ink, QStringLiteral("expiryLabel")),
                          1);
        auto* left = textLabel(QStringLiteral("%1 left").arg(b->quantityRemaining), TextStyle::body, AppTheme::muted,
                               QStringLiteral("quantityLeftLabel"));
        left->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(left, 1);
        m_rows->addWidget(row);
        ++m_rowCount;
    }
}

// ---- InventoryScreen ----

InventoryScreen::InventoryScreen(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_model(new InventoryBatchesModel(this)), m_search(new BatchSearchModel(this)) {
    // The table is given the proxy, not the model, so the search narrows it without touching the
    // model.
    m_search->setSourceModel(m_model);
    setObjectName(QStringLiteral("inventoryScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // No action is given here; `refresh` sets it according to the receive permission.
    m_receiveButton = new AppButton(QStringLiteral("Receive Stock"), {}, AppButtonVariant::primary, AppButtonSize::md,
                                    QStringLiteral("inventory"));
    m_receiveButton->setObjectName(QStringLiteral("receiveStockButton"));
    auto* scaffold =
        new SectionScaffold(QStringLiteral("Inventory"),
                            QStringLiteral("Receive stock into batches and track remaining quantity."), m_receiveButton,
                            this);
    layout->addWidget(scaffold);

    auto* panel = new SurfacePanel(0);
    panel->setObjectName(QStringLiteral("inventoryPanel"));
    panel->contentLayout()->setContentsMargins(8, 4, 8, 8);
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("inventoryTabs"));
    m_tabs->setDocumentMode(true);
    // The tabs take the height the window leaves (never less than a few rows): at a fixed 570 the
    // page scrolled by a few lines at the default window, a table scrolling inside a scrolling page.
    m_tabs->setMinimumHeight(tabAreaMinimumHeight);
    // The panel's own border frames the tabs; the bar's base line would cut across its corners.
    m_tabs->tabBar()->setDrawBase(false);
    panel->addWidget(m_tabs);
    // A stretch of 1 gives the panel whatever height the scaffold leaves.
    scaffold->addBlock(panel, 1);

    // Batches.
    m_batchesStack = new QStackedWidget;
    m_emptyReceiveButton = new AppButton(QStringLiteral("Receive Stock"), {}, AppButtonVariant::primary,
                                         AppButtonSize::md, QStringLiteral("inventory"));
    m_emptyReceiveButton->setObjectName(QStringLiteral("emptyReceiveStockButton"));
    m_noBatches = new EmptyState(
        QStringLiteral("inventory"), QStringLiteral("No stock received yet."),
        QStringLiteral("Receive stock to make products available for sale and track batch quantities."),
        m_emptyReceiveButton);
    m_noBatches->setObjectName(QStringLiteral("noBatchesState"));
    auto* emptyPage = new QWidget;
    auto* emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(20, 20, 20, 20);
    emptyLayout->addWidget(m_noBatches);
    emptyLayout->addStretch(1);
    // Page 0 is the empty state and page 1 is the table. `refresh` picks the page from whether any
    // batches exist.
    m_batchesStack->addWidget(emptyPage);
    auto* tablePage = new QWidget;
    auto* tableLayout = new QVBoxLayout(tablePage);
    tableLayout->setContentsMargins(8, 12, 8, 8);
    // Narrow enough to fit the section at the default 1280 window: wider, the status column ran
    // off the right edge ("acti") and the value column cut its amounts ("GHS 12398…").
    m_table = new TablePanel(m_search, tableMinimumWidth);
    m_table->setObjectName(QStringLiteral("batchesTable"));
    m_table->tableView()->setItemDelegate(new CatalogTableDelegate(m_table));
    // Dates, quantities, amounts and pills have widths known in advance: they get exactly those,
    // and the product, batch and supplier names share the rest. Shared by weight alone, every
    // column was a little short at the default window: "04/06/20…", "Esomene 20m…", "Norther…".
    m_table->setColumnWeights({4, 0, 0, 0, 2, 0, 0, 0});
    {
        // The same 26 pixels are added to every measured width below.
        const int padding = 2 * 12 + 2;
        const QFontMetrics body(AppTheme::font(TextStyle::body));
        QFont headingFont = AppTheme::font(TextStyle::small);
        headingFont.setWeight(QFont::DemiBold);
        const QFontMetrics heading(headingFont);
        // A sample date in the body font gives the width of both date columns.
        const int date = body.horizontalAdvance(QStringLiteral("00/00/0000")) + padding;
        int pill = 0;
        // Temporary pills are measured for each status text listed, and the widest sets the status
        // column.
        for (const QString& text : {QStringLiteral("Expires today"), QStringLiteral("Expires soon"),
                                    QStringLiteral("Available"), QStringLiteral("Depleted"), QStringLiteral("Expired")}) {
            pill = std::max(pill, StatusPill(text, StatusTone::neutral).sizeHint().width());
        }
        m_table->setFixedColumnWidth(
            InventoryBatchesModel::batch,
            QFontMetrics(AppTheme::font(TextStyle::mono)).horizontalAdvance(QStringLiteral("CT2603-377")) + padding);
        m_table->setFixedColumnWidth(InventoryBatchesModel::expiry, date);
        m_table->setFixedColumnWidth(InventoryBatchesModel::received, date);
        // The column is as wide as its header or six digits, whichever is wider.
        m_table->setFixedColumnWidth(InventoryBatchesModel::quantity,
                                     std::max(heading.horizontalAdvance(QStringLiteral("Qty remaining")),
                                              body.horizontalAdvance(QStringLiteral("000000"))) +
                                         padding);
        m_table->setFixedColumnWidth(InventoryBatchesModel::value,
                                     body.horizontalAdvance(QStringLiteral("GHS 99999.99")) + padding);
        m_table->setFixedColumnWidth(InventoryBatchesModel::status, pill + padding);
    }
    tableLayout->addWidget(m_table);
    m_batchesStack->addWidget(tablePage);
    m_tabs->addTab(m_batchesStack, QStringLiteral("Batches"));

    // Expiry calendar.
    m_timeline = new ExpiryTimeline;
    m_tabs->addTab(m_timeline, QStringLiteral("Expiry Calendar"));

    // Adjustments.
    auto* adjustmentsPage = new QWidget;
    auto* adjustmentsLayout = new QVBoxLayout(adjustmentsPage);
    adjustmentsLayout->setContentsMargins(20, 20, 20, 20);
    m_adjustments = new EmptyState(QStringLiteral("tune"), QStringLiteral("No stock adjustments recorded yet."),
                                   QStringLiteral("Stock changes currently happen through receiving stock and "
                                                  "completed sales."));
    m_adjustments->setObjectName(QStringLiteral("adjustmentsState"));
    adjustmentsLayout->addWidget(m_adjustments);
    adjustmentsLayout->addStretch(1);
    m_tabs->addTab(adjustmentsPage, QStringLiteral("Adjustments"));
    m_tabs->setCurrentIndex(0);

    // The first `refresh` draws the current state. Later ones follow each change of the
    // controller.
    connect(&m_state, &AppState::changed, this, &InventoryScreen::refresh);
    refresh();
}

void InventoryScreen::applyShellSearch(const QString& text) {
    m_search->setSearch(text);
}

// The table and calendar are redrawn only when the day, the cost permission or the inventory list
// has changed. The receive buttons are reassigned on every call.
void InventoryScreen::refresh() {
    const TimePoint now = m_state.clock().now();
    const auto& batches = m_state.inventory();
    const DateTime today = toLocal(now).dateOnly();
    const bool showCost = m_state.hasPermission(AppPermission::inventoryViewCost);
    const bool sameView = today == m_drawnDay && showCost == m_drawnShowCost;
    // `next` is called on every refresh, even when the day or permission already forces a reset,
    // so the watch stays in step with the state.
    const WorkspaceListWatch::Step step = m_inventoryWatch.next(m_state);
    // A busy flip or a change elsewhere leaves 100 000 rows alone; a sale or a receipt updates
    // its own rows; a new day, another user or a reload draws them again.
    if (!sameView || step != WorkspaceListWatch::Step::none) {
        // The model is reset when the view changed, the watch asks for a reset, or the incremental
        // update rejects the list.
        if (!sameView || step == WorkspaceListWatch::Step::reset ||
            !m_model->updateBatches(batches, m_inventoryWatch.ids(m_state))) {
            m_model->setBatches(batches, m_state.clock(), showCost);
        }
        m_drawnDay = today;
        m_drawnShowCost = showCost;
        m_batchesStack->setCurrentIndex(batches.empty() ? 0 : 1);
        // The calendar is rebuilt in full whenever the table is touched, since it holds at most 12
        // rows.
        m_timeline->setBatches(batches, now);
    }
    const bool canReceive = m_state.hasPermission(AppPermission::inventoryReceive);
    // This runs even when nothing was redrawn, so a permission change takes effect at once.
    // Without the permission both buttons get an empty action.
    for (AppButton* button : {m_receiveButton, m_emptyReceiveButton}) {
        button->setAction(canReceive ? AppButton::Action([this] { openReceiveStockDrawer(m_state, this); })
                                     : AppButton::Action());
    }
}

} // namespace tallymed
