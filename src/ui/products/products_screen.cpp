/*
 * Runs the Products section: a header with import and add buttons, a filter bar, two empty states
 * and the catalog table, all stacked in a SectionScaffold. Each AppState::changed runs refresh,
 * which asks the products watch whether to do nothing, patch a few rows in place or reload the
 * whole list, then rebuilds categories when needed, picks which body to show and wires the buttons
 * to the user's permissions. The filter lives in the search field text, m_category and
 * m_activeOnlyOn; applyFilter hands these to the model as one ProductFilter. Row actions reach the
 * same drawers by several routes: a click on the menu column, a right-click, a double-click or
 * Enter.
 */
#include "ui/products/products_screen.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "ui/inventory/receive_stock_drawer.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_combo_box.h"
#include "ui/kit/app_search_field.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/table_panel.h"
#include "ui/kit/theme.h"
#include "ui/products/catalog_table_delegate.h"
#include "ui/products/product_drawer.h"
#include "ui/products/products_table_model.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace tallymed {

namespace {

// A menu row of an icon and a label (the item's own icon and text, drawn by the menu).
QAction* addMenuItem(QMenu* menu, const QString& iconName, const QString& label, bool enabled) {
    // The icon is drawn in the ink colour. A disabled item stays in the menu but cannot be
    // triggered.
    QAction* action = menu->addAction(materialIcon(iconName, QColor::fromRgba(AppTheme::ink)), label);
    action->setEnabled(enabled);
    return action;
}

} // namespace

