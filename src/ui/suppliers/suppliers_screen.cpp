/*
 * Shows the pharmacy's suppliers as a table, or an empty-state prompt when there are none, with
 * one add button in the section header and another inside the empty state. SuppliersTableModel
 * keeps its own copy of the supplier list and answers the display, tooltip and alignment roles
 * plus the delegate's title, subtitle and pill roles. SuppliersScreen builds its widgets once.
 * After that, refresh runs on every AppState::changed: it replaces the model's rows, shows exactly
 * one of the empty state and the table, and arms both add buttons only when the user holds the
 * supplier-manage permission.
 */
#include "ui/suppliers/suppliers_screen.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "ui/kit/app_button.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/table_panel.h"
#include "ui/products/catalog_table_delegate.h"
#include "ui/suppliers/supplier_drawer.h"

#include <QTableView>
#include <QVBoxLayout>

namespace tallymed {

namespace {

// An absent value and an empty string are treated alike, so a supplier saved with a blank phone
// shows "-" instead of an empty cell.
QString orDash(const std::optional<std::string>& text) {
    return text && !text->empty() ? QString::fromStdString(*text) : QStringLiteral("-");
}

} // namespace

// ---- SuppliersTableModel ----

void SuppliersTableModel::setSuppliers(std::vector<Supplier> suppliers) {
    // The reset brackets make attached views drop cached rows and selection; swapping m_suppliers
    // without them would leave a view reading indices into the old list.
    beginResetModel();
    m_suppliers = std::move(suppliers);
    endResetModel();
}

// Only the invisible root has children, and any valid parent gets 0, so the model stays a flat
// table with no nesting.
int SuppliersTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_suppliers.size());
}

int SuppliersTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant SuppliersTableModel::data(const QModelIndex& index, int role) const {
    // rowCount() with its default root index is the list size, so an index past the end yields an
    // empty value instead of reading out of range.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Supplier& s = m_suppliers[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<Column>(index.column());
    // Tooltips repeat the display text, so a truncated name or phone can still be read on hover.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (column) {
        case name:
            return QString::fromStdString(s.name);
        // These two columns show "-" on every row and read no field of the supplier.
        case contact:
        case lastPurchase:
            return QStringLiteral("-");
        case phone:
            return orDash(s.phone);
        case balance:
            return QStringLiteral("GHS 0.00");
        case status:
            return QStringLiteral("Active");
        // columnCount_ is the count, not a real column; listing it keeps every enumerator in the
        // switch, and it falls through to the empty value.
        case columnCount_:
            break;
        }
        return {};
    }
    switch (role) {
    case Qt::TextAlignmentRole:
        // Only the balance column is right-aligned, matching headerData; other columns return no
        // value and keep the view's default alignment.
        return column == balance ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case CatalogTableDelegate::TitleRole:
        // TitleRole marks the name cell for the delegate's title style; the e-mail subtitle below
        // it is added only when one is stored and non-empty.
        return column == name ? QVariant(true) : QVariant();
    case CatalogTableDelegate::SubtitleRole:
        return column == name && s.email && !s.email->empty() ? QVariant(QString::fromStdString(*s.email)) : QVariant();
    case CatalogTableDelegate::PillToneRole:
        // The pill tone is success on every row, matching the fixed "Active" text.
        return column == status ? QVariant(static_cast<int>(StatusTone::success)) : QVariant();
    default:
        return {};
    }
}

QVariant SuppliersTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers get no data from this model.
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        // Header alignment mirrors the cells: balance on the right, every other column on the
        // left, all vertically centred.
        return section == balance ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                  : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    static const QStringList titles = {QStringLiteral("Supplier name"), QStringLiteral("Contact person"),
                                       QStringLiteral("Phone"),         QStringLiteral("Last purchase"),
                                       QStringLiteral("Outstanding balance"), QStringLiteral("Status")};
    // The six titles follow the Column order; a negative section or one of 6 or more returns an
    // empty value.
    return section >= 0 && section < titles.size() ? QVariant(titles.at(section)) : QVariant();
}

// ---- SuppliersScreen ----

SuppliersScreen::SuppliersScreen(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_model(new SuppliersTableModel(this)) {
    setObjectName(QStringLiteral("suppliersScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_addButton = new AppButton(QStringLiteral("Add Supplier"), {}, AppButtonVariant::primary, AppButtonSize::md,
                                QStringLiteral("add"));
    m_addButton->setObjectName(QStringLiteral("addSupplierButton"));
    m_scaffold = new SectionScaffold(QStringLiteral("Suppliers"),
                                     QStringLiteral("Add the businesses you buy medicines and retail items from."),
                                     m_addButton, this);
    layout->addWidget(m_scaffold);

    m_emptyAddButton = new AppButton(QStringLiteral("Add Supplier"), {}, AppButtonVariant::primary, AppButtonSize::md,
                                     QStringLiteral("add"));
    m_emptyAddButton->setObjectName(QStringLiteral("emptyAddSupplierButton"));
    m_empty = new EmptyState(QStringLiteral("group"), QStringLiteral("No suppliers yet."),
                             QStringLiteral("Add the businesses you buy from before receiving stock."),
                             m_emptyAddButton);
    m_empty->setObjectName(QStringLiteral("suppliersEmptyState"));
    m_scaffold->addBlock(m_empty);

    m_table = new TablePanel(m_model, 980);
    m_table->setObjectName(QStringLiteral("suppliersTable"));
    // The panel is made the delegate's parent because a view does not take ownership of an item
    // delegate, so the delegate is deleted with the panel.
    m_table->tableView()->setItemDelegate(new CatalogTableDelegate(m_table));
    // One weight for each of the six columns in Column order, with the name column given the
    // largest.
    m_table->setColumnWeights({3, 2, 2, 2, 2, 2});
    m_table->setRowHeight(64);
    m_table->setMinimumHeight(420);
    m_scaffold->addBlock(m_table, 1);

    // The connection is made before the first refresh, and that direct call fills the screen for
    // the state as it already is.
    connect(&m_state, &AppState::changed, this, &SuppliersScreen::refresh);
    refresh();
}

void SuppliersScreen::refresh() {
    const auto& suppliers = m_state.suppliers();
    // setSuppliers takes its vector by value, so the controller's list is copied and the model
    // keeps rows of its own.
    m_model->setSuppliers(suppliers);
    m_empty->setVisible(suppliers.empty());
    m_table->setVisible(!suppliers.empty());
    const bool canManage = m_state.hasPermission(AppPermission::suppliersManage);
    // Both buttons get the same action. Without the permission each gets an empty Action in place
    // of opening the drawer, and because refresh re-runs on every change, a permission change
    // re-arms or disarms them.
    for (AppButton* button : {m_addButton, m_emptyAddButton}) {
        button->setAction(canManage ? AppButton::Action([this] { openDrawer(); }) : AppButton::Action());
    }
}

void SuppliersScreen::openDrawer() {
    // The returned drawer is not kept, so its result is unused here; the screen redraws only
    // through its changed connection.
    showSupplierForm(m_state, this);
}

} // namespace tallymed
