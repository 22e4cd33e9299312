#pragma once

#include "core/models/entities.h"
#include "core/util/clock.h"
#include "core/util/dates.h"
#include "ui/app/workspace_list_watch.h"
#include "ui/kit/shell_search_target.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <string>
#include <unordered_map>
#include <vector>

class QLabel;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

namespace tallymed {

class AppButton;
class AppState;
class EmptyState;
class StatusPill;
class TablePanel;

// The rows of the batches table: product, batch number, expiry, quantity remaining, supplier,
// value (cost × remaining, only for users who may see costs), status pill and received date.
class InventoryBatchesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { product, batch, expiry, quantity, supplier, value, status, received, columnCount_ };

    using QAbstractTableModel::QAbstractTableModel;

    // Without `showCost` every value cell is "-".
    // The statuses are worked out from `clock` each time a cell is drawn, so a table left open
    // past midnight never shows yesterday's "Expires soon" for a batch that has expired.
    void setBatches(StockBatchList batches, const Clock& clock, bool showCost);
    // Takes the batches `ids` from `batches` (the list last set, with those batches changed in
    // place or inserted): rows are inserted or their cells reported changed, nothing is reset.
    // Returns false when `batches` is not such a list; the caller then sets the list (a reset).
    bool updateBatches(const StockBatchList& batches, const std::vector<std::string>& ids);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    StockBatchList m_batches;
    // Batch id to row, built on the first update after a reset or an insert.
    std::unordered_map<std::string, std::size_t> m_rowById;
    const Clock* m_clock = &SystemClock::instance();
    bool m_showCost = false;
};

// The expiry calendar: five bucket cards counting the dated batches still held by expiry window
// (ui/kit/expiry_window.h), then a timeline of the first 12 of them by expiry date. Rebuilt on
// every refresh (at most 12 rows, so plain widgets).
class ExpiryTimeline : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxRows = 12;

    explicit ExpiryTimeline(QWidget* parent = nullptr);
    void setBatches(const StockBatchList& batches, TimePoint now);

    // The five counts in bucket order ("Expired", "Next 30 days", "31-60 days", "61-90 days",
    // "Beyond 90 days").
    const std::vector<int>& bucketCounts() const { return m_counts; }
    int timelineRowCount() const { return m_rowCount; }
    EmptyState* emptyState() const { return m_empty; }

private:
    QStackedWidget* m_stack;
    EmptyState* m_empty;
    QWidget* m_content;
    std::vector<QLabel*> m_countLabels;
    QVBoxLayout* m_rows;
    std::vector<int> m_counts;
    int m_rowCount = 0;
};

// The batches whose product name, batch number or supplier contains the search text (without
// regard to case); every batch while the text is blank.
class BatchSearchModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setSearch(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_needle;
};

// The "Inventory" section: "Receive Stock" in the header, then one panel with the tabs
// "Batches", "Expiry Calendar" and "Adjustments". It watches the controller and redraws. The
// top bar's search narrows the batches table.
class InventoryScreen : public QWidget, public ShellSearchTarget {
    Q_OBJECT

public:
    static constexpr int tabAreaMinimumHeight = 360;
    static constexpr int tableMinimumWidth = 900;

    explicit InventoryScreen(AppState& state, QWidget* parent = nullptr);

    AppButton* receiveButton() const { return m_receiveButton; }
    AppButton* emptyReceiveButton() const { return m_emptyReceiveButton; }
    QTabWidget* tabs() const { return m_tabs; }
    EmptyState* noBatchesState() const { return m_noBatches; }
    TablePanel* batchesTable() const { return m_table; }
    InventoryBatchesModel* batchesModel() const { return m_model; }
    // What the table shows: the batches model through the search.
    BatchSearchModel* searchModel() const { return m_search; }
    void applyShellSearch(const QString& text) override;
    ExpiryTimeline* expiryTimeline() const { return m_timeline; }
    EmptyState* adjustmentsState() const { return m_adjustments; }

private:
    void refresh();

    AppState& m_state;
    WorkspaceListWatch m_inventoryWatch{WorkspaceList::inventory};
    // What the batches were last drawn for: a new day moves the status pills of every row.
    DateTime m_drawnDay;
    bool m_drawnShowCost = false;
    AppButton* m_receiveButton;
    AppButton* m_emptyReceiveButton;
    QTabWidget* m_tabs;
    QStackedWidget* m_batchesStack;
    EmptyState* m_noBatches;
    TablePanel* m_table;
    InventoryBatchesModel* m_model;
    BatchSearchModel* m_search;
    ExpiryTimeline* m_timeline;
    EmptyState* m_adjustments;
};

} // namespace tallymed
