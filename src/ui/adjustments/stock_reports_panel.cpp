/*
 * Shows two stock reports side by side: the stock valuation on one day and adjustment totals by
 * reason over a period. Each report reads its date fields, checks permissions on AppState, asks
 * AppState for the figures and turns them into rows of strings in a TextTableModel. A TablePanel
 * shows each model, with number columns of fixed width. Both reports are read when the panel is
 * shown and when Show is pressed. The export buttons compute the same figures again, build CSV
 * text and hand it to SaveFileDialog, and errors from either path end as error snackbars rather
 * than leaving the method.
 */
#include "ui/adjustments/stock_reports_panel.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/receipts/stock_reports_csv.h"
#include "core/util/dates.h"
#include "core/util/errors.h"
#include "core/util/money.h"
#include "ui/adjustments/adjustment_texts.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/table_panel.h"
#include "ui/kit/theme.h"
#include "ui/products/catalog_form_p.h"
#include "ui/products/catalog_table_delegate.h"
#include "ui/reports/save_file_dialog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace tallymed {

namespace {

// Converts the std::string from formatMoney, so table cells, the summary and the sizing samples
// share one money format.
QString money(double amount) {
    return QString::fromStdString(formatMoney(amount));
}

// The label is created without a parent; it is owned by the panel once the caller adds it to a
// layout.
QLabel* title(const QString& text, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    AppTheme::styleText(label, TextStyle::sectionTitle, AppTheme::ink);
    return label;
}

} // namespace

// ---- TextTableModel ----

TextTableModel::TextTableModel(QStringList headings, int firstNumberColumn, QObject* parent)
    : QAbstractTableModel(parent), m_headings(std::move(headings)), m_firstNumberColumn(firstNumberColumn) {}

// A full model reset, so views drop their selection and query every cell again; an empty vector
// clears the table.
void TextTableModel::setRows(std::vector<QStringList> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int TextTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children, as Qt requires of table models.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TextTableModel::columnCount(const QModelIndex& parent) const {
    // The column count comes from the headings, not the rows, so every row shows the same columns
    // whatever its length.
    return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
}

QVariant TextTableModel::data(const QModelIndex& index, int role) const {
    // Guards against indexes left over from before a reset that now point past the rows or
    // headings.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        // Number columns align right; text columns return nothing, so the view's default alignment
        // applies.
        return index.column() >= m_firstNumberColumn ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    }
    if (index.column() < m_firstNumberColumn) {
        // Names take two lines, and what a narrow column still cuts is whole in the tooltip.
        if (role == CatalogTableDelegate::WrapRole) {
            // CatalogTableDelegate reads this role to wrap text columns; number columns never get
            // it.
            return true;
        }
        if (role == Qt::ToolTipRole) {
            // Asks itself for the display text, so the tooltip is the full cell text, or nothing
            // past a short row.
            return data(index, Qt::DisplayRole);
        }
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    const QStringList& row = m_rows[static_cast<std::size_t>(index.row())];
    // A row with fewer texts than headings shows empty cells, and texts beyond the headings are
    // never shown.
    return index.column() < row.size() ? QVariant(row.at(index.column())) : QVariant();
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the column headings have text; the vertical header gets nothing.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headings.size()) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        // Headings align the same way as their column's cells, so a number heading sits over its
        // right-aligned numbers.
        return section >= m_firstNumberColumn ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                              : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return role == Qt::DisplayRole ? QVariant(m_headings.at(section)) : QVariant();
}

namespace {

// Number columns as wide as their heading or `sample`, whichever is wider; the names share the
// rest. Shared by weight alone, each report beside the other scrolled sideways at the default
// window and cut its headings ("djustments").
void fitNumberColumns(TablePanel* table, const QAbstractItemModel* model, int firstNumberColumn,
                      const QStringList& samples) {
    // 26 pixels of room on top of the widest text; for example, a heading 40 pixels wide and a
    // sample 55 pixels wide give a column of 81.
    const int padding = 2 * 12 + 2;
    const QFontMetrics body(AppTheme::font(TextStyle::body));
    QFont headingFont = AppTheme::font(TextStyle::small);
    headingFont.setWeight(QFont::DemiBold);
    const QFontMetrics heading(headingFont);
    // The delegate is parented to the table, which owns and deletes it; it also provides the
    // wrapping asked for by WrapRole.
    table->tableView()->setItemDelegate(new CatalogTableDelegate(table));
    for (int column = firstNumberColumn; column < model->columnCount(); ++column) {
        const QString title = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        // Samples are matched from the first number column on; past the end, value() gives an
        // empty string, so such a column is sized by its heading alone.
        const QString sample = samples.value(column - firstNumberColumn);
        // Only number columns get a fixed width; the text columns keep whatever the TablePanel
        // gives them.
        table->setFixedColumnWidth(column,
                                   std::max(heading.horizontalAdvance(title), body.horizontalAdvance(sample)) + padding);
    }
}

} // namespace

