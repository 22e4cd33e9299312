#pragma once

#include "ui/app/workspace_list_watch.h"

#include "ui/kit/shell_search_target.h"

#include <QWidget>

class QComboBox;
class QMenu;

namespace tallymed {

class AppButton;
class AppSearchField;
class AppState;
class EmptyState;
class ProductsTableModel;
class SectionScaffold;
class TablePanel;

// The "Products" section: the header with "Import from Excel" and "Add Product", the filter bar
// (search, category drop-down, "Active only"), then the products table or one of its two empty
// states. It watches the controller and redraws on every change; the filter values live as long
// as the screen. Every change goes through a drawer.
//
// The top bar's search fills the screen's own search field. A double-click or Enter on a row opens
// it for editing (with "products.manage"); a right-click opens the row's actions.
class ProductsScreen : public QWidget, public ShellSearchTarget {
    Q_OBJECT

public:
    // Every column, the actions included, fits the section at the default 1280 window.
    static constexpr int tableMinimumWidth = 940;

    explicit ProductsScreen(AppState& state, QWidget* parent = nullptr);

    // The row actions menu of a shown row: "Edit details" and "Receive stock", each enabled by its
    // rule. The caller owns the menu.
    QMenu* createActionsMenu(int row, QWidget* parent = nullptr);
    // Chooses a category in the drop-down (empty: "All categories").
    void setCategoryFilter(const QString& category);
    void setActiveOnly(bool activeOnly);
    void applyShellSearch(const QString& text) override;
    // Opens the edit drawer on a shown row when the user may edit products.
    void openProduct(int row);

    AppButton* importButton() const { return m_importButton; }
    AppButton* addButton() const { return m_addButton; }
    AppButton* emptyImportButton() const { return m_emptyImportButton; }
    AppButton* emptyAddButton() const { return m_emptyAddButton; }
    AppSearchField* searchField() const { return m_search; }
    QComboBox* categoryBox() const { return m_categoryBox; }
    AppButton* activeOnlyChip() const { return m_activeOnly; }
    EmptyState* noProductsState() const { return m_noProducts; }
    EmptyState* noMatchState() const { return m_noMatch; }
    TablePanel* table() const { return m_table; }
    ProductsTableModel* model() const { return m_model; }

signals:
    // "Import from Excel": the workbook import drawer is opened by its owner.
    void importRequested();

private:
    QWidget* buildFilterBar();
    void refresh();
    // Returns true when the chosen category left the catalog and the filter was cleared.
    bool refreshCategories();
    void applyFilter();
    void refreshBody();
    void openActionsMenu(const QModelIndex& index);
    bool eventFilter(QObject* watched, QEvent* event) override;

    AppState& m_state;
    SectionScaffold* m_scaffold;
    AppButton* m_importButton;
    AppButton* m_addButton;
    AppButton* m_emptyImportButton;
    AppButton* m_emptyAddButton;
    QWidget* m_filterBar;
    AppSearchField* m_search;
    QComboBox* m_categoryBox;
    AppButton* m_activeOnly;
    EmptyState* m_noProducts;
    EmptyState* m_noMatch;
    TablePanel* m_table;
    ProductsTableModel* m_model;
    QString m_category; // empty: all categories
    bool m_activeOnlyOn = false;
    WorkspaceListWatch m_productsWatch{WorkspaceList::products};
};

} // namespace tallymed
