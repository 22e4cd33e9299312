/*
 * Shows the sales history as a paged list of sales, with a receipt drawer for each sale, refund
 * actions and a CSV export that runs in the background. The report owns the state: loaded sales,
 * paging flags, the sale being opened and the spinner angle. SalesHistoryModel and
 * SaleHistoryDelegate read that state straight from the report. Each change goes through redraw(),
 * which sets widget visibility, starts or stops the spinner timer and ends with the model's
 * sync(). The first page is requested only after the first show, and later pages are requested
 * when the list is scrolled near its end.
 */
#include "ui/reports/sales_history_report.h"

#include "ui/kit/count_text.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/receipts/sales_csv.h"
#include "core/util/errors.h"
#include "core/util/dates.h"
#include "core/util/durable_file.h"
#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/tabular_text.h"
#include "ui/kit/theme.h"
#include "ui/pos/receipt_preview.h"
#include "ui/reports/busy_spinner.h"
#include "ui/reports/pill_painter.h"
#include "ui/refunds/close_day_drawer.h"
#include "ui/refunds/refund_drawers.h"
#include "ui/reports/save_file_dialog.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

namespace tallymed {

namespace {

// Horizontal inset on both sides of a row; the inner rectangle that every row draws into starts
// and ends this far from the row's edges.
constexpr int rowPadding = 16;
// Two lines of text and their padding: the list shows as many sales as the window allows.
constexpr int wideRowHeight = 56;
// Narrow rows stack three bands: receipt number and time, then the pill row, then the total.
constexpr int narrowRowHeight = 124;
// Height of the trailing loading row, which draws a 20 px spinner at its centre.
constexpr int spinnerRowHeight = 52;
// Fixed box for the total at the right end of a wide row; the pills are laid out leftward from 16
// px before this box.
constexpr int totalWidth = 110;

// A sale's refunded state as its row shows it; empty while nothing was refunded.
struct RefundMark {
    QString text;
    StatusTone tone = StatusTone::neutral;
};

// Totals are compared in cents with llround, so a float sum such as 9.9999999 against 10.00 rounds
// to 1000 against 1000 and is not treated as over-refunded.
RefundMark refundMark(const SaleSummary& sale) {
    // A mark appears as soon as either the refunded count or the refunded amount is positive.
    if (sale.refundedItemCount <= 0 && sale.refundedTotal <= 0) {
        return {};
    }
    // Two registers refunding the same units at once is kept, never lost: it shows here instead.
    if (sale.refundedItemCount > sale.itemCount || std::llround(sale.refundedTotal * 100) > std::llround(sale.total * 100)) {
        return {QStringLiteral("Over-refunded"), StatusTone::danger};
    }
    // Fully refunded once every unit is back, even if the refunded amount is below the total. For
    // example, 3 of 3 items gives "Refunded" and 1 of 3 gives "Part refunded".
    if (sale.refundedItemCount >= sale.itemCount) {
        return {QStringLiteral("Refunded"), StatusTone::warning};
    }
    return {QStringLiteral("Part refunded"), StatusTone::warning};
}

} // namespace

// Starts with every pill shown (the refund pill only when it has a width) and drops the items
// pill, then method, then refund, until the number plus shown pills and their gaps fit. Example:
// available 300, number 120, refund 90, method 70, items 80, gap 8 gives 384; dropping items gives
// 296, so refund and method stay. The number is never dropped, so the result may still exceed the
// available width.
SaleRowPills fitSaleRowPills(int available, int numberWidth, int refundWidth, int methodWidth, int itemsWidth,
                             int gap) {
    SaleRowPills shown{refundWidth > 0, true, true};
    // Captures `shown` by reference, so each call measures the pills still switched on.
    const auto used = [&] {
        int width = numberWidth;
        for (const auto& [show, pill] : {std::pair{shown.refund, refundWidth}, std::pair{shown.method, methodWidth},
                                         std::pair{shown.items, itemsWidth}}) {
            width += show ? gap + pill : 0;
        }
        return width;
    };
    // A cashier reads the receipt number back to a customer; the count is on the receipt itself.
    for (bool* pill : {&shown.items, &shown.method, &shown.refund}) {
        // Checks before each drop, so nothing is hidden when everything already fits.
        if (used() <= available) {
            break;
        }
        *pill = false;
    }
    return shown;
}

// The loaded sales, then (while more may exist or a page is loading) one spinner row.
class SalesHistoryModel : public QAbstractListModel {
public:
    // Parented to the report, so it is destroyed with it. It reads the report's sales and flags
    // directly instead of keeping its own copy.
    explicit SalesHistoryModel(SalesHistoryReport& report) : QAbstractListModel(&report), m_report(report) {}

