#pragma once

#include "core/models/refund_records.h"
#include "ui/kit/app_drawer_frame.h"

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tallymed {

class AppButton;
class AppState;
class NoticeBox;
class PrintService;

// The refund form of one completed sale: a quantity per line (up to what is left to refund), the
// reason (the list, "Other" with a note and the stock choice), the refund method (the sale's by
// default) and the amount it gives back. "Refund" calls AppState::refundSale; a refusal stays on
// the form as an error toast, a success hands the refund receipt to `refunded`.
class RefundForm : public AppDrawerFrame {
    Q_OBJECT

public:
    using Refunded = std::function<void(const RefundReceiptData&)>;

    RefundForm(AppState& state, SaleRefundState sale, Refunded refunded, QWidget* parent = nullptr);

    // What the form would send now.
    RefundInput input() const;
    double refundTotal() const;

    const std::vector<QSpinBox*>& quantityBoxes() const { return m_quantities; }
    QComboBox* reasonBox() const { return m_reason; }
    QLineEdit* noteField() const { return m_note; }
    QCheckBox* returnToStockBox() const { return m_returnToStock; }
    QComboBox* methodBox() const { return m_method; }
    AppButton* refundButton() const { return m_refund; }
    QLabel* totalLabel() const { return m_total; }

    void submit();

private:
    void sync();

    AppState& m_state;
    SaleRefundState m_sale;
    Refunded m_refunded;
    std::vector<QSpinBox*> m_quantities;
    QComboBox* m_reason;
    QLineEdit* m_note;
    QCheckBox* m_returnToStock;
    QComboBox* m_method;
    QLabel* m_total;
    AppButton* m_refund;
};

// A stored refund's receipt on the screen's paper, with "Close" and "Print Refund" (disabled
// without "pos.reprintReceipt").
class RefundReceiptView : public AppDrawerFrame {
    Q_OBJECT

public:
    RefundReceiptView(const RefundReceiptData& refund, bool canPrint, QWidget* parent = nullptr);

    const RefundReceiptData& refund() const { return m_refund; }
    AppButton* printButton() const { return m_print; }
    // Prints through `service` (not owned) instead of PrintService::instance().
    void setPrintService(PrintService* service) { m_printService = service; }
    void print();

private:
    RefundReceiptData m_refund;
    PrintService* m_printService = nullptr;
    AppButton* m_print;
};

// Opens the refund form of `saleId` in a drawer over `context`'s window; after a refund the form's
// drawer gives way to the refund's receipt and `refunded` is told. A sale that cannot be read shows
// an error toast. Returns the form, or nullptr then.
RefundForm* openRefundDrawer(QWidget* context, AppState& state, const std::string& saleId,
                             std::function<void(const RefundReceiptData&)> refunded = {});
// Opens a stored refund's receipt in a drawer; an error toast when it cannot be read.
RefundReceiptView* openRefundReceiptDrawer(QWidget* context, AppState& state, const std::string& refundId);
RefundReceiptView* showRefundReceiptDrawer(QWidget* context, AppState& state, const RefundReceiptData& refund);

} // namespace tallymed
