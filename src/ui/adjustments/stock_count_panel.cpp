/*
 * Runs a stock count over chosen products and posts the differences. StockCountPanel collects a
 * category, supplier and search text, asks AppState::countSheet for the matching batches and loads
 * them into CountSheetModel. There the user types counted units into the one editable column. The
 * model keeps one optional count per batch, in step with its rows, and emits countsChanged on
 * every change, which redraws the review line and re-arms Post Count. Posting sends the counted
 * lines to AppState::postCount, then rereads the sheet with the last selection that loaded without
 * error. The filter boxes are rebuilt from the catalog only when the product or supplier revisions
 * move.
 */
#include "ui/adjustments/stock_count_panel.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/adjustments/adjustment_texts.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_combo_box.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/table_panel.h"
#include "ui/kit/theme.h"
#include "ui/products/catalog_form_p.h"
#include "ui/products/catalog_table_delegate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace tallymed {

// ---- CountSheetModel ----

void CountSheetModel::setSheet(std::vector<BatchOnHand> batches, bool showCost) {
    beginResetModel();
    m_batches = std::move(batches);
    // m_counted always has exactly as many entries as m_batches, because every loop indexes both
    // by i; a new sheet also drops every count typed so far.
    m_counted.assign(m_batches.size(), std::nullopt);
    m_showCost = showCost;
    endResetModel();
    // The signal comes after the reset, so the review line sees the new, uncounted rows.
    emit countsChanged();
}

void CountSheetModel::setCounted(int row, std::optional<std::int64_t> units) {
    // An out-of-range row is ignored without emitting anything.
    if (row < 0 || row >= rowCount()) {
        return;
    }
    m_counted[static_cast<std::size_t>(row)] = units;
    // Only the counted, difference and at-cost columns depend on the count, so only they are
    // repainted.
    emit dataChanged(index(row, counted), index(row, differenceAtCost));
    emit countsChanged();
}

std::vector<CountLine> CountSheetModel::countedLines() const {
    std::vector<CountLine> lines;
    for (std::size_t i = 0; i < m_batches.size(); ++i) {
        // A blank row is skipped, but a count equal to the booked units is still a line, and 0 is
        // a real count. Each line carries the batch id, the units counted and the units booked
        // when the sheet was read.
        if (m_counted[i]) {
            lines.push_back({m_batches[i].batchId, *m_counted[i], m_batches[i].unitsLeft});
        }
    }
    return lines;
}

int CountSheetModel::differenceCount() const {
    int n = 0;
    for (std::size_t i = 0; i < m_batches.size(); ++i) {
        // A row adds 1 only if it was counted and the count differs. Booked 10: a count of 8 adds
        // 1, a count of 10 or a blank row adds 0.
        n += m_counted[i] && *m_counted[i] != m_batches[i].unitsLeft ? 1 : 0;
    }
    return n;
}

double CountSheetModel::totalDifferenceAtCost() const {
    double total = 0;
    for (std::size_t i = 0; i < m_batches.size(); ++i) {
        if (m_counted[i]) {
            // The difference is counted minus booked, times cost, with a missing cost taken as 0.
            // Booked 10, counted 8, cost 2.5 gives -5.0; a surplus adds a positive amount.
            total += static_cast<double>(*m_counted[i] - m_batches[i].unitsLeft) * m_batches[i].costPrice.value_or(0.0);
        }
    }
    return total;
}

int CountSheetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_batches.size());
}

int CountSheetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

Qt::ItemFlags CountSheetModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the Counted column can be edited; flags decides which cells the view lets the user type
    // into.
    return index.column() == counted ? f | Qt::ItemIsEditable : f;
}

QVariant CountSheetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto row = static_cast<std::size_t>(index.row());
    const BatchOnHand& b = m_batches[row];
    const std::optional<std::int64_t>& count = m_counted[row];
    const auto column = static_cast<Column>(index.column());
    if (role == Qt::TextAlignmentRole) {
        // The enum order puts booked, counted, difference and at-cost last, so everything from
        // booked on is right-aligned.
        return column >= booked ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    }
    if (role == CatalogTableDelegate::MonoRole) {
        return column == batch && b.batchNumber ? QVariant(true) : QVariant();
    }
    // The editor gets the bare number, or empty text for an uncounted row, so it opens blank
    // there.
    if (role == Qt::EditRole && column == counted) {
        return count ? QString::number(*count) : QString();
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    // An uncounted row gets a difference of 0, but every column that uses it shows blank then.
    const std::int64_t diff = count ? *count - b.unitsLeft : 0;
    switch (column) {
    case product:
        return QString::fromStdString(b.productName);
    case batch:
        return b.batchNumber ? QString::fromStdString(*b.batchNumber) : QStringLiteral("-");
    case expiry:
        return b.expiryDate ? QString::fromStdString(formatShortDate(*b.expiryDate)) : QStringLiteral("-");
    case booked:
        return QString::number(b.unitsLeft);
    case counted:
        return count ? QString::number(*count) : QString();
    case difference:
        // Only a surplus gets a sign added: booked 10, counted 12 shows "+2"; counted 8 shows
        // "-2"; counted 10 shows "0".
        return count ? (diff > 0 ? QStringLiteral("+%1").arg(diff) : QString::number(diff)) : QString();
    case differenceAtCost:
        // The cell stays blank until the row is counted, and always stays blank for users without
        // the cost permission.
        return count && m_showCost
                   ? QString::fromStdString(formatMoney(static_cast<double>(diff) * b.costPrice.value_or(0.0)))
                   : QString();
    case columnCount_:
        break;
    }
    return {};
}