    // Returns the row count last announced to views, which can lag behind m_sales until sync()
    // runs.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Bounds are checked against the loaded sales, not m_count, so the spinner row and any
        // stale row yield no data.
        if (!index.isValid() || index.row() >= static_cast<int>(m_report.m_sales.size())) {
            return {};
        }
        const SaleSummary& sale = m_report.m_sales[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            const QString mark = refundMark(sale).text;
            return QStringLiteral("%1, %2, %3%4").arg(QString::fromStdString(sale.receiptNumber),
                                                      QString::fromStdString(formatShortDateTime(sale.saleDate)),
                                                      QString::fromStdString(formatMoney(sale.total)),
                                                      mark.isEmpty() ? QString() : QStringLiteral(", ") + mark);
        }
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Rows are enabled but not selectable; a click reaches the report through
        // QListView::clicked.
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }
    // Follows the report's state with row insertions and removals (never a reset, which would
    // throw the reader back to the top of the list).
    void sync() {
        // One row per loaded sale, plus the spinner row while it is due.
        const int wanted =
            static_cast<int>(m_report.m_sales.size()) + (m_report.showsSpinnerRow() ? 1 : 0);
        // Only the tail changes. With 50 sales and a spinner row (51 rows), a page of 20 more
        // gives 71, and rows 51 to 70 are inserted. The old spinner row at index 50 becomes a
        // sale, which the dataChanged below repaints.
        if (wanted > m_count) {
            beginInsertRows(QModelIndex(), m_count, wanted - 1);
            m_count = wanted;
            endInsertRows();
        } else if (wanted < m_count) {
            beginRemoveRows(QModelIndex(), wanted, m_count - 1);
            m_count = wanted;
            endRemoveRows();
        }
        if (m_count > 0) {
            // Repaints every row, because refund marks, the opening highlight and the spinner
            // row's position can change while the count stays the same.
            emit dataChanged(index(0), index(m_count - 1));
        }
    }
    // Row heights changed (the list crossed the wide-row width).
    void relayout() {
        // Makes the view ask sizeHint again for each row without removing or inserting any.
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }

private:
    SalesHistoryReport& m_report;
    int m_count = 0;
};

class SaleHistoryDelegate : public QStyledItemDelegate {
public:
    explicit SaleHistoryDelegate(SalesHistoryReport& report) : QStyledItemDelegate(&report), m_report(report) {}

