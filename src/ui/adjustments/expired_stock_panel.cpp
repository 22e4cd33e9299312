/*
 * Shows the batches past expiry that still hold units and writes them off. The panel reads
 * AppState::expiredBatches, loads them into ExpiredBatchesModel for a five-column TablePanel and
 * writes a summary line above it. The refresh runs once at construction and again on every
 * AppState::changed signal. Each refresh switches between the empty-state page and the table and
 * re-arms both write-off buttons. Either button leads to a non-blocking confirmation box; only its
 * confirm button calls AppState::writeOffExpired with batch ids taken from the model's rows, and
 * the result appears as a toast.
 */
#include "ui/adjustments/expired_stock_panel.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/adjustments/adjustment_texts.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/table_panel.h"
#include "ui/kit/theme.h"
#include "ui/products/catalog_table_delegate.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace tallymed {

// ---- ExpiredBatchesModel ----

void ExpiredBatchesModel::setBatches(std::vector<BatchOnHand> batches, bool showCost) {
    // The reset makes attached views drop their selection and reread every row; the cost flag is
    // set inside the same reset so the value column is redrawn with the rows.
    beginResetModel();
    m_batches = std::move(batches);
    m_showCost = showCost;
    endResetModel();
}

int ExpiredBatchesModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent would be a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_batches.size());
}

int ExpiredBatchesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant ExpiredBatchesModel::data(const QModelIndex& index, int role) const {
    // Guards against an index that has outlived a reset and now points past the last row.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const BatchOnHand& b = m_batches[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<Column>(index.column());
    if (role == Qt::TextAlignmentRole) {
        // Only the numeric columns are right-aligned; the rest return a null variant and keep the
        // view's default alignment.
        return column == units || column == value ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    }
    if (role == CatalogTableDelegate::MonoRole) {
        // The delegate's MonoRole is set only on batch cells that hold a real batch number, never
        // on the "-" placeholder.
        return column == batch && b.batchNumber ? QVariant(true) : QVariant();
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (column) {
    case product:
        return QString::fromStdString(b.productName);
    case batch:
        return b.batchNumber ? QString::fromStdString(*b.batchNumber) : QStringLiteral("-");
    case expiry:
        return b.expiryDate ? QString::fromStdString(formatShortDate(*b.expiryDate)) : QStringLiteral("-");
    case units:
        return QString::number(b.unitsLeft);
    case value:
        // Users without the cost permission see "-" in place of the value; the flag comes from
        // setBatches.
        return m_showCost ? QString::fromStdString(formatMoney(b.valueAtCost)) : QStringLiteral("-");
    // The sentinel is listed so the switch names every enumerator; it falls through to the empty
    // variant.
    case columnCount_:
        break;
    }
    return {};
}

QVariant ExpiredBatchesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return section == units || section == value ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                                    : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    static const QStringList titles = {QStringLiteral("Product"), QStringLiteral("Batch #"), QStringLiteral("Expired on"),
                                       QStringLiteral("Units left"), QStringLiteral("Value at cost")};
    // The titles are static, so a section outside 0..4 gets no text.
    return section >= 0 && section < titles.size() ? QVariant(titles.at(section)) : QVariant();
}

// ---- ExpiredStockPanel ----