// ---- StockReportsPanel ----

StockReportsPanel::StockReportsPanel(AppState& state, SaveFileDialog& dialog, QWidget* parent)
    : QWidget(parent), m_state(state), m_dialog(dialog),
      m_valuationModel(new TextTableModel(
          {QStringLiteral("Product"), QStringLiteral("Units"), QStringLiteral("At cost"), QStringLiteral("At price")}, 1,
          this)),
      m_adjustmentsModel(new TextTableModel({QStringLiteral("Reason"), QStringLiteral("Adjustments"),
                                             QStringLiteral("In"), QStringLiteral("Out"), QStringLiteral("At cost")},
                                            1, this)) {
    setObjectName(QStringLiteral("stockReportsPanel"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(24);
    // Both defaults come from the state's clock rather than the system clock, so the same clock
    // governs every date the panel starts with.
    const QString today = QString::fromStdString(formatIsoDate(localNow(m_state.clock())));
    // Going back 29 days gives a period of 30 days counting both ends: if today is day 30 of a
    // month, the period starts on day 1.
    const QString monthStart = QString::fromStdString(formatIsoDate(addDays(localNow(m_state.clock()), -29)));

    // Valuation.
    auto* valuation = new QVBoxLayout;
    valuation->setSpacing(10);
    valuation->addWidget(title(QStringLiteral("Stock valuation"), QStringLiteral("valuationTitleLabel")));
    auto* valuationBar = new QHBoxLayout;
    m_valuationDay = catalogform::lineEdit(QStringLiteral("YYYY-MM-DD"), QStringLiteral("valuationDayField"));
    m_valuationDay->setText(today);
    m_valuationDayBox = new AppLabeledField(QStringLiteral("On"), m_valuationDay, QString(), 130);
    valuationBar->addWidget(m_valuationDayBox);
    auto* showValuationButton = new AppButton(QStringLiteral("Show"), [this] { showValuation(); },
                                              AppButtonVariant::secondary, AppButtonSize::sm);
    showValuationButton->setObjectName(QStringLiteral("showValuationButton"));
    valuationBar->addWidget(showValuationButton, 0, Qt::AlignBottom);
    m_exportValuation = new AppButton(QStringLiteral("Export CSV"), [this] { exportValuation(); },
                                      AppButtonVariant::secondary, AppButtonSize::sm, QStringLiteral("download"));
    m_exportValuation->setObjectName(QStringLiteral("exportValuationButton"));
    valuationBar->addWidget(m_exportValuation, 0, Qt::AlignBottom);
    valuationBar->addStretch(1);
    valuation->addLayout(valuationBar);
    m_valuationSummary = new QLabel;
    m_valuationSummary->setObjectName(QStringLiteral("valuationSummaryLabel"));
    m_valuationSummary->setWordWrap(true);
    AppTheme::styleText(m_valuationSummary, TextStyle::body, AppTheme::muted);
    valuation->addWidget(m_valuationSummary);
    auto* valuationTable = new TablePanel(m_valuationModel, 360);
    valuationTable->setObjectName(QStringLiteral("valuationTable"));
    // The samples reserve room for unit counts of up to six digits and amounts in the shape of the
    // longest money text shown.
    fitNumberColumns(valuationTable, m_valuationModel, 1,
                     {QStringLiteral("000000"), QStringLiteral("GHS 99999.99"), QStringLiteral("GHS 99999.99")});
    valuation->addWidget(valuationTable, 1);
    row->addLayout(valuation, 1);

    // Adjustments by reason.
    auto* adjustments = new QVBoxLayout;
    adjustments->setSpacing(10);
    adjustments->addWidget(title(QStringLiteral("Adjustments by reason"), QStringLiteral("adjustmentsTitleLabel")));
    auto* periodBar = new QHBoxLayout;
    m_from = catalogform::lineEdit(QStringLiteral("YYYY-MM-DD"), QStringLiteral("adjustmentsFromField"));
    m_from->setText(monthStart);
    m_to = catalogform::lineEdit(QStringLiteral("YYYY-MM-DD"), QStringLiteral("adjustmentsToField"));
    m_to->setText(today);
    m_fromBox = new AppLabeledField(QStringLiteral("From"), m_from, QString(), 120);
    m_toBox = new AppLabeledField(QStringLiteral("To"), m_to, QString(), 120);
    periodBar->addWidget(m_fromBox);
    periodBar->addWidget(m_toBox);
    auto* showAdjustmentsButton = new AppButton(QStringLiteral("Show"), [this] { showAdjustments(); },
                                                AppButtonVariant::secondary, AppButtonSize::sm);
    showAdjustmentsButton->setObjectName(QStringLiteral("showAdjustmentsButton"));
    periodBar->addWidget(showAdjustmentsButton, 0, Qt::AlignBottom);
    m_exportAdjustments = new AppButton(QStringLiteral("Export CSV"), [this] { exportAdjustments(); },
                                        AppButtonVariant::secondary, AppButtonSize::sm, QStringLiteral("download"));
    m_exportAdjustments->setObjectName(QStringLiteral("exportAdjustmentsButton"));
    periodBar->addWidget(m_exportAdjustments, 0, Qt::AlignBottom);
    periodBar->addStretch(1);
    // At the default window each report has about 440 pixels: the buttons keep their words and
    // the fields give way.
    for (AppButton* button : {showValuationButton, m_exportValuation, showAdjustmentsButton, m_exportAdjustments}) {
        // The size hint includes the label and the icon, so each button's minimum holds its whole
        // text.
        button->setMinimumWidth(button->sizeHint().width());
    }
    adjustments->addLayout(periodBar);
    // Index 0 is the empty state and index 1 the table; showAdjustments chooses between them by
    // these indexes, so the order of addWidget matters.
    m_adjustmentsStack = new QStackedWidget;
    m_noAdjustments = new EmptyState(QStringLiteral("tune"), QStringLiteral("No stock adjustments recorded yet."),
                                     QStringLiteral("Adjust a batch from the Batches tab, write off expired stock "
                                                    "or post a stock count."));
    m_noAdjustments->setObjectName(QStringLiteral("adjustmentsState"));
    m_adjustmentsStack->addWidget(m_noAdjustments);
    auto* adjustmentsTable = new TablePanel(m_adjustmentsModel, 360);
    adjustmentsTable->setObjectName(QStringLiteral("adjustmentsByReasonTable"));
    fitNumberColumns(adjustmentsTable, m_adjustmentsModel, 1,
                     {QStringLiteral("0000"), QStringLiteral("00000"), QStringLiteral("00000"),
                      QStringLiteral("GHS -9999.99")});
    m_adjustmentsStack->addWidget(adjustmentsTable);
    adjustments->addWidget(m_adjustmentsStack, 1);
    row->addLayout(adjustments, 1);
}

void StockReportsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Read when the tab is opened: the figures are as of now, not of the last change.
    showValuation();
    showAdjustments();
}

void StockReportsPanel::showValuation() {
    // With an unreadable date, only the field error is set; the table and summary keep the last
    // figures shown.
    const auto day = catalogform::parseDate(m_valuationDay->text());
    if (!day) {
        catalogform::setFieldError(m_valuationDayBox, catalogform::dateFormatMessage);
        return;
    }
    // The date error is cleared before the permission check, so a user without permission still
    // sees a valid date accepted.
    catalogform::setFieldError(m_valuationDayBox, QString());
    // The valuation needs both permissions, since it shows cost values; without either, the old
    // rows are removed, not just hidden.
    if (!m_state.hasPermission(AppPermission::reportsView) ||
        !m_state.hasPermission(AppPermission::inventoryViewCost)) {
        m_valuationSummary->setText(QStringLiteral("Valuation needs the permissions to view reports and cost prices."));
        m_valuationModel->setRows({});
        return;
    }
    try {
        // All rows are built before setRows, so if stockValuation throws, the table and summary
        // keep their previous contents.
        const StockValuation v = m_state.stockValuation(*day);
        std::vector<QStringList> rows;
        for (const ValuationLine& line : v.lines) {
            rows.push_back({QString::fromStdString(line.productName), QString::number(line.units),
                            money(line.valueAtCost), money(line.valueAtSellingPrice)});
        }
        m_valuationModel->setRows(std::move(rows));
        // The first two-argument arg() fills %1 and %2 and the second fills %3 and %4, since each
        // call replaces the lowest-numbered markers left.
        m_valuationSummary->setText(QStringLiteral("%1 on %2: %3 at cost, %4 at selling price")
                                        .arg(unitCountText(v.units), QString::fromStdString(formatShortDate(*day)))
                                        .arg(money(v.valueAtCost), money(v.valueAtSellingPrice)));
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
    }
}

void StockReportsPanel::showAdjustments() {
    // Both dates are parsed and marked before anything returns, so two bad fields both show their
    // errors at once.
    const auto from = catalogform::parseDate(m_from->text());
    const auto to = catalogform::parseDate(m_to->text());
    catalogform::setFieldError(m_fromBox, from ? QString() : catalogform::dateFormatMessage);
    catalogform::setFieldError(m_toBox, to ? QString() : catalogform::dateFormatMessage);
    // A bad date and a missing reportsView permission end the same way: the rows are cleared and
    // the empty state is shown.
    if (!from || !to || !m_state.hasPermission(AppPermission::reportsView)) {
        m_adjustmentsModel->setRows({});
        m_adjustmentsStack->setCurrentIndex(0);
        return;
    }
    try {
        std::vector<QStringList> rows;
        bool any = false;
        for (const AdjustmentReasonTotal& t : m_state.adjustmentsByReason(*from, *to)) {
            // Reasons with zero adjustments still become rows, but the table is shown only when at
            // least one reason has some; a period with all zeros shows the empty state.
            any = any || t.adjustments > 0;
            // A reason with no label is shown by its stored reason text.
            rows.push_back({QString::fromStdString(AdjustmentReason::label(t.reason).value_or(t.reason)),
                            QString::number(t.adjustments), QString::number(t.unitsIn), QString::number(t.unitsOut),
                            money(t.valueAtCost)});
        }
        m_adjustmentsModel->setRows(std::move(rows));
        // Chosen after setRows, so the table is never shown with the previous period's rows.
        m_adjustmentsStack->setCurrentIndex(any ? 1 : 0);
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
    }
}

void StockReportsPanel::exportValuation() {
    // An unreadable date stops the export before the permission check, with the same field error
    // as Show.
    const auto day = catalogform::parseDate(m_valuationDay->text());
    if (!day) {
        catalogform::setFieldError(m_valuationDayBox, catalogform::dateFormatMessage);
        return;
    }
    try {
        // The permission failure is thrown, so it reaches the user through the same error snackbar
        // as failures from AppState.
        if (!m_state.hasPermission(AppPermission::reportsExport)) {
            throw StateError("You do not have permission to export reports.");
        }
        // Computed again from the date field rather than taken from the table, so the file matches
        // the field even if Show was not pressed.
        const std::string csv = buildValuationCsv(m_state.stockValuation(*day));
        // The success snackbar appears only when save returns true; otherwise nothing is shown.
        if (m_dialog.save(this, QStringLiteral("Export stock valuation"),
                          QString::fromStdString(valuationCsvFileName(*day)), QStringLiteral("csv"),
                          QByteArray::fromStdString(csv))) {
            showSuccessSnack(this, QStringLiteral("Stock valuation exported."));
        }
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
    }
}

void StockReportsPanel::exportAdjustments() {
    const auto from = catalogform::parseDate(m_from->text());
    const auto to = catalogform::parseDate(m_to->text());
    // Delegates to showAdjustments, which marks the bad fields and also clears the table.
    if (!from || !to) {
        showAdjustments();
        return;
    }
    try {
        if (!m_state.hasPermission(AppPermission::reportsExport)) {
            throw StateError("You do not have permission to export reports.");
        }
        // The same totals as the table, read again for the current fields.
        const std::string csv = buildAdjustmentsCsv(m_state.adjustmentsByReason(*from, *to));
        if (m_dialog.save(this, QStringLiteral("Export adjustments"),
                          QString::fromStdString(adjustmentsCsvFileName(*from, *to)), QStringLiteral("csv"),
                          QByteArray::fromStdString(csv))) {
            showSuccessSnack(this, QStringLiteral("Adjustments exported."));
        }
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
    }
}

} // namespace tallymed