    // Width 0 lets the view stretch rows to its width. Any row past the loaded sales is the
    // spinner row.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        if (index.row() >= static_cast<int>(m_report.m_sales.size())) {
            return {0, spinnerRowHeight};
        }
        return {0, m_report.wideRows() ? wideRowHeight : narrowRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (index.row() >= static_cast<int>(m_report.m_sales.size())) {
            paintSpinner(*painter, QRectF(r.center().x() - 10, r.center().y() - 10, 20, 20), m_report.m_spinAngle);
            painter->restore();
            return;
        }
        const SaleSummary& sale = m_report.m_sales[static_cast<std::size_t>(index.row())];
        // The sale whose receipt is loading is tinted and shows a spinner in place of its chevron.
        // This takes precedence over the hover fill.
        const bool opening = m_report.m_openingSaleId == sale.id;
        if (opening) {
            painter->fillRect(r, QColor::fromRgba(AppTheme::primaryTint));
        } else if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(r, QColor::fromRgba(AppTheme::neutralTint));
        }
        // A divider runs along the bottom pixel of every row except the model's last row.
        if (index.row() + 1 < index.model()->rowCount()) {
            painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QColor::fromRgba(AppTheme::divider));
        }

        // Drops the bottom pixel so content never covers the divider.
        const QRect inner = r.adjusted(rowPadding, 0, -rowPadding, -1);
        // The end mark: a spinner while this receipt opens, else a forward arrow.
        const QRectF mark(inner.right() - 20, inner.center().y() - 10, 20, 20);
        if (opening) {
            paintSpinner(*painter, mark, m_report.m_spinAngle);
        } else {
            paintMaterialIcon(*painter, mark, QStringLiteral("chevron_right"), QColor::fromRgba(AppTheme::hint));
        }
        // Leaves room for the 20 px end mark and a 12 px gap.
        const int contentRight = inner.right() - 32;

        const QString number = QString::fromStdString(sale.receiptNumber);
        const QString time = QString::fromStdString(formatShortDateTime(sale.saleDate));
        const QString method = QString::fromStdString(sale.paymentMethod);
        const QString items = itemCountText(sale.itemCount);
        const QString total = QString::fromStdString(formatMoney(sale.total));
        const RefundMark refunded = refundMark(sale);

        const QFont mono = AppTheme::font(TextStyle::mono);
        const QFont small = AppTheme::font(TextStyle::small);
        QFont strong = AppTheme::font(TextStyle::body);
        strong.setWeight(QFont::Bold);
        const int monoLine = AppTheme::lineHeight(TextStyle::mono);
        const int smallLine = AppTheme::lineHeight(TextStyle::small);
        const int bodyLine = AppTheme::lineHeight(TextStyle::body);

        // Draws the receipt number elided to `width`, with the sale time 2 px below it in small
        // tabular figures.
        const auto drawTexts = [&](int top, int width) {
            painter->setFont(mono);
            painter->setPen(QColor::fromRgba(AppTheme::ink));
            painter->drawText(QRect(inner.left(), top, width, monoLine), Qt::AlignLeft | Qt::AlignVCenter,
                              painter->fontMetrics().elidedText(number, Qt::ElideRight, width));
            painter->setFont(small);
            painter->setPen(QColor::fromRgba(AppTheme::muted));
            drawTabularText(*painter, QRectF(inner.left(), top + monoLine + 2, width, smallLine),
                            Qt::AlignLeft | Qt::AlignVCenter, time);
        };
        const auto drawTotal = [&](const QRect& box) {
            painter->setFont(strong);
            painter->setPen(QColor::fromRgba(AppTheme::ink));
            drawTabularText(*painter, QRectF(box), Qt::AlignRight | Qt::AlignVCenter, total);
        };

        // Height of the number-and-time block, used to centre it vertically in wide rows.
        const int textBlock = monoLine + 2 + smallLine;
        if (m_report.wideRows()) {
            const QRect totalBox(contentRight - totalWidth, inner.center().y() - bodyLine / 2, totalWidth, bodyLine);
            drawTotal(totalBox);
            // Measures the pills before painting so fitSaleRowPills can choose which ones fit.
            const int itemsWidth = m_pills.size(items, StatusTone::neutral, QStringLiteral("shopping_cart")).width();
            const int methodWidth = m_pills.size(method, StatusTone::neutral).width();
            const int refundWidth =
                refunded.text.isEmpty() ? 0 : m_pills.size(refunded.text, refunded.tone, QStringLiteral("undo")).width();
            const int numberWidth = QFontMetrics(mono).horizontalAdvance(number);
            // The number and pills share the space from the inner left edge to 16 px before the
            // total box, with 8 px gaps.
            const SaleRowPills shown = fitSaleRowPills(totalBox.left() - 16 - inner.left(), numberWidth, refundWidth,
                                                       methodWidth, itemsWidth, 8);
            // Pills are placed right to left: items next to the total, then method, then refund.
            // After each pill, x moves a further 8 px left.
            int x = totalBox.left() - 16;
            const auto place = [&](bool show, int width, const QString& text, StatusTone tone, const QString& icon) {
                if (show) {
                    x -= width;
                    m_pills.paint(*painter, x, inner.center().y(), text, tone, icon);
                    x -= 8;
                }
            };
            place(shown.items, itemsWidth, items, StatusTone::neutral, QStringLiteral("shopping_cart"));
            place(shown.method, methodWidth, method, StatusTone::neutral, QString());
            place(shown.refund, refundWidth, refunded.text, refunded.tone, QStringLiteral("undo"));
            // The text keeps whatever lies left of the last pill, less another 8 px. The floor of
            // 40 px keeps the elided number visible even when the pills use up the row.
            drawTexts(inner.center().y() - textBlock / 2, std::max(40, x - 8 - inner.left()));
        } else {
            // Narrow layout: the texts sit 12 px below the top and use the full content width.
            const int top = inner.top() + 12;
            drawTexts(top, contentRight - inner.left());
            // Centre line of the pill row, 8 px below the text block.
            const int pillsCentre = top + textBlock + 8 + 12;
            // Each paint call returns the width it used. The next pill therefore starts after it
            // plus 8 px, so the refund pill starts after method and items plus two gaps.
            const int methodWidth =
                m_pills.paint(*painter, inner.left(), pillsCentre, method, StatusTone::neutral);
            const int itemsWidth = m_pills.paint(*painter, inner.left() + methodWidth + 8, pillsCentre, items,
                                                 StatusTone::neutral, QStringLiteral("shopping_cart"));
            if (!refunded.text.isEmpty()) {
                m_pills.paint(*painter, inner.left() + methodWidth + itemsWidth + 16, pillsCentre, refunded.text,
                              refunded.tone, QStringLiteral("undo"));
            }
            // The total goes below the pill row, right-aligned across the whole content width.
            drawTotal(QRect(inner.left(), pillsCentre + 12 + 6, contentRight - inner.left(), bodyLine));
        }
        painter->restore();
    }

