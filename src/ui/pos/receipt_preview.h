#pragma once

#include "core/models/entities.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace tallymed {

class AppButton;
class PrintService;

// A receipt drawn as a narrow paper slip in the monospaced font: the pharmacy's header, the
// receipt number, date and cashier, the lines, the totals and the payment, between dashed rules.
// Below it, side by side and equally wide, the caller's action (primary; "New Sale" on the
// register, "Close" in the sales history) and "Print Receipt" (secondary), which is disabled
// when printing is not allowed. A failed print shows an error toast; the preview stays.
class ReceiptPreview : public QWidget {
    Q_OBJECT

public:
    static constexpr int paperWidth = 300;
    static constexpr int paperPadding = 16;
    // The dashed rule between the receipt's blocks.
    static const QString ruleText;

    ReceiptPreview(const ReceiptData& receipt, const QString& actionLabel, const QString& actionIcon,
                   std::function<void()> action, bool canPrint, QWidget* parent = nullptr);

    const ReceiptData& receipt() const { return m_receipt; }
    AppButton* actionButton() const { return m_actionButton; }
    AppButton* printButton() const { return m_printButton; }
    // Shows "Change due {money}" in the header, above the paper (the register does, after a sale).
    void setChangeDueShown(bool shown);
    QLabel* changeDueLabel() const { return m_changeDue; }
    // Prints through `service` (not owned) instead of PrintService::instance(); nullptr goes back.
    void setPrintService(PrintService* service) { m_printService = service; }

private:
    QWidget* buildPaper(QWidget* parent);
    void print();

    ReceiptData m_receipt;
    PrintService* m_printService = nullptr;
    AppButton* m_actionButton;
    AppButton* m_printButton;
    QLabel* m_changeDue;
};

} // namespace tallymed