bool CountSheetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only edits to the Counted column in the edit role are taken.
    if (!index.isValid() || index.column() != counted || role != Qt::EditRole) {
        return false;
    }
    const QString text = value.toString().trimmed();
    // Clearing the cell puts the row back to uncounted, which is a valid edit.
    if (text.isEmpty()) {
        setCounted(index.row(), std::nullopt);
        return true;
    }
    const auto units = catalogform::parseWholeNumber(text);
    // Unparsable or negative input returns false, so no count is stored and nothing is emitted.
    if (!units || *units < 0) {
        return false;
    }
    setCounted(index.row(), units);
    return true;
}

QVariant CountSheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        // Matches the alignment rule in data, so headers line up with their cells.
        return section >= booked ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                 : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    static const QStringList titles = {QStringLiteral("Product"),   QStringLiteral("Batch #"),
                                       QStringLiteral("Expiry"),    QStringLiteral("On the books"),
                                       QStringLiteral("Counted"),   QStringLiteral("Difference"),
                                       QStringLiteral("At cost")};
    // Any section outside the seven titles gets no text.
    return section >= 0 && section < titles.size() ? QVariant(titles.at(section)) : QVariant();
}

// ---- StockCountPanel ----

StockCountPanel::StockCountPanel(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_model(new CountSheetModel(this)) {
    setObjectName(QStringLiteral("stockCountPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* filters = new QHBoxLayout;
    filters->setSpacing(12);
    m_category = new AppComboBox;
    m_category->setObjectName(QStringLiteral("countCategoryBox"));
    m_category->setMinimumWidth(180);
    m_supplier = new AppComboBox;
    m_supplier->setObjectName(QStringLiteral("countSupplierBox"));
    m_supplier->setMinimumWidth(200);
    m_search = catalogform::lineEdit(QStringLiteral("Search by name, generic name, SKU or barcode"),
                                     QStringLiteral("countSearchField"));
    // Pressing Return in the search field is connected below to the same showSheet.
    m_show = new AppButton(QStringLiteral("Show Count Sheet"), [this] { showSheet(); }, AppButtonVariant::secondary,
                           AppButtonSize::sm, QStringLiteral("checklist"));
    m_show->setObjectName(QStringLiteral("showCountSheetButton"));
    filters->addWidget(m_category);
    filters->addWidget(m_supplier);
    filters->addWidget(m_search, 1);
    filters->addWidget(m_show);
    layout->addLayout(filters);
    connect(m_search, &QLineEdit::returnPressed, this, &StockCountPanel::showSheet);

    m_table = new TablePanel(m_model, 900);
    m_table->setObjectName(QStringLiteral("countSheetTable"));
    m_table->tableView()->setItemDelegate(new CatalogTableDelegate(m_table));
    // Every edit trigger is enabled, so the user can start typing a count on a selected cell.
    m_table->tableView()->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // Seven weights, one for each model column.
    m_table->setColumnWeights({26, 12, 11, 11, 11, 11, 13});
    layout->addWidget(m_table, 1);

    auto* bottom = new QHBoxLayout;
    m_review = new QLabel;
    m_review->setObjectName(QStringLiteral("countReviewLabel"));
    AppTheme::styleText(m_review, TextStyle::body, AppTheme::ink);
    bottom->addWidget(m_review, 1);
    // The button starts with an empty action; refreshReview arms it.
    m_post = new AppButton(QStringLiteral("Post Count"), {}, AppButtonVariant::primary, AppButtonSize::sm,
                           QStringLiteral("done_all"));
    m_post->setObjectName(QStringLiteral("postCountButton"));
    bottom->addWidget(m_post);
    layout->addLayout(bottom);

    connect(m_model, &CountSheetModel::countsChanged, this, &StockCountPanel::refreshReview);
    // refreshChoices ends by calling refreshReview, so busy and permission changes also re-arm
    // Post Count.
    connect(&m_state, &AppState::changed, this, &StockCountPanel::refreshChoices);
    refreshChoices();
    refreshReview();
}

void StockCountPanel::refreshChoices() {
    // The choices follow the catalog, keeping what is chosen; 20 000 products are only gone
    // through when they changed.
    const std::uint64_t revision =
        m_state.revision(WorkspaceList::products) + m_state.revision(WorkspaceList::suppliers);
    // The first call always builds the boxes, because both start empty. After that, an unchanged
    // revision sum only refreshes the review.
    if (m_category->count() > 0 && revision == m_choicesRevision) {
        refreshReview();
        return;
    }
    m_choicesRevision = revision;
    // The chosen category is remembered by its data so it can be chosen again after a rebuild.
    const QString category = m_category->currentData().toString();
    // A std::set gives the categories sorted and without duplicates; empty categories are left
    // out.
    std::set<QString> categories;
    for (const ProductStock& p : m_state.products()) {
        if (p.product.category && !p.product.category->empty()) {
            categories.insert(QString::fromStdString(*p.product.category));
        }
    }
    QStringList listed;
    // The loop starts at 1 to skip "All categories".
    for (int i = 1; i < m_category->count(); ++i) {
        listed << m_category->itemData(i).toString();
    }
    // The box is rebuilt only when its categories differ from the catalog's. If the old choice has
    // vanished, findData returns -1 and the choice falls back to "All categories" at index 0.
    if (listed != QStringList(categories.begin(), categories.end()) || m_category->count() == 0) {
        m_category->clear();
        m_category->addItem(QStringLiteral("All categories"), QString());
        for (const QString& c : categories) {
            m_category->addItem(c, c);
        }
        m_category->setCurrentIndex(std::max(0, m_category->findData(category)));
    }
    const QString supplier = m_supplier->currentData().toString();
    // The supplier box is rebuilt when its item count no longer equals the number of suppliers
    // plus the "All suppliers" entry; the choice is restored the same way as the category.
    if (m_supplier->count() != static_cast<int>(m_state.suppliers().size()) + 1) {
        m_supplier->clear();
        m_supplier->addItem(QStringLiteral("All suppliers"), QString());
        for (const Supplier& s : m_state.suppliers()) {
            m_supplier->addItem(QString::fromStdString(s.name), QString::fromStdString(s.id));
        }
        m_supplier->setCurrentIndex(std::max(0, m_supplier->findData(supplier)));
    }
    refreshReview();
}

void StockCountPanel::refreshReview() {
    const int differences = m_model->differenceCount();
    // The count includes rows that match the books. For example: "3 of 20 batches counted, 1 with
    // a difference".
    const auto counted = m_model->countedLines().size();
    QString text;
    if (m_model->rowCount() > 0) {
        text = QStringLiteral("%1 of %2 counted, %3 with a difference")
                   .arg(counted)
                   .arg(batchCountText(m_model->rowCount()))
                   .arg(differences);
        // The money total is added only for users who may see costs, and only when something
        // differs.
        if (m_state.hasPermission(AppPermission::inventoryViewCost) && differences > 0) {
            text += QStringLiteral(" (%1 at cost)")
                        .arg(QString::fromStdString(formatMoney(m_model->totalDifferenceAtCost())));
        }
    }
    m_review->setText(text);
    // Posting is armed only when at least one counted row differs; counts that all match leave it
    // off.
    const bool canPost = differences > 0 && !m_state.busy() && m_state.hasPermission(AppPermission::inventoryAdjust);
    m_post->setAction(canPost ? AppButton::Action([this] { post(); }) : AppButton::Action());
}

void StockCountPanel::showSheet() {
    CountSelection selection;
    const auto optionalText = [](const QString& text) {
        // Blank text becomes no filter. The "All" entries carry empty data, so choosing them also
        // sets no filter.
        return text.trimmed().isEmpty() ? std::nullopt : std::optional<std::string>(text.trimmed().toStdString());
    };
    selection.category = optionalText(m_category->currentData().toString());
    selection.supplierId = optionalText(m_supplier->currentData().toString());
    selection.search = optionalText(m_search->text());
    try {
        m_model->setSheet(m_state.countSheet(selection), m_state.hasPermission(AppPermission::inventoryViewCost));
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
        return;
    }
    // The selection is stored only after it loads, so post can read the same products again.
    m_shown = selection;
}

void StockCountPanel::post() {
    // The QPointer shows whether the panel was destroyed during postCount; nothing touches the
    // panel after that.
    const QPointer<StockCountPanel> self(this);
    std::int64_t posted = 0;
    try {
        posted = m_state.postCount(m_model->countedLines(), std::nullopt);
    } catch (const std::exception& e) {
        if (self) {
            showErrorSnack(this, e);
        }
        return;
    }
    if (!self) {
        return;
    }
    // posted is the count postCount returns; for example, 1 gives "Count posted: 1 adjustment."
    showSuccessSnack(this, QStringLiteral("Count posted: %1.")
                               .arg(countedText(posted, QStringLiteral("adjustment"), QStringLiteral("adjustments"))));
    try {
        // Rereading with the shown selection clears the typed counts and brings in the booked
        // units after the posting.
        m_model->setSheet(m_state.countSheet(m_shown), m_state.hasPermission(AppPermission::inventoryViewCost));
    } catch (const std::exception&) {
        // If the reread fails, the sheet is emptied without a toast, so counts made against the
        // old booked units cannot be posted a second time.
        m_model->setSheet({}, false);
    }
}

} // namespace tallymed