private:
    SalesHistoryReport& m_report;
    // Mutable because the const paint and sizeHint overrides call into it.
    mutable PillPainter m_pills;
};

// Builds, top to bottom: the hint and buttons row, the export progress row, the error pill, the
// first-page spinner, the empty state and the list box. redraw() then decides which of these show.
SalesHistoryReport::SalesHistoryReport(AppState& state, SaveFileDialog& dialog, QWidget* parent)
    : QWidget(parent), m_state(state), m_dialog(dialog) {
    setObjectName(QStringLiteral("salesHistoryReport"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* hint = new QLabel(QStringLiteral("Tap any sale to reference its receipt."), this);
    hint->setObjectName(QStringLiteral("salesHistoryHintLabel"));
    hint->setWordWrap(true);
    AppTheme::styleText(hint, TextStyle::body, AppTheme::muted);
    top->addWidget(hint, 1);
    // Created with no action; redraw() attaches exportCsv only when the user may export and no
    // export is running.
    m_export = new AppButton(QStringLiteral("Export CSV"), {}, AppButtonVariant::secondary, AppButtonSize::md,
                             QStringLiteral("download"), this);
    m_export->setObjectName(QStringLiteral("exportCsvButton"));
    // Always created; redraw() hides it unless the user holds the close-day permission.
    m_closeDay = new AppButton(QStringLiteral("Close Day"), [this] { openCloseDayDrawer(this, m_state); },
                               AppButtonVariant::secondary, AppButtonSize::md, QStringLiteral("point_of_sale"), this);
    m_closeDay->setObjectName(QStringLiteral("openCloseDayButton"));
    top->addWidget(m_closeDay, 0, Qt::AlignVCenter);
    top->addWidget(m_export, 0, Qt::AlignVCenter);
    layout->addLayout(top);

    // While an export runs behind the window: how far it got, and the way to stop it.
    m_exportRow = new QWidget(this);
    m_exportRow->setObjectName(QStringLiteral("salesExportProgressRow"));
    auto* exportLayout = new QHBoxLayout(m_exportRow);
    exportLayout->setContentsMargins(0, 0, 0, 0);
    exportLayout->setSpacing(12);
    m_exportProgress = new QProgressBar(m_exportRow);
    m_exportProgress->setObjectName(QStringLiteral("salesExportProgressBar"));
    m_exportProgress->setTextVisible(true);
    // %v and %m are QProgressBar's current value and maximum, so the bar reads, for example, "40
    // of 200 sales".
    m_exportProgress->setFormat(QStringLiteral("%v of %m sales"));
    exportLayout->addWidget(m_exportProgress, 1);
    m_cancelExport = new AppButton(QStringLiteral("Cancel"), [this] { m_state.cancelSalesExport(); },
                                   AppButtonVariant::ghost, AppButtonSize::md, QString(), m_exportRow);
    m_cancelExport->setObjectName(QStringLiteral("cancelSalesExportButton"));
    exportLayout->addWidget(m_cancelExport, 0, Qt::AlignVCenter);
    // Hidden until exportCsv has a path to write to.
    m_exportRow->setVisible(false);
    layout->addWidget(m_exportRow);

    // Shows only while m_error holds the message of a failed page load.
    m_errorPill = new StatusPill(QString(), StatusTone::danger, QString(), this);
    m_errorPill->setObjectName(QStringLiteral("salesHistoryErrorPill"));
    layout->addWidget(m_errorPill, 0, Qt::AlignLeft);

    // Used only before the first sale arrives; later pages show the spinner row at the end of the
    // list instead.
    m_spinner = new BusySpinner(32, this);
    m_spinner->setObjectName(QStringLiteral("salesHistoryFirstPageSpinner"));
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);

    // Shown when there are no sales and no first load is pending. That includes a first page that
    // failed, in which case the error pill shows above it.
    m_empty = new EmptyState(QStringLiteral("receipt_long"), QStringLiteral("No completed sales yet."),
                             QStringLiteral("The table will populate from sales and stock activity."), nullptr, true,
                             this);
    m_empty->setObjectName(QStringLiteral("salesHistoryEmptyState"));
    layout->addWidget(m_empty);

    m_box = new QFrame(this);
    m_box->setObjectName(QStringLiteral("salesHistoryListBox"));
    // The list takes the height the screen leaves it, and at least a few rows.
    m_box->setMinimumHeight(listMinHeight);
    m_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_box->setStyleSheet(QStringLiteral("#salesHistoryListBox { background: %1; border: 1px solid %2; "
                                        "border-radius: %3px; }")
                             .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::divider))
                             .arg(AppTheme::cardRadius));
    auto* boxLayout = new QVBoxLayout(m_box);
    // The 1 px margins keep the list inside the box's 1 px border.
    boxLayout->setContentsMargins(1, 1, 1, 1);
    m_list = new QListView(m_box);
    m_list->setObjectName(QStringLiteral("salesHistoryListView"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    // With no selection, a click only opens the receipt.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Needed for the view to report State_MouseOver, which the delegate uses for the hover fill.
    m_list->setMouseTracking(true);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    m_model = new SalesHistoryModel(*this);
    m_delegate = new SaleHistoryDelegate(*this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    boxLayout->addWidget(m_list);
    layout->addWidget(m_box, 1);

    // Watches viewport resizes so that rows switch height when the width crosses wideRowMinWidth.
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { openReceipt(index.row()); });
    // Every scroll step checks whether the end is near enough to load the next page.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &SalesHistoryReport::loadMoreNearBottom);

    m_spinTimer = new QTimer(this);
    // At 18 degrees per 40 ms tick, the spinner turns once every 20 ticks, or 0.8 s. redraw() runs
    // the timer only while something spins.
    m_spinTimer->setInterval(40);
    connect(m_spinTimer, &QTimer::timeout, this, [this] {
        m_spinAngle = (m_spinAngle + 18) % 360;
        m_list->viewport()->update();
    });
    // A permission change reloads the controller; the export button follows it.
    connect(&m_state, &AppState::changed, this, &SalesHistoryReport::redraw);
    redraw();
}

// Cancels only an export this report started. m_exporting is checked so that an export started
// elsewhere is left running.
SalesHistoryReport::~SalesHistoryReport() {
    // Nobody is left to hear how it ended: an export leaves with its report, and its partial
    // file with it.
    if (m_exporting && m_state.exportingSales()) {
        m_state.cancelSalesExport();
    }
}

// The first show starts paging. Later shows keep the sales already loaded.
void SalesHistoryReport::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        // After the first frame, so the spinner is on screen while the page loads.
        QTimer::singleShot(0, this, &SalesHistoryReport::loadMore);
        // m_started is now true and no request has been made yet, so redraw() shows the first-page
        // spinner.
        redraw();
    }
}

