#pragma once

#include "core/models/entities.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QListView;
class QProgressBar;
class QTimer;

namespace tallymed {

class AppButton;
class AppState;
class BusySpinner;
class EmptyState;
class SaleHistoryDelegate;
class SalesHistoryModel;
class SaveFileDialog;
class StatusPill;

// Which pills a wide sale row shows beside its receipt number in `available` pixels (the space
// left of the total): the number stays whole first, then the refund mark, the payment method and
// the item count give way in that order from last to first.
struct SaleRowPills {
    bool refund = false;
    bool method = false;
    bool items = false;
    bool operator==(const SaleRowPills&) const = default;
};
// Widths are the pills' own (0 for a refund mark the sale does not have); `gap` goes between
// neighbours and after the number.
SaleRowPills fitSaleRowPills(int available, int numberWidth, int refundWidth, int methodWidth, int itemsWidth,
                             int gap);

// The "Sales History" report: every completed sale, newest first, loaded 50 at a time as the
// list nears its end, each marked when refunds took part or all of it back; a tap opens the sale's
// receipt in a side drawer with its refunds and "Refund Items"; "Export CSV" asks for a file and
// writes all completed sales and refunds to it behind the window, with a progress bar and Cancel. It
// keeps its pages only while it exists: the
// reports screen creates it when the report is selected and deletes it when another is.
class SalesHistoryReport : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageSize = 50;
    static constexpr int nearEndDistance = 120;
    static constexpr int listMinHeight = 240;
    static constexpr int drawerWidth = 420;
    // From this list width a sale fits on one line; narrower, its parts are stacked.
    static constexpr int wideRowMinWidth = 620;

    // `dialog` saves the export; it must outlive the report.
    SalesHistoryReport(AppState& state, SaveFileDialog& dialog, QWidget* parent = nullptr);
    ~SalesHistoryReport() override;

    // Asks for the next page unless one is loading or the last page was short.
    void loadMore();
    // Opens the receipt of the loaded sale at `row`; ignored while that sale is already opening.
    void openReceipt(int row);
    void exportCsv();

    const std::vector<SaleSummary>& sales() const { return m_sales; }
    bool hasMore() const { return m_hasMore; }
    bool isLoading() const { return m_loading; }
    // How many pages have been asked for so far.
    int pageRequestCount() const { return m_pageRequests; }
    const std::optional<std::string>& errorMessage() const { return m_error; }
    const std::optional<std::string>& openingSaleId() const { return m_openingSaleId; }
    bool showsSpinnerRow() const;
    bool wideRows() const;

    AppButton* exportButton() const { return m_export; }
    // "Close Day" for this register; shown to those who may close the day.
    AppButton* closeDayButton() const { return m_closeDay; }
    // Shown while an export runs: its progress bar and Cancel.
    QWidget* exportProgressRow() const { return m_exportRow; }
    QProgressBar* exportProgressBar() const { return m_exportProgress; }
    AppButton* cancelExportButton() const { return m_cancelExport; }
    StatusPill* errorPill() const { return m_errorPill; }
    EmptyState* emptyState() const { return m_empty; }
    BusySpinner* firstPageSpinner() const { return m_spinner; }
    QListView* listView() const { return m_list; }
    QFrame* listBox() const { return m_box; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class SaleHistoryDelegate;
    friend class SalesHistoryModel;

    void loadMoreNearBottom();
    void redraw();
    // What the sale's drawer shows under its receipt: its refunds, and "Refund Items".
    void addRefundSection(QWidget* content, const std::string& saleId);
    // Re-reads the refunded state of a loaded sale after a refund.
    void refreshRefundedState(const std::string& saleId);

    AppState& m_state;
    SaveFileDialog& m_dialog;

    std::vector<SaleSummary> m_sales;
    bool m_started = false;
    bool m_loading = false;
    bool m_hasMore = true;
    bool m_exporting = false;
    std::optional<std::string> m_openingSaleId;
    std::optional<std::string> m_error;
    int m_pageRequests = 0;
    int m_spinAngle = 0;
    bool m_laidOutWide = true;

    AppButton* m_export;
    AppButton* m_closeDay;
    QWidget* m_exportRow;
    QProgressBar* m_exportProgress;
    AppButton* m_cancelExport;
    StatusPill* m_errorPill;
    BusySpinner* m_spinner;
    EmptyState* m_empty;
    QFrame* m_box;
    QListView* m_list;
    SalesHistoryModel* m_model;
    SaleHistoryDelegate* m_delegate;
    QTimer* m_spinTimer;
};

} // namespace tallymed