ExpiredStockPanel::ExpiredStockPanel(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_model(new ExpiredBatchesModel(this)) {
    setObjectName(QStringLiteral("expiredStockPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(12);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("expiredSummaryLabel"));
    AppTheme::styleText(m_summary, TextStyle::body, AppTheme::muted);
    bar->addWidget(m_summary, 1);
    // Both buttons start with an empty action; refresh gives them theirs.
    m_writeOff = new AppButton(QStringLiteral("Write Off"), {}, AppButtonVariant::secondary, AppButtonSize::sm,
                               QStringLiteral("delete"));
    m_writeOff->setObjectName(QStringLiteral("writeOffButton"));
    m_writeOffAll = new AppButton(QStringLiteral("Write Off All"), {}, AppButtonVariant::danger, AppButtonSize::sm,
                                  QStringLiteral("delete_sweep"));
    m_writeOffAll->setObjectName(QStringLiteral("writeOffAllButton"));
    bar->addWidget(m_writeOff);
    bar->addWidget(m_writeOffAll);
    layout->addLayout(bar);

    // Page 0 is the empty state and page 1 the table; refresh selects the page by this order.
    m_stack = new QStackedWidget;
    m_empty = new EmptyState(QStringLiteral("verified"), QStringLiteral("No expired stock on the shelf."),
                             QStringLiteral("Batches past their expiry date with units left appear here to be "
                                            "written off."));
    m_empty->setObjectName(QStringLiteral("noExpiredStockState"));
    auto* emptyPage = new QWidget;
    auto* emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(4, 4, 4, 4);
    emptyLayout->addWidget(m_empty);
    emptyLayout->addStretch(1);
    m_stack->addWidget(emptyPage);
    m_table = new TablePanel(m_model, 760);
    m_table->setObjectName(QStringLiteral("expiredBatchesTable"));
    m_table->tableView()->setItemDelegate(new CatalogTableDelegate(m_table));
    // Five weights, one for each model column.
    m_table->setColumnWeights({30, 16, 14, 12, 16});
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack, 1);

    // The connection comes before the first refresh, so no change from AppState is missed after
    // the first drawing.
    connect(&m_state, &AppState::changed, this, &ExpiredStockPanel::refresh);
    refresh();
}

void ExpiredStockPanel::refresh() {
    const auto& expired = m_state.expiredBatches();
    // The model is reset only when the list differs or is empty. An unchanged, non-empty list
    // keeps the user's selection across unrelated state changes, and the cost flag is then left as
    // it was.
    if (expired != m_model->batches() || m_model->rowCount() == 0) {
        m_model->setBatches(expired, m_state.hasPermission(AppPermission::inventoryViewCost));
    }
    // The totals come from the fresh list. For example, batches with 3 and 5 units worth 1.5 and
    // 2.0 read "2 batches past expiry, 8 units" plus 3.5 formatted "at cost" when costs may be
    // seen.
    double value = 0;
    std::int64_t units = 0;
    for (const BatchOnHand& b : expired) {
        value += b.valueAtCost;
        units += b.unitsLeft;
    }
    const bool showCost = m_state.hasPermission(AppPermission::inventoryViewCost);
    // With no expired batches the label is cleared and the empty-state page explains instead.
    m_summary->setText(expired.empty() ? QString()
                                       : QStringLiteral("%1 past expiry, %2")
                                                 .arg(batchCountText(static_cast<long long>(expired.size())),
                                                      unitCountText(units)) +
                                             (showCost ? QStringLiteral(", %1 at cost")
                                                             .arg(QString::fromStdString(formatMoney(value)))
                                                       : QString()));
    m_stack->setCurrentIndex(expired.empty() ? 0 : 1);
    // Both buttons are armed only with the adjust permission, at least one row and no work in
    // progress; otherwise they get an empty action.
    const bool canWriteOff = m_state.hasPermission(AppPermission::inventoryAdjust) && !expired.empty() &&
                             !m_state.busy();
    m_writeOff->setAction(canWriteOff ? AppButton::Action([this] {
        // Only the first selected row is written off, even when several are selected.
        const auto rows = m_table->tableView()->selectionModel()->selectedRows();
        if (rows.isEmpty()) {
            showErrorSnack(this, QStringLiteral("Select a batch to write off."));
            return;
        }
        writeOffRow(rows.front().row());
    })
                                      : AppButton::Action());
    m_writeOffAll->setAction(canWriteOff ? AppButton::Action([this] { writeOffAll(); }) : AppButton::Action());
}

void ExpiredStockPanel::writeOffRow(int row) {
    const auto& batches = m_model->batches();
    // The method is public, so a row from outside is checked against the model before use.
    if (row < 0 || row >= static_cast<int>(batches.size())) {
        return;
    }
    const BatchOnHand& b = batches[static_cast<std::size_t>(row)];
    askToWriteOff({b.batchId}, QStringLiteral("Write off %1 of %2? They leave stock with the reason \"Expired\".")
                                   .arg(unitCountText(b.unitsLeft), QString::fromStdString(b.productName)));
}

void ExpiredStockPanel::writeOffAll() {
    // The ids come from the rows shown in the model, not from a fresh read of AppState.
    std::vector<std::string> ids;
    for (const BatchOnHand& b : m_model->batches()) {
        ids.push_back(b.batchId);
    }
    // With nothing shown, no question is asked.
    if (ids.empty()) {
        return;
    }
    askToWriteOff(ids, QStringLiteral("Write off all %1 expired batches shown? Their units leave stock with the "
                                      "reason \"Expired\".")
                           .arg(ids.size()));
}

void ExpiredStockPanel::askToWriteOff(const std::vector<std::string>& batchIds, const QString& question) {
    // m_question is a QPointer and becomes null once the box closes and deletes itself. While a
    // box is still showing, a second request is ignored, so two confirmations never stack up.
    if (m_question != nullptr && m_question->isVisible()) {
        return;
    }
    // Writing off cannot be taken back but by an adjustment: ask, without blocking the window.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Write off expired stock?"), question,
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("writeOffQuestionDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* confirm = box->addButton(QStringLiteral("Write Off"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmWriteOffButton"));
    QPushButton* keep = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("cancelWriteOffButton"));
    // Cancel is both the default and the escape button, so Enter or Escape never writes anything
    // off.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    // batchIds is captured by copy because the caller's vector does not outlive this call; a click
    // on any button other than confirm does nothing.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm, batchIds](QAbstractButton* button) {
        if (button == confirm) {
            writeOff(batchIds);
        }
    });
    m_question = box;
    // open() shows the box window-modal and returns at once, unlike exec().
    box->open();
}

void ExpiredStockPanel::writeOff(const std::vector<std::string>& batchIds) {
    // The QPointer lets the panel tell whether it was destroyed while writeOffExpired ran; it
    // touches itself only if it still exists.
    const QPointer<ExpiredStockPanel> self(this);
    std::int64_t written = 0;
    try {
        written = m_state.writeOffExpired(batchIds);
    } catch (const std::exception& e) {
        if (self) {
            showErrorSnack(this, e);
        }
        return;
    }
    if (self) {
        // written is the number of batches that writeOffExpired reports; for example, 3 gives "3
        // batches written off."
        showSuccessSnack(this, written == 1 ? QStringLiteral("1 batch written off.")
                                            : QStringLiteral("%1 written off.").arg(batchCountText(written)));
    }
}

} // namespace tallymed