ProductsScreen::ProductsScreen(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_model(new ProductsTableModel(this)) {
    setObjectName(QStringLiteral("productsScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* trailing = new QWidget;
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    // The header and the empty state each get their own import and add buttons. refresh gives both
    // buttons of each pair the same action.
    m_importButton = new AppButton(QStringLiteral("Import from Excel"), {}, AppButtonVariant::secondary,
                                   AppButtonSize::md, QStringLiteral("upload"));
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_addButton = new AppButton(QStringLiteral("Add Product"), {}, AppButtonVariant::primary, AppButtonSize::md,
                                QStringLiteral("add"));
    m_addButton->setObjectName(QStringLiteral("addProductButton"));
    buttons->addWidget(m_importButton);
    buttons->addWidget(m_addButton);
    m_scaffold = new SectionScaffold(QStringLiteral("Products"), QStringLiteral("Build the medicine and retail catalog."),
                                     trailing, this);
    layout->addWidget(m_scaffold);

    m_filterBar = buildFilterBar();
    m_scaffold->addBlock(m_filterBar);

    auto* emptyButtons = new QWidget;
    auto* emptyRow = new QHBoxLayout(emptyButtons);
    emptyRow->setContentsMargins(0, 0, 0, 0);
    emptyRow->setSpacing(12);
    m_emptyImportButton = new AppButton(QStringLiteral("Import from Excel"), {}, AppButtonVariant::secondary,
                                        AppButtonSize::md, QStringLiteral("upload"));
    m_emptyImportButton->setObjectName(QStringLiteral("emptyImportButton"));
    m_emptyAddButton = new AppButton(QStringLiteral("Add Product"), {}, AppButtonVariant::primary, AppButtonSize::md,
                                     QStringLiteral("add"));
    m_emptyAddButton->setObjectName(QStringLiteral("emptyAddProductButton"));
    emptyRow->addWidget(m_emptyImportButton);
    emptyRow->addWidget(m_emptyAddButton);
    m_noProducts = new EmptyState(QStringLiteral("inventory_2"), QStringLiteral("No products yet."),
                                  QStringLiteral("Import from Excel or add your first product."), emptyButtons);
    m_noProducts->setObjectName(QStringLiteral("noProductsState"));
    m_scaffold->addBlock(m_noProducts);

    m_noMatch = new EmptyState(QStringLiteral("search"), QStringLiteral("No matching products."),
                               QStringLiteral("Clear the search or filters to see the catalog."));
    m_noMatch->setObjectName(QStringLiteral("noMatchState"));
    m_scaffold->addBlock(m_noMatch);

    // tableMinimumWidth is the narrowest width at which every column still fits.
    m_table = new TablePanel(m_model, tableMinimumWidth);
    m_table->setObjectName(QStringLiteral("productsTable"));
    m_table->tableView()->setItemDelegate(new CatalogTableDelegate(m_table));
    m_table->tableView()->setMouseTracking(true);
    // Pills, amounts, dates and the menu get the widths they need; the name, codes and category
    // share the rest. Shared by weight alone, 20 000 look-alike names all read "Albeamed
    // 200mg/5ml Sus…", the stock pill lost its number and the status pill its word.
    m_table->setColumnWeights({6, 0, 3, 3, 0, 0, 0, 0, 0});
    {
        // Each fixed column gets the wider of a sample of its widest content and its DemiBold
        // header title, plus 26 pixels (12 per side plus 2). For example, if "Actions" measures 50
        // pixels, that column gets max(32, 50) + 26 = 76.
        const int padding = 2 * 12 + 2;
        const QFontMetrics body(AppTheme::font(TextStyle::body));
        QFont headingFont = AppTheme::font(TextStyle::small);
        headingFont.setWeight(QFont::DemiBold);
        const QFontMetrics heading(headingFont);
        const auto fixed = [&](int column, int contentWidth) {
            const QString title = m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            m_table->setFixedColumnWidth(column, std::max(contentWidth, heading.horizontalAdvance(title)) + padding);
        };
        fixed(ProductsTableModel::sku,
              QFontMetrics(AppTheme::font(TextStyle::mono)).horizontalAdvance(QStringLiteral("ANT-000003")));
        fixed(ProductsTableModel::onHand, StatusPill(QStringLiteral("00000"), StatusTone::neutral).sizeHint().width());
        fixed(ProductsTableModel::price, body.horizontalAdvance(QStringLiteral("GHS 9999.99")));
        fixed(ProductsTableModel::expiry, body.horizontalAdvance(QStringLiteral("00/00/0000")));
        fixed(ProductsTableModel::status, StatusPill(QStringLiteral("Inactive"), StatusTone::neutral).sizeHint().width());
        fixed(ProductsTableModel::actions, 32);
    }
    // Rows are 64 pixels tall, leaving room for a name wrapped under the title style and a
    // generic-name subtitle below it.
    m_table->setRowHeight(64);
    // Low enough that the page itself does not scroll at the default window.
    m_table->setMinimumHeight(320);
    m_scaffold->addBlock(m_table, 1);
    // A single click only opens a menu when it lands in the actions column; openActionsMenu
    // ignores the others.
    connect(m_table->tableView(), &QTableView::clicked, this, &ProductsScreen::openActionsMenu);
    connect(m_table->tableView(), &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { openProduct(index.row()); });
    // The filter catches Enter on the table itself, before the view uses the key.
    m_table->tableView()->installEventFilter(this);
    m_table->tableView()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table->tableView(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTableView* view = m_table->tableView();
        const QModelIndex index = view->indexAt(at);
        if (!index.isValid()) {
            return;
        }
        // The menu is built fresh for each request from the row under the cursor. WA_DeleteOnClose
        // frees it once closed, since the caller owns it.
        QMenu* menu = createActionsMenu(index.row(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(view->viewport()->mapToGlobal(at));
    });

    connect(&m_state, &AppState::changed, this, &ProductsScreen::refresh);
    // One refresh at construction fills the model, categories and buttons from the current state,
    // before any change signal arrives.
    refresh();
}

QWidget* ProductsScreen::buildFilterBar() {
    auto* panel = new SurfacePanel(12);
    panel->setObjectName(QStringLiteral("filterBar"));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    panel->contentLayout()->addLayout(row);

    // Every edit of the search text refilters at once.
    m_search = new AppSearchField(
        QStringLiteral("Search name, SKU, barcode..."), [this](const QString&) { applyFilter(); }, false, 40);
    m_search->setObjectName(QStringLiteral("searchField"));
    row->addWidget(m_search, 1);

    m_categoryBox = new AppComboBox;
    m_categoryBox->setObjectName(QStringLiteral("categoryBox"));
    m_categoryBox->setFixedWidth(250);
    m_categoryBox->setFixedHeight(40);
    m_categoryBox->setAccessibleName(QStringLiteral("Category"));
    // activated fires only on a user's choice, not on the programmatic index changes
    // refreshCategories makes. Item data is the category, or an empty string for "All categories".
    connect(m_categoryBox, &QComboBox::activated, this, [this](int index) {
        m_category = m_categoryBox->itemData(index).toString();
        applyFilter();
    });
    row->addWidget(m_categoryBox);

    m_activeOnly = new AppButton(QStringLiteral("Active only"), {}, AppButtonVariant::secondary, AppButtonSize::md,
                                 QStringLiteral("filter_list"));
    m_activeOnly->setObjectName(QStringLiteral("activeOnlyChip"));
    m_activeOnly->setCheckable(true);
    // The chip toggles through setActiveOnly, so its look and the filter always change together.
    m_activeOnly->setAction([this] { setActiveOnly(!m_activeOnlyOn); });
    row->addWidget(m_activeOnly);
    return panel;
}

void ProductsScreen::setCategoryFilter(const QString& category) {
    // Empty maps to index 0, "All categories". A category not in the drop-down gives -1 and is
    // ignored, leaving the current filter as it was.
    const int index = category.isEmpty() ? 0 : m_categoryBox->findData(category);
    if (index < 0) {
        return;
    }
    m_categoryBox->setCurrentIndex(index);
    m_category = category;
    applyFilter();
}

void ProductsScreen::setActiveOnly(bool activeOnly) {
    m_activeOnlyOn = activeOnly;
    // The chip's checked state, variant and icon all follow the one flag set just above.
    m_activeOnly->setChecked(activeOnly);
    m_activeOnly->setVariant(activeOnly ? AppButtonVariant::primary : AppButtonVariant::secondary);
    // The check mark says the filter is on; off, the chip shows the filter's own icon.
    m_activeOnly->setIconName(activeOnly ? QStringLiteral("check") : QStringLiteral("filter_list"));
    applyFilter();
}

void ProductsScreen::refresh() {
    // This starts true so every path other than "none" rebuilds the drop-down unless
    // updateProducts reports otherwise.
    bool categoriesMoved = true;
    switch (m_productsWatch.next(m_state)) {
    case WorkspaceListWatch::Step::none:
        categoriesMoved = false;
        break;
    case WorkspaceListWatch::Step::patch:
        // A save or a sale touched a few products: their rows change in place, so the selection
        // and the place of a manager working down a long catalog stay.
        if (m_model->updateProducts(m_state.products(), m_productsWatch.ids(m_state), &categoriesMoved)) {
            break;
        }
        [[fallthrough]];
    case WorkspaceListWatch::Step::reset: {
        // The scroll position is read before the reset and written back after it, so a full reload
        // keeps the viewport where it was.
        QScrollBar* scroll = m_table->tableView()->verticalScrollBar();
        const int position = scroll->value();
        m_model->setProducts(m_state.products());
        categoriesMoved = true;
        scroll->setValue(position);
        break;
    }
    }
    // The filter is reapplied only when a vanished category was cleared; otherwise the model kept
    // its filter through the update.
    if (categoriesMoved && refreshCategories()) {
        applyFilter();
    }
    refreshBody();

    // Import also waits until the state is not busy. Adding needs only the manage permission.
    // Buttons without permission get an empty action.
    const bool canImport = !m_state.busy() && m_state.hasPermission(AppPermission::productsImport);
    const bool canManage = m_state.hasPermission(AppPermission::productsManage);
    for (AppButton* button : {m_importButton, m_emptyImportButton}) {
        button->setAction(canImport ? AppButton::Action([this] { emit importRequested(); }) : AppButton::Action());
    }
    for (AppButton* button : {m_addButton, m_emptyAddButton}) {
        button->setAction(canManage ? AppButton::Action([this] { showProductForm(m_state, this); })
                                    : AppButton::Action());
    }
}

bool ProductsScreen::refreshCategories() {
    const QStringList categories = m_model->categories();
    bool cleared = false;
    // For example, if the filter is set to "Syrups" and the last syrup is recategorised, the
    // filter is cleared and true is returned.
    if (!m_category.isEmpty() && !categories.contains(m_category)) {
        // The chosen category left the catalog; a filter nobody can see or undo would hide rows.
        m_category.clear();
        cleared = true;
    }
    // The blocker stops the box's signals while it is cleared and refilled, so the rebuild does
    // not pass through the filter handlers.
    const QSignalBlocker blocker(m_categoryBox);
    m_categoryBox->clear();
    const QIcon icon = materialIcon(QStringLiteral("filter_list"), QColor::fromRgba(AppTheme::muted));
    // "All categories" always sits at index 0 with empty data, matching the empty m_category.
    m_categoryBox->addItem(icon, QStringLiteral("All categories"), QString());
    for (const QString& category : categories) {
        m_categoryBox->addItem(icon, category, category);
    }
    m_categoryBox->setCurrentIndex(m_category.isEmpty() ? 0 : m_categoryBox->findData(m_category));
    return cleared;
}

void ProductsScreen::applyFilter() {
    ProductFilter filter;
    filter.search = m_search->text();
    // The category is set only when one is chosen; an unset optional makes the model skip the
    // category test.
    if (!m_category.isEmpty()) {
        filter.category = m_category;
    }
    filter.activeOnly = m_activeOnlyOn;
    m_model->setFilter(std::move(filter));
    // A new filter is a new list, read from its top.
    m_table->tableView()->scrollToTop();
    refreshBody();
}

void ProductsScreen::refreshBody() {
    // Only one of the three is shown. An empty catalog shows the "no products" state. Products
    // that all fail the filter show the "no match" state. Otherwise the table is shown.
    const bool none = m_model->totalCount() == 0;
    const bool noMatch = !none && m_model->rowCount() == 0;
    m_noProducts->setVisible(none);
    m_noMatch->setVisible(noMatch);
    m_table->setVisible(!none && !noMatch);
}

QMenu* ProductsScreen::createActionsMenu(int row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("productActionsMenu"));
    // The product is copied, so the edit action still opens the row it was built for even if the
    // model changes before the menu is used.
    const ProductStock product = m_model->productAt(row);
    QAction* edit = addMenuItem(menu, QStringLiteral("save"), QStringLiteral("Edit details"),
                                m_state.hasPermission(AppPermission::productsManage));
    edit->setObjectName(QStringLiteral("editDetailsAction"));
    connect(edit, &QAction::triggered, this, [this, product] { showProductForm(m_state, this, product.product); });
    QAction* receive =
        addMenuItem(menu, QStringLiteral("inventory"), QStringLiteral("Receive stock"),
                    m_state.hasPermission(AppPermission::inventoryReceive) && product.product.isActive);
    receive->setObjectName(QStringLiteral("receiveStockAction"));
    connect(receive, &QAction::triggered, this,
            [this, id = product.product.id] { openReceiveStockDrawer(m_state, this, id); });
    return menu;
}

void ProductsScreen::applyShellSearch(const QString& text) {
    // Equal text is skipped, so repeated shell searches do not refilter or jump the table back to
    // the top.
    if (m_search->text() != text) {
        m_search->setText(text);
        applyFilter();
    }
}

void ProductsScreen::openProduct(int row) {
    // The row check keeps productAt from being called out of range; without the permission nothing
    // opens.
    if (row < 0 || row >= m_model->rowCount() || !m_state.hasPermission(AppPermission::productsManage)) {
        return;
    }
    showProductForm(m_state, this, m_model->productAt(row).product);
}

bool ProductsScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table->tableView() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = m_table->tableView()->currentIndex();
        // Return and Enter open the current row and are consumed. Every other key, or a press with
        // no current row, goes on to the view as usual.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
            openProduct(current.row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ProductsScreen::openActionsMenu(const QModelIndex& index) {
    if (!index.isValid() || index.column() != ProductsTableModel::actions) {
        return;
    }
    QTableView* view = m_table->tableView();
    // The menu drops from the bottom-left of the drawn menu button rather than from the click
    // point.
    const QRect button = CatalogTableDelegate::menuButtonRect(view->visualRect(index));
    QMenu* menu = createActionsMenu(index.row(), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view->viewport()->mapToGlobal(button.bottomLeft()));
}

} // namespace tallymed
