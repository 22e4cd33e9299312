#pragma once

// The Qt header first: moc reads the standard library's concepts badly when <chrono> comes before it.
#include "ui/kit/app_drawer_frame.h"

#include "core/models/cash_up_records.h"

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tallymed {

class AppButton;
class AppState;
class PrintService;
class SlipPaper;

// "Close Day" for this register: today's figures per payment method and the cash drawer (the X
// report while the day is open), the opening float and the counted cash, the over/short as it is
// typed, "Save Float" for a float counted in at the start of the day, and "Close Day", after which the frozen figures show (the Z report). Both print on the
// 80 mm paper.
class CloseDayDrawer : public AppDrawerFrame {
    Q_OBJECT

public:
    explicit CloseDayDrawer(AppState& state, QWidget* parent = nullptr);

    const CashUpReport& report() const { return m_report; }
    QLineEdit* floatField() const { return m_float; }
    QLineEdit* countedField() const { return m_counted; }
    QLabel* overShortLabel() const { return m_overShort; }
    AppButton* closeDayButton() const { return m_closeDay; }
    // "Save Float": records the float while the day is open, so the X report counts it.
    AppButton* saveFloatButton() const { return m_saveFloat; }
    AppButton* printButton() const { return m_print; }
    SlipPaper* paper() const { return m_paper; }
    void setPrintService(PrintService* service) { m_printService = service; }

    void closeDay();
    void saveFloat();
    void print();

private:
    // Runs `write` (it returns the figures to show), then says `done` and redraws; a refusal
    // shows its message and leaves the drawer as it was.
    void applyWrite(const std::function<CashUpReport(AppState&)>& write, const QString& done);
    void rebuildPaper();
    void sync();
    std::optional<double> amountIn(const QLineEdit* field) const;

    AppState& m_state;
    CashUpReport m_report;
    PrintService* m_printService = nullptr;
    QVBoxLayout* m_paperHost;
    SlipPaper* m_paper = nullptr;
    QWidget* m_inputs;
    QLineEdit* m_float;
    QLineEdit* m_counted;
    QLabel* m_overShort;
    AppButton* m_closeDay;
    AppButton* m_saveFloat;
    AppButton* m_print;
};

// Opens the drawer over `context`'s window; an error toast when the figures cannot be read.
CloseDayDrawer* openCloseDayDrawer(QWidget* context, AppState& state);

} // namespace tallymed
