#include "ui/pos/pos_screen.h"

#include "app/app_state.h"
#include "app/cart_controller.h"
#include "core/auth/permissions.h"
#include "ui/inventory/receive_stock_drawer.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_search_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/divider.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/page_header.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/theme.h"
#include "ui/pos/payment_panel.h"
#include "ui/pos/product_browser.h"
#include "ui/pos/receipt_preview.h"
#include "ui/pos/scan_key_router.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tallymed {

namespace {

constexpr int panePadding = 16;
constexpr int pageMargin = 24;

} // namespace

PosScreen::PosScreen(AppState& state, QWidget* parent) : PosScreen(state, *new CartController, parent) {
    m_cart->setParent(this);
}

PosScreen::PosScreen(AppState& state, CartController& cart, QWidget* parent)
    : QWidget(parent), m_state(state), m_cart(&cart) {
    setObjectName(QStringLiteral("posScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_headerClear = new AppButton(QStringLiteral("Clear"), {}, AppButtonVariant::secondary, AppButtonSize::md,
                                  QStringLiteral("delete_outline"));
    m_headerClear->setObjectName(QStringLiteral("headerClearButton"));
    m_scaffold = new SectionScaffold(QStringLiteral("Record Sale"),
                                     QStringLiteral("Add what the customer is buying, then take payment."),
                                     m_headerClear, this);
    layout->addWidget(m_scaffold);
    // The register is used in the default 1280 x 720 window: tighter page margins than the other
    // sections leave the cart, the total and the pay button room beside the products.
    if (QLayout* canvas = m_scaffold->scrollArea()->widget()->layout()) {
        canvas->setContentsMargins(pageMargin, 10, pageMargin, 10);
    }
    if (auto* column = qobject_cast<QBoxLayout*>(m_scaffold->header()->parentWidget()->layout())) {
        column->setSpacing(16);
    }

    m_receiveStock = new AppButton(QStringLiteral("Receive Stock"), {}, AppButtonVariant::primary, AppButtonSize::md,
                                   QStringLiteral("inventory"));
    m_receiveStock->setObjectName(QStringLiteral("receiveStockButton"));
    m_emptyCatalog = new EmptyState(QStringLiteral("point_of_sale"), QStringLiteral("Add products before making a sale."),
                                    QStringLiteral("Build the catalog, then receive stock before selling."),
                                    m_receiveStock);
    m_emptyCatalog->setObjectName(QStringLiteral("emptyCatalogState"));
    m_scaffold->addBlock(m_emptyCatalog);
    // The workspace fills the view: the grid scrolls inside it, the cart and pay button stay put.
    m_scaffold->addBlock(buildWorkspace(), 1);
    // A scanner types into whatever has the focus. The register's buttons take it only from Tab,
    // and a tap anywhere on the register that is not a field hands it to the product search: a
    // click used to leave it on the page's scroll area, where the next scan's digits went nowhere.
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(m_browser->searchField());
    m_scaffold->scrollArea()->setFocusPolicy(Qt::TabFocus);
    // Whatever has the focus when the next code arrives (a card after Tab, a chip, a tile, the
    // cash field), the code reaches the search and its Enter is the scan's.
    new ScanKeyRouter(this, m_browser->searchField());

    connect(m_cart, &CartController::changed, this, &PosScreen::refreshClearButtons);
    connect(m_cart, &CartController::changed, this, &PosScreen::startNextSaleFromReceipt);
    connect(&m_state, &AppState::changed, this, &PosScreen::refresh);
    m_receiptPayShortcut = new QShortcut(QKeySequence(Qt::Key_F10), this);
    m_receiptPayShortcut->setContext(Qt::WindowShortcut);
    m_receiptPayShortcut->setAutoRepeat(false);
    connect(m_receiptPayShortcut, &QShortcut::activated, this, &PosScreen::payFromShortcut);
    refresh();
    showRightPane();
}

PosScreen::~PosScreen() {
    // The panes reach the cart through references; they go first.
    delete m_scaffold;
}

QWidget* PosScreen::buildWorkspace() {
    m_workspace = new SurfacePanel(0);
    m_workspace->setObjectName(QStringLiteral("recordSaleWorkspace"));
    QVBoxLayout* layout = m_workspace->contentLayout();
    layout->setSpacing(0);

    auto* header = new QWidget(m_workspace);
    header->setObjectName(QStringLiteral("workspaceHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(panePadding, 4, panePadding, 4);
    headerRow->setSpacing(12);
    // Title and line on one row: the header stays one control high.
    auto* title = new QLabel(QStringLiteral("Record Sale"), header);
    title->setObjectName(QStringLiteral("workspaceTitleLabel"));
    AppTheme::styleText(title, TextStyle::sectionTitle);
    auto* line = new QLabel(QStringLiteral("Tap products, adjust quantities, then take payment."), header);
    line->setObjectName(QStringLiteral("workspaceSubtitleLabel"));
    // Cut rather than wrapped or widening the card when the window is narrow.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->setMinimumWidth(0);
    AppTheme::styleText(line, TextStyle::small, AppTheme::muted);
    headerRow->addWidget(title, 0, Qt::AlignVCenter);
    headerRow->addWidget(line, 1, Qt::AlignVCenter);
    auto* ready = new StatusPill(QStringLiteral("Register ready"), StatusTone::neutral, QStringLiteral("check"), header);
    ready->setObjectName(QStringLiteral("registerReadyPill"));
    headerRow->addWidget(ready, 0, Qt::AlignVCenter);
    m_workspaceClear = new AppButton(QStringLiteral("Clear"), {}, AppButtonVariant::secondary, AppButtonSize::sm,
                                     QStringLiteral("delete_outline"), header);
    m_workspaceClear->setObjectName(QStringLiteral("workspaceClearButton"));
    headerRow->addWidget(m_workspaceClear, 0, Qt::AlignVCenter);
    layout->addWidget(header);
    auto* workspaceDivider = new Divider(Qt::Horizontal, m_workspace);
    workspaceDivider->setObjectName(QStringLiteral("workspaceDivider"));
    layout->addWidget(workspaceDivider);

    auto* panes = new QWidget(m_workspace);
    panes->setObjectName(QStringLiteral("workspacePanes"));
    m_panes = new QBoxLayout(QBoxLayout::LeftToRight, panes);
    m_panes->setContentsMargins(0, 0, 0, 0);
    m_panes->setSpacing(0);

    auto* browserPane = new QWidget(panes);
    browserPane->setObjectName(QStringLiteral("browserPane"));
    auto* browserLayout = new QVBoxLayout(browserPane);
    browserLayout->setContentsMargins(panePadding, panePadding, panePadding, panePadding);
    m_browser = new ProductBrowser(*m_cart, browserPane);
    m_browser->setExpiredUnitsLookup([this](const std::string& id) { return m_state.expiredUnitsOnHand(id); });
    browserLayout->addWidget(m_browser);
    m_panes->addWidget(browserPane, 1);

    m_paneDivider = new Divider(Qt::Vertical, panes);
    m_paneDivider->setObjectName(QStringLiteral("paneDivider"));
    m_panes->addWidget(m_paneDivider);

    m_rightPane = new QWidget(panes);
    m_rightPane->setObjectName(QStringLiteral("rightPane"));
    m_rightLayout = new QVBoxLayout(m_rightPane);
    m_rightLayout->setContentsMargins(0, 0, 0, 0);
    m_rightLayout->setSpacing(0);
    m_panes->addWidget(m_rightPane);

    layout->addWidget(panes, 1);
    m_workspace->installEventFilter(this);
    applyPaneLayout(m_workspace->width() > 0 ? m_workspace->width() : sideBySideMinWidth);
    return m_workspace;
}

QWidget* PosScreen::workspace() const {
    return m_workspace;
}

PaymentPanel* PosScreen::paymentPanel() const {
    return m_paymentPanel;
}

ReceiptPreview* PosScreen::receiptPreview() const {
    return m_receiptPreview;
}

bool PosScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_workspace && event->type() == QEvent::Resize) {
        applyPaneLayout(static_cast<QResizeEvent*>(event)->size().width());
    }
    return QWidget::eventFilter(watched, event);
}

void PosScreen::applyPaneLayout(int workspaceWidth) {
    const bool sideBySide = workspaceWidth >= sideBySideMinWidth;
    if (m_paneLayoutApplied && sideBySide == m_sideBySide) {
        return;
    }
    m_paneLayoutApplied = true;
    m_sideBySide = sideBySide;
    m_panes->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_paneDivider->setOrientation(sideBySide ? Qt::Vertical : Qt::Horizontal);
    if (sideBySide) {
        m_rightPane->setFixedWidth(rightPaneWidth);
    } else {
        m_rightPane->setMinimumWidth(0);
        m_rightPane->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void PosScreen::refresh() {
    switch (m_productsWatch.next(m_state)) {
    case WorkspaceListWatch::Step::none:
        break;
    case WorkspaceListWatch::Step::patch:
        m_browser->updateProducts(m_state.products(), m_productsWatch.ids(m_state));
        break;
    case WorkspaceListWatch::Step::reset:
        m_browser->setProducts(m_state.products());
        break;
    }
    const bool hasActive = m_browser->catalog().hasActiveProducts();
    m_emptyCatalog->setVisible(!hasActive);
    m_workspace->setVisible(hasActive);
    // The workspace card repeats the page's title and "Clear" in its own header; while it is
    // shown the page header gives its height to the products and the cart.
    m_scaffold->header()->setVisible(!hasActive);
    if (m_state.hasPermission(AppPermission::inventoryReceive)) {
        m_receiveStock->setAction([this] { openReceiveStockDrawer(m_state, this); });
    } else {
        m_receiveStock->setAction({});
    }
    refreshClearButtons();
}

void PosScreen::refreshClearButtons() {
    const bool empty = m_cart->isEmpty();
    for (AppButton* button : {m_headerClear, m_workspaceClear}) {
        if (empty) {
            button->setAction({});
        } else if (!button->hasAction()) {
            button->setAction([this] { clearCart(); });
        }
    }
}

void PosScreen::clearCart() {
    // One stray click on "Clear" threw away a whole sale: the cashier is asked, and the safe answer
    // is the default, so Space or Enter keeps the sale.
    if (m_cart->isEmpty() || (m_clearQuestion != nullptr && m_clearQuestion->isVisible())) {
        return;
    }
    std::int64_t items = 0;
    for (const SaleCartLine& line : m_cart->lines()) {
        items += line.quantity;
    }
    auto* question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear the sale?"),
                                     QStringLiteral("The current sale has %1 item(s) in the cart. Clearing empties "
                                                    "it.")
                                         .arg(items),
                                     QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("clearSaleQuestionDialog"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* clear = question->addButton(QStringLiteral("Clear Sale"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("confirmClearSaleButton"));
    QPushButton* keep = question->addButton(QStringLiteral("Keep Selling"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepSellingButton"));
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    connect(question, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* button) {
        if (button == clear) {
            m_cart->clear();
        }
        m_browser->searchField()->setFocus(Qt::OtherFocusReason);
    });
    m_clearQuestion = question;
    question->open();
    keep->setFocus(Qt::OtherFocusReason);
}

void PosScreen::showRightPane() {
    if (m_rightContent) {
        // The old pane may be the very widget whose button led here (the pay button, "New
        // Sale"), so it is released once control is back in the event loop.
        m_rightContent->hide();
        m_rightLayout->removeWidget(m_rightContent);
        m_rightContent->deleteLater();
    }
    QWidget* content = nullptr;
    if (m_lastReceipt) {
        auto* preview = new ReceiptPreview(*m_lastReceipt, QStringLiteral("New Sale"), QStringLiteral("add"),
                                           [this] { newSale(); },
                                           m_state.hasPermission(AppPermission::posReprintReceipt), m_rightPane);
        preview->setChangeDueShown(true);
        m_receiptPreview = preview;
        m_paymentPanel = nullptr;
        content = preview;
    } else {
        auto* panel = new PaymentPanel(m_state, *m_cart, [this](const ReceiptData& receipt) { finishSale(receipt); },
                                       m_rightPane);
        m_paymentPanel = panel;
        m_receiptPreview = nullptr;
        content = panel;
        connect(panel, &PaymentPanel::redrawn, this, &PosScreen::orderTabChain);
    }
    m_rightContent = content;
    // The pane's content fills its height: the sale lines and the receipt scroll inside it. The
    // payment panel carries its own insets; the receipt gets the browser's.
    const int inset = m_lastReceipt ? panePadding : 0;
    m_rightLayout->setContentsMargins(inset, inset, inset, inset);
    m_rightLayout->addWidget(content, 1);
    content->show();
    m_receiptPayShortcut->setEnabled(m_lastReceipt.has_value());
    orderTabChain();
}

void PosScreen::orderTabChain() {
    if (!m_paymentPanel) {
        return;
    }
    QWidget* previous = m_browser->searchField();
    for (QWidget* next : m_paymentPanel->tabChain()) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

void PosScreen::finishSale(const ReceiptData& receipt) {
    m_cart->clear();
    m_lastReceipt = receipt;
    showRightPane();
    m_browser->resetSearch();
}

void PosScreen::newSale() {
    m_cart->clear();
    m_lastReceipt.reset();
    showRightPane();
    m_browser->resetSearch();
}

void PosScreen::startNextSaleFromReceipt() {
    // With a scanner the next customer is rung up straight away: an item scanned or tapped while
    // the receipt is shown starts the next sale with it instead of going into a hidden cart.
    if (m_lastReceipt && !m_cart->isEmpty()) {
        m_lastReceipt.reset();
        showRightPane();
    }
}

void PosScreen::payFromShortcut() {
    if (m_paymentPanel) {
        m_paymentPanel->payFromShortcut();
    } else if (m_cart->isEmpty()) {
        showErrorSnack(this, QStringLiteral("Add at least one item before paying."));
    }
}

} // namespace tallymed
