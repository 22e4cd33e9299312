#pragma once

#include <QWidget>

#include <array>

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tallymed {

class AppState;
class EmptyState;
class ReportRailEntry;
class SaveFileDialog;
class SectionScaffold;
class SurfacePanel;

// The "Reports" section: a rail of five reports beside (from 960 wide) or, as one row, above the
// panel of the chosen one. The screen fills the window's height and the chosen report's list
// takes what is left, so it is the only thing that scrolls. The sales history loads its own
// pages; the other four are drawn from the controller's last workspace reload and redrawn when it
// changes. A report shows only to a user whose keys grant its data (sales or stock,
// core/auth/data_access.h); "Sales History", or the first allowed one, is selected whenever the
// screen is created.
class ReportsScreen : public QWidget {
    Q_OBJECT

public:
    enum Report { salesHistory, todaySales, currentStock, lowStock, expiringSoon };
    // The rail stands beside the panel when the section is this wide: the default 1280 window
    // leaves 976, and a rail above the panel there left the sales list a few rows.
    static constexpr int sideBySideMinWidth = 960;
    static constexpr int railWidth = 250;

    // `dialog` (the system save dialog when null) must outlive the screen.
    explicit ReportsScreen(AppState& state, QWidget* parent = nullptr, SaveFileDialog* dialog = nullptr);

    void selectReport(int index);
    // Whether the signed-in user's keys grant the data of a report.
    bool reportAllowed(int index) const;
    int selectedReport() const { return m_selected; }
    // The summary line of the shown report.
    QString summaryText() const;
    // The body of the shown report (a SalesHistoryReport, a TablePanel or an EmptyState).
    QWidget* reportBody() const { return m_body; }
    ReportRailEntry* railEntry(int index) const { return m_entries[static_cast<std::size_t>(index)]; }
    EmptyState* screenEmptyState() const { return m_screenEmpty; }
    bool railBesidePanel() const { return m_sideBySide; }
    SurfacePanel* rail() const { return m_rail; }
    SurfacePanel* panel() const { return m_panel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyWidth(int width);
    void refresh();
    void showReport();
    QWidget* buildBody(int index);

    AppState& m_state;
    SaveFileDialog& m_dialog;
    int m_selected = salesHistory;
    bool m_sideBySide = false;
    bool m_layoutApplied = false;

    SectionScaffold* m_scaffold;
    QWidget* m_content;
    QBoxLayout* m_row;
    SurfacePanel* m_rail;
    QBoxLayout* m_railEntries;
    std::array<ReportRailEntry*, 5> m_entries{};
    SurfacePanel* m_panel;
    QLabel* m_panelIcon;
    QLabel* m_panelTitle;
    QLabel* m_summary;
    QVBoxLayout* m_bodyHost;
    QWidget* m_body = nullptr;
    EmptyState* m_screenEmpty;
};

} // namespace tallymed