// Relayouts only when the wide or narrow mode actually flips, not on every resize.
bool SalesHistoryReport::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::Resize) {
        const bool wide = wideRows();
        if (wide != m_laidOutWide) {
            m_laidOutWide = wide;
            m_model->relayout();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool SalesHistoryReport::showsSpinnerRow() const {
    return m_hasMore || m_loading;
}

bool SalesHistoryReport::wideRows() const {
    return m_list->viewport()->width() >= wideRowMinWidth;
}

// Pages synchronously, using the number of sales already loaded as the offset. A page shorter than
// pageSize ends paging. A full page keeps m_hasMore, so a total that is an exact multiple of
// pageSize costs one extra request that returns nothing.
void SalesHistoryReport::loadMore() {
    // Re-entry is refused, so scroll events during a load do not fetch the same offset twice.
    if (m_loading || !m_hasMore) {
        return;
    }
    m_loading = true;
    m_error.reset();
    redraw();
    // The report can be deleted while listSales runs; the guard stops the method before it touches
    // members.
    const QPointer<SalesHistoryReport> self(this);
    // Counts requests, so redraw() can tell "never asked" apart from "asked and got nothing".
    ++m_pageRequests;
    std::optional<std::vector<SaleSummary>> page;
    std::optional<std::string> failure;
    try {
        page = m_state.listSales(pageSize, static_cast<std::int64_t>(m_sales.size()));
    } catch (...) {
        // Any exception becomes text for the error pill, and the sales loaded so far are kept.
        failure = userMessage(std::current_exception());
    }
    if (!self) {
        return;
    }
    if (page) {
        m_hasMore = static_cast<int>(page->size()) == pageSize;
        m_sales.insert(m_sales.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
    } else {
        // Has-more stays as it was: the next scroll near the end tries the same page again.
        m_error = failure;
    }
    m_loading = false;
    redraw();
}

// Loads once the scroll position is within nearEndDistance pixels of the maximum.
void SalesHistoryReport::loadMoreNearBottom() {
    const QScrollBar* bar = m_list->verticalScrollBar();
    if (bar->maximum() - bar->value() <= nearEndDistance) {
        loadMore();
    }
}

// Clicks on the spinner row, and repeated clicks on the receipt already opening, do nothing.
void SalesHistoryReport::openReceipt(int row) {
    if (row < 0 || row >= static_cast<int>(m_sales.size())) {
        return;
    }
    const SaleSummary& sale = m_sales[static_cast<std::size_t>(row)];
    if (m_openingSaleId == sale.id) {
        return;
    }
    m_openingSaleId = sale.id;
    // Copies the id because later code runs after m_sales may have grown, which would leave the
    // `sale` reference dangling.
    const std::string saleId = sale.id;
    redraw();
    const QPointer<SalesHistoryReport> self(this);
    // Clears the highlight and spinner. It runs on a load failure, when no drawer opens, and when
    // the drawer closes.
    const auto finish = [self] {
        if (self) {
            self->m_openingSaleId.reset();
            self->redraw();
        }
    };
    std::optional<ReceiptData> receipt;
    try {
        receipt = m_state.loadReceipt(saleId);
    } catch (const std::exception& error) {
        if (self) {
            showErrorSnack(this, error);
        }
        finish();
        return;
    }
    if (!self) {
        return;
    }
    // Built without a parent and handed to showAppDrawer below.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("saleReceiptDrawerContent"));
    // The background comes from the palette: a style sheet here would restyle the whole receipt
    // below it (its monospaced fonts, hence its dashed rules and wrapped names).
    content->setAutoFillBackground(true);
    QPalette background = content->palette();
    background.setColor(QPalette::Window, QColor::fromRgba(AppTheme::background));
    content->setPalette(background);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 16, 16, 16);
    auto* preview = new ReceiptPreview(
        *receipt, QStringLiteral("Close"), QStringLiteral("close"),
        [content] {
            // The Close button finds the drawer that hosts this content and closes it.
            if (AppDrawer* drawer = AppDrawer::of(content)) {
                drawer->close();
            }
        },
        m_state.hasPermission(AppPermission::posReprintReceipt), content);
    preview->setObjectName(QStringLiteral("saleReceiptPreview"));
    contentLayout->addWidget(preview);
    addRefundSection(content, saleId);
    contentLayout->addStretch(1);
    // With no drawer, finish runs at once so the row is not left in its opening state.
    AppDrawer* drawer = showAppDrawer(this, content, drawerWidth);
    if (drawer == nullptr) {
        finish();
        return;
    }
    connect(drawer, &AppDrawer::closed, this, finish);
}

// Only one export runs at a time. The button loses its action through redraw() as soon as
// m_exporting is set.
void SalesHistoryReport::exportCsv() {
    if (m_exporting) {
        return;
    }
    m_exporting = true;
    redraw();
    const QPointer<SalesHistoryReport> self(this);
    // Resets export state only while the report still exists. The export callbacks call it too, so
    // it must tolerate a deleted report.
    const auto finish = [this, self] {
        if (self) {
            m_exporting = false;
            m_exportRow->setVisible(false);
            redraw();
        }
    };
    std::optional<QString> path;
    try {
        // The suggested file name comes from the current local time of the app's clock.
        const QString name = QString::fromStdString(salesCsvFileName(localNow(m_state.clock())));
        path = m_dialog.choosePath(this, QStringLiteral("Export sales"), name, QStringLiteral("csv"));
    } catch (const std::exception& error) {
        if (self) {
            showErrorSnack(this, error);
        }
    }
    if (!self) {
        return;
    }
    // A cancelled dialog, or one that threw, leaves no path; the export is then abandoned and the
    // button restored.
    if (!path) {
        finish();
        return;
    }
    // Years of sales take seconds to read and write: the export runs behind the window, which
    // shows how far it got and can stop it.
    m_exportProgress->setRange(0, 0);
    m_exportProgress->setValue(0);
    m_exportRow->setVisible(true);
    m_state.exportSalesCsv(
        pathFromUtf8(path->toStdString()),
        [this, self](std::int64_t written, std::int64_t total) {
            if (self) {
                m_exportProgress->setRange(0, static_cast<int>(total));
                m_exportProgress->setValue(static_cast<int>(written));
            }
        },
        [this, self, finish](std::exception_ptr error, bool completed) {
            finish();
            if (!self) {
                return;
            }
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    showErrorSnack(this, e);
                }
            } else if (completed) {
                showSuccessSnack(this, QStringLiteral("Sales exported."));
            }
        });
}

