#pragma once

#include "core/models/entities.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QShortcut;

namespace tallymed {

class AppButton;
class AppLabeledField;
class AppState;
class CartController;
class PaymentDraft;
class FittedMoneyText;
class MoneyText;
class PaymentMethodTile;
class PrefixedLineEdit;
class SaleLines;
class StatusPill;

// The right pane of the register while a sale is rung up: the sale's lines, the subtotal, the
// discount, the total due, the payment-method tiles, the cash received with tender buttons and
// the change (or the payment reference for other methods), and the pay button. Paying calls
// AppState::completeSale once and hands the receipt to `finishSale`; failures show as error
// toasts and leave the cart, the fields and the selection as they were. F10 pays too.
//
// `state` and `cart` must outlive the panel. `finishSale` may release the panel (deleteLater is
// the safe way; the panel touches nothing of its own after calling it).
class PaymentPanel : public QWidget {
    Q_OBJECT

public:
    using FinishSale = std::function<void(const ReceiptData&)>;

    // The tender buttons after "Exact".
    static constexpr double tenderAmounts[] = {20, 50, 100, 200};

    PaymentPanel(AppState& state, CartController& cart, FinishSale finishSale, QWidget* parent = nullptr);
    ~PaymentPanel() override;

    // The pay action of the pay button: empty cart → error toast "Add at least one item before
    // paying."; then the field validation (messages under the fields); then "Choose a payment
    // method." when none is selected; then the sale.
    void pay();
    // The F10 key: with an empty cart the same toast as `pay`; otherwise `pay` unless the
    // controller is busy (a key held down during a payment starts no second one).
    void payFromShortcut();

    // Chooses a method as a tap on its tile would (ignored for a code not among the tiles).
    void selectMethod(const std::string& code);
    // A tender button: the amount with two decimals into the cash field; none means "Exact" (the
    // total due).
    void setTender(std::optional<double> amount);

    // ---- What the panel shows (derived at each redraw) ----
    // The fields and the chosen method as they stand; the sums and checks below come from it.
    PaymentDraft draft() const;
    double subtotal() const;
    // The discount field as a number, 0 when it is not one.
    double discount() const;
    // Subtotal − discount, never below 0.
    double totalDue() const;
    // The cash field as a number, 0 when it is not one.
    double cashReceived() const;
    const std::string& selectedMethodCode() const { return m_selectedMethodCode; }
    std::optional<PaymentMethodOption> selectedMethod() const;
    bool cashEdited() const { return m_cashEdited; }
    // The scroll area the sale lines move in.
    QScrollArea* saleLinesScrollArea() const { return m_linesScroll; }
    // The panel's keyboard stops in the order they stand on screen: each sale line's stepper and
    // "Remove", the discount, the payment tiles, the cash field and its tenders, the reference and
    // the pay button. Lines and tiles are made as the sale goes, so Qt's own order (by creation)
    // put them after the pay button.
    std::vector<QWidget*> tabChain() const;

    // The panel takes the height its pane gives it and scrolls its lines in what is left, so its
    // height never depends on its width. A wrapped line inside it (the reference's helper text, a
    // field's message) must not turn the whole register page into one sized by preferred heights,
    // which is taller than the window and pushed the pay button out of view.
    bool hasHeightForWidth() const override { return false; }

signals:
    // Emitted after every redraw (tests and the screen can wait on it).
    void redrawn();

private:
    QWidget* buildHeader();
    QWidget* buildPaymentBlock();
    QWidget* buildCashSection();
    QWidget* buildReferenceSection();
    void redraw();
    void followCart();
    void rebuildTiles(const std::vector<PaymentMethodOption>& methods);
    void syncAmount();
    void syncNonCashAmount();
    void writeCash(double amount);
    bool validate();

    AppState& m_state;
    CartController& m_cart;
    FinishSale m_finishSale;

    std::string m_selectedMethodCode = "cash";
    double m_lastSyncedTotal = 0;
    bool m_cashEdited = false;
    bool m_redrawing = false;
    bool m_writingCash = false;
    std::vector<PaymentMethodOption> m_tileMethods;
    // All of the pharmacy's methods when the tiles were laid out: their order gives each its place.
    std::vector<PaymentMethodOption> m_tileSlotMethods;

    StatusPill* m_itemCountPill = nullptr;
    SaleLines* m_saleLines = nullptr;
    QScrollArea* m_linesScroll = nullptr;
    std::size_t m_shownLineCount = 0;
    bool m_followEnd = false;
    MoneyText* m_subtotalText = nullptr;
    PrefixedLineEdit* m_discountField = nullptr;
    QLabel* m_discountError = nullptr;
    FittedMoneyText* m_totalDueText = nullptr;
    QWidget* m_tilesBox = nullptr;
    QGridLayout* m_tilesLayout = nullptr;
    std::vector<PaymentMethodTile*> m_tiles;
    QWidget* m_noMethodsNotice = nullptr;
    QWidget* m_cashSection = nullptr;
    QLabel* m_changeLabel = nullptr;
    QLineEdit* m_cashField = nullptr;
    QLabel* m_cashError = nullptr;
    QWidget* m_referenceSection = nullptr;
    AppLabeledField* m_referenceBox = nullptr;
    QLineEdit* m_referenceField = nullptr;
    QLabel* m_referenceError = nullptr;
    StatusPill* m_errorPill = nullptr;
    AppButton* m_payButton = nullptr;
    QLabel* m_payHint = nullptr;
    QShortcut* m_payShortcut = nullptr;
};

} // namespace tallymed
