#pragma once

#include "core/models/entities.h"
#include "ui/app/workspace_list_watch.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QMessageBox;
class QShortcut;
class QVBoxLayout;

namespace tallymed {

class AppButton;
class AppState;
class CartController;
class Divider;
class EmptyState;
class PaymentPanel;
class ProductBrowser;
class ReceiptPreview;
class SectionScaffold;
class SurfacePanel;

// The register ("Sales / POS"): the product browser on the left, and on the right the payment
// panel while a sale is rung up or the receipt of the sale just completed until "New Sale". The
// shell hands it the cart it keeps for the signed-in session, so a sale being rung up survives a
// look at another section; made on its own, the screen keeps a cart of its own. It watches the
// controller and redraws from its product list; it never writes anything itself.
//
// From 760 wide the two panes stand side by side (the right one 480 wide, the browser at least
// one card column), which they do in the default 1280 x 720 window beside the sidebar and in a
// 900-wide window beside the rail; narrower, the browser stands above the right pane. The
// workspace fills the height of the view and nothing in it depends on the cart: the product grid
// scrolls inside its pane, the sale lines and the receipt paper scroll inside theirs, and the
// page header (whose title and "Clear" the workspace card repeats) gives way while the workspace
// is shown, so the cart, the total, the pay button and the receipt's buttons are on screen at
// 1280 x 720 without the page scrolling.
//
// A product scanned or tapped while a receipt is shown starts the next sale with it: the receipt
// gives way to a payment panel holding that item. With no active product at all the workspace gives way to the
// empty state "Add products before making a sale." and its "Receive Stock" button, which opens
// the stock-receiving drawer with no product chosen (disabled without "inventory.receive").
class PosScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int sideBySideMinWidth = 760;
    static constexpr int rightPaneWidth = 480;

    PosScreen(AppState& state, QWidget* parent = nullptr);
    // Rings up into `cart`, which must outlive the screen; lines already in it are shown.
    PosScreen(AppState& state, CartController& cart, QWidget* parent = nullptr);
    ~PosScreen() override;

    // The payment panel hands over the receipt of a completed sale: the cart is emptied, the
    // receipt replaces the panel, the search is emptied and focused.
    void finishSale(const ReceiptData& receipt);
    // "New Sale": empties the cart, drops the receipt, shows a fresh payment panel, empties and
    // focuses the search.
    void newSale();
    // F10: the payment panel's own shortcut. While a receipt is shown there is no panel: the key
    // only says so when the cart is empty, and otherwise does nothing.
    void payFromShortcut();

    CartController& cart() const { return *m_cart; }
    const std::optional<ReceiptData>& lastReceipt() const { return m_lastReceipt; }
    ProductBrowser* browser() const { return m_browser; }
    // The payment panel while no receipt is shown, else nullptr.
    PaymentPanel* paymentPanel() const;
    // The receipt preview while a receipt is shown, else nullptr.
    ReceiptPreview* receiptPreview() const;
    // "Clear" asks first (the question is clearSaleQuestionDialog; "Keep Selling" is its default).
    AppButton* headerClearButton() const { return m_headerClear; }
    AppButton* workspaceClearButton() const { return m_workspaceClear; }
    EmptyState* emptyCatalogState() const { return m_emptyCatalog; }
    AppButton* receiveStockButton() const { return m_receiveStock; }
    QWidget* workspace() const;
    bool panesSideBySide() const { return m_sideBySide; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildWorkspace();
    void refresh();
    void refreshClearButtons();
    // From the search, Tab goes to the sale (its lines, discount, methods, cash and pay) before
    // the category chips and the grid.
    void orderTabChain();
    void showRightPane();
    void applyPaneLayout(int workspaceWidth);
    void clearCart();
    void startNextSaleFromReceipt();

    AppState& m_state;
    CartController* m_cart;
    std::optional<ReceiptData> m_lastReceipt;

    SectionScaffold* m_scaffold = nullptr;
    AppButton* m_headerClear = nullptr;
    AppButton* m_workspaceClear = nullptr;
    EmptyState* m_emptyCatalog = nullptr;
    AppButton* m_receiveStock = nullptr;
    SurfacePanel* m_workspace = nullptr;
    QBoxLayout* m_panes = nullptr;
    Divider* m_paneDivider = nullptr;
    ProductBrowser* m_browser = nullptr;
    QWidget* m_rightPane = nullptr;
    QVBoxLayout* m_rightLayout = nullptr;
    QPointer<QWidget> m_rightContent;
    QPointer<PaymentPanel> m_paymentPanel;
    QPointer<ReceiptPreview> m_receiptPreview;
    // Enabled only while the receipt is shown, so it never competes with the panel's F10.
    QShortcut* m_receiptPayShortcut = nullptr;
    QPointer<QMessageBox> m_clearQuestion;
    bool m_sideBySide = true;
    bool m_paneLayoutApplied = false;
    WorkspaceListWatch m_productsWatch{WorkspaceList::products};
};

} // namespace tallymed