// Adds to the receipt drawer: an over-refund notice, one button per earlier refund that opens its
// receipt, and Refund Items while any unit remains and the user may refund.
void SalesHistoryReport::addRefundSection(QWidget* content, const std::string& saleId) {
    std::optional<SaleRefundState> sale;
    try {
        sale = m_state.loadSaleRefundState(saleId);
    } catch (const std::exception&) {
        // The receipt is shown already; without its refund state it is still worth reading.
        return;
    }
    // Relies on openReceipt having given `content` a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(content->layout());
    auto* section = new QWidget(content);
    section->setObjectName(QStringLiteral("saleRefundSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    if (sale->overRefunded()) {
        auto* warning = new NoticeBox(QStringLiteral("warning_amber"),
                                      QStringLiteral("Refunded beyond what was sold: two registers refunded this sale "
                                                     "at once. Both refunds are kept."),
                                      NoticeBox::Tone::danger, section);
        warning->setObjectName(QStringLiteral("overRefundNotice"));
        column->addWidget(warning);
    }
    for (const RefundSummary& refund : sale->refunds) {
        const std::string refundId = refund.id;
        auto* open = new AppButton(QStringLiteral("%1 · %2")
                                       .arg(QString::fromStdString(refund.refundNumber),
                                            QString::fromStdString(formatMoney(refund.total))),
                                   [this, refundId] { openRefundReceiptDrawer(this, m_state, refundId); },
                                   AppButtonVariant::ghost, AppButtonSize::sm, QStringLiteral("undo"), section);
        open->setObjectName(QStringLiteral("saleRefundButton"));
        column->addWidget(open, 0, Qt::AlignLeft);
    }
    bool anyLeft = false;
    for (const RefundableLine& line : sale->lines) {
        anyLeft = anyLeft || line.remainingQuantity() > 0;
    }
    if (anyLeft && m_state.hasPermission(AppPermission::posRefund)) {
        const QPointer<SalesHistoryReport> self(this);
        auto* refund = new AppButton(
            QStringLiteral("Refund Items"),
            [self, content, saleId] {
                if (!self) {
                    return;
                }
                if (AppDrawer* drawer = AppDrawer::of(content)) {
                    drawer->close();
                }
                openRefundDrawer(self, self->m_state, saleId, [self, saleId](const RefundReceiptData&) {
                    if (self) {
                        self->refreshRefundedState(saleId);
                    }
                });
            },
            AppButtonVariant::secondary, AppButtonSize::md, QStringLiteral("undo"), section);
        refund->setObjectName(QStringLiteral("refundItemsButton"));
        column->addWidget(refund);
    }
    // A sale with no notice, refunds or refundable units adds nothing, and the empty section is
    // deleted.
    if (column->count() > 0) {
        layout->addWidget(section);
    } else {
        delete section;
    }
}

// Updates one loaded row in place from fresh refund state, with refunded units summed over its
// lines. If the sale is not loaded or its state fails to load, the row stays as it was.
void SalesHistoryReport::refreshRefundedState(const std::string& saleId) {
    const auto it = std::find_if(m_sales.begin(), m_sales.end(), [&](const SaleSummary& s) { return s.id == saleId; });
    if (it == m_sales.end()) {
        return;
    }
    try {
        const SaleRefundState state = m_state.loadSaleRefundState(saleId);
        it->refundedTotal = state.refundedAmount;
        it->refundedItemCount = 0;
        for (const RefundableLine& line : state.lines) {
            it->refundedItemCount += line.refundedQuantity;
        }
    } catch (const std::exception&) {
        return;
    }
    // Through the model's sync, redraw repaints the row's refund pill and mark.
    redraw();
}

// Turns the report's state into widget state: permission-driven buttons, the error pill, and the
// choice between first-page spinner, empty state and list. It also handles the spinner timer, then
// syncs the model last so the row count reflects the latest flags.
void SalesHistoryReport::redraw() {
    m_closeDay->setVisible(m_state.hasPermission(AppPermission::posCloseDay));
    m_export->setText(m_exporting ? QStringLiteral("Exporting...") : QStringLiteral("Export CSV"));
    const bool canExport = !m_exporting && m_state.hasPermission(AppPermission::reportsExport);
    m_export->setAction(canExport ? AppButton::Action{[this] { exportCsv(); }} : AppButton::Action{});

    m_errorPill->setVisible(m_error.has_value());
    m_errorPill->setText(m_error ? QString::fromStdString(*m_error) : QString());

    // The first load counts as pending while a request runs, or after the first show but before
    // the deferred loadMore fires.
    const bool firstLoading = m_sales.empty() && (m_loading || (m_started && m_pageRequests == 0));
    m_spinner->setVisible(firstLoading);
    m_empty->setVisible(m_sales.empty() && !firstLoading);
    m_box->setVisible(!m_sales.empty());

    // isVisibleTo is checked against the report, so the timer follows the list's own visibility
    // rather than whether the window is on screen.
    const bool spinning = m_box->isVisibleTo(this) && (showsSpinnerRow() || m_openingSaleId.has_value());
    if (spinning && !m_spinTimer->isActive()) {
        m_spinTimer->start();
    } else if (!spinning) {
        m_spinTimer->stop();
    }
    m_model->sync();
}

} // namespace tallymed
