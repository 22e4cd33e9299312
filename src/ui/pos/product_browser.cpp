#include "ui/pos/product_browser.h"

#include "app/cart_controller.h"
#include "core/util/text.h"
#include "ui/kit/app_search_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/theme.h"
#include "ui/pos/category_chip.h"
#include "ui/pos/product_card_delegate.h"
#include "ui/pos/product_grid_model.h"
#include "ui/pos/product_grid_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tallymed {

ProductBrowser::ProductBrowser(CartController& cart, QWidget* parent)
    : QWidget(parent), m_cart(cart),
      m_search(new AppSearchField(QStringLiteral("Search medicine to add..."), {}, true, 56, this)),
      m_scanMessage(new NoticeBox(QStringLiteral("warning"), QString(), NoticeBox::Tone::warning, this)),
      m_chipScroll(new QScrollArea(this)), m_chipLayout(new QHBoxLayout),
      m_noStockHint(new NoticeBox(QStringLiteral("inventory_2"),
                                  QStringLiteral("Products are listed below. Receive stock before a cashier can add "
                                                 "them to a sale."),
                                  NoticeBox::Tone::highlight, this)),
      m_model(new ProductGridModel(this)), m_delegate(new ProductCardDelegate(cart, this)),
      m_grid(new ProductGridView(this)),
      m_noMatches(new EmptyState(QStringLiteral("search"), QStringLiteral("No matching products found."),
                                 QStringLiteral("Try another name, SKU, barcode, category, or dosage."), nullptr, true,
                                 this)) {
    setObjectName(QStringLiteral("productBrowser"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    m_search->setAutofocus(true);
    m_search->setChangeAction([this](const QString& text) {
        m_searchText = text.toStdString();
        refreshGrid();
    });
    connect(m_search, &AppSearchField::searchSubmitted, this, &ProductBrowser::handleSearchSubmitted);
    m_search->installEventFilter(this);
    layout->addWidget(m_search);
    // What the last scan could not do stays by the scan box until the next one: a toast in the
    // window's corner is gone before a cashier looking at the customer turns round.
    m_scanMessage->setObjectName(QStringLiteral("scanMessageBox"));
    m_scanMessage->label()->setObjectName(QStringLiteral("scanMessageLabel"));
    m_scanMessage->hide();
    layout->addWidget(m_scanMessage);

    m_chipScroll->setObjectName(QStringLiteral("categoryChipScrollArea"));
    m_chipScroll->setWidgetResizable(true);
    m_chipScroll->setFrameShape(QFrame::NoFrame);
    m_chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_chipScroll->setFixedHeight(CategoryChip::chipHeight);
    // The chips take Tab themselves (and the row scrolls to the one focused); the row must not
    // take a tap's focus, or the register's next scan would type into it.
    m_chipScroll->setFocusPolicy(Qt::NoFocus);
    auto* chipRow = new QWidget(m_chipScroll);
    chipRow->setObjectName(QStringLiteral("categoryChipRow"));
    chipRow->setLayout(m_chipLayout);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(8);
    m_chipLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_chipLayout->addStretch(1);
    m_chipScroll->setWidget(chipRow);
    m_chipScroll->installEventFilter(this);
    chipRow->installEventFilter(this);
    layout->addWidget(m_chipScroll);

    m_noStockHint->setObjectName(QStringLiteral("noStockHintBox"));
    layout->addWidget(m_noStockHint);

    m_grid->setModel(m_model);
    m_grid->setItemDelegate(m_delegate);
    connect(m_grid, &ProductGridView::cardTapped, this, [this](const QModelIndex& index) {
        if (const ProductStock* product = m_model->productAt(index.row())) {
            addProduct(*product);
        }
    });
    // The grid takes the pane's remaining height and scrolls inside it.
    layout->addWidget(m_grid, 1);
    m_noMatches->setObjectName(QStringLiteral("noMatchingProductsState"));
    layout->addWidget(m_noMatches);
    layout->addStretch(0);

    connect(&m_cart, &CartController::changed, m_grid->viewport(), qOverload<>(&QWidget::update));

    rebuildChips();
    refreshGrid();
}

bool ProductBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search && event->type() == QEvent::KeyPress &&
        handleListKey(static_cast<QKeyEvent*>(event)->key())) {
        return true;
    }
    if ((watched == m_chipScroll && event->type() == QEvent::Resize) ||
        (watched == m_chipScroll->widget() && event->type() == QEvent::LayoutRequest)) {
        fitChipRow();
    }
    return QWidget::eventFilter(watched, event);
}

void ProductBrowser::fitChipRow() {
    // The row is as high as a chip; only when the chips overflow does it grow by the scroll bar
    // below them, so the bar never covers a chip.
    const bool overflows = m_chipScroll->widget()->sizeHint().width() > m_chipScroll->width();
    const int height =
        CategoryChip::chipHeight + (overflows ? m_chipScroll->horizontalScrollBar()->sizeHint().height() + 4 : 0);
    if (m_chipScroll->height() != height) {
        m_chipScroll->setFixedHeight(height);
    }
}

void ProductBrowser::setProducts(const std::vector<ProductStock>& products) {
    if (!m_catalog.setProducts(products)) {
        return;
    }
    // The model points into the catalog's old list: it is replaced before anything can paint.
    rebuildChips();
    refreshGrid();
}

void ProductBrowser::updateProducts(const std::vector<ProductStock>& products, const std::vector<std::string>& ids) {
    if (!m_catalog.updateProducts(products, ids)) {
        setProducts(products);
        return;
    }
    for (const std::string& id : ids) {
        m_model->recordChanged(m_catalog.find(id));
    }
    m_noStockHint->setVisible(!m_catalog.hasSellableProducts());
}

void ProductBrowser::addProduct(const ProductStock& product) {
    if (ProductCatalog::isSellable(product)) {
        addToCart(product);
    }
    m_search->setFocus(Qt::OtherFocusReason);
}

void ProductBrowser::addToCart(const ProductStock& product) {
    // A tap or scan beyond what is on hand adds nothing; the cashier is told why.
    if (m_cart.quantityFor(product.product.id) >= product.onHand) {
        showAppToast(this,
                     QStringLiteral("Only %1 of %2 in stock.")
                         .arg(product.onHand)
                         .arg(QString::fromStdString(product.product.name)),
                     StatusTone::warning);
    }
    m_cart.addProduct(product);
}

void ProductBrowser::resetSearch() {
    m_search->clear();
    m_searchText.clear();
    refreshGrid();
    m_search->setFocus(Qt::OtherFocusReason);
}

void ProductBrowser::selectCategory(const std::string& category) {
    m_selectedCategory = category;
    refreshChipSelection();
    refreshGrid();
}

void ProductBrowser::handleSearchSubmitted(const QString& text) {
    const QString code = text.trimmed();
    if (code.isEmpty()) {
        return;
    }
    showScanMessage(QString());
    if (const ProductStock* product = m_catalog.findByBarcode(code.toStdString())) {
        const ProductStock scanned = *product;
        if (ProductCatalog::isSellable(scanned)) {
            addToCart(scanned);
        } else {
            // On hand but expired is not "no stock": the manager has units to write off, not to order.
            const std::int64_t expired = m_expiredUnits ? m_expiredUnits(scanned.product.id) : 0;
            const QString name = QString::fromStdString(scanned.product.name);
            const QString message =
                expired > 0 ? QStringLiteral("%1 has no stock to sell: the %2 units on hand have expired.")
                                  .arg(name)
                                  .arg(expired)
                            : QStringLiteral("%1 has no stock to sell.").arg(name);
            showErrorSnack(this, message);
            showScanMessage(message);
        }
        resetSearch();
        return;
    }
    if (m_catalog.isSharedBarcode(code.toStdString())) {
        const QString message =
            QStringLiteral("Barcode %1 belongs to more than one product. Tap the one the customer is buying.")
                .arg(code);
        showAppToast(this, message, StatusTone::warning);
        showScanMessage(message);
        m_search->setText(code);
        m_search->selectAll();
        return;
    }
    if (m_catalog.visibleProducts(code.toStdString(), ProductCatalog::allCategories).empty()) {
        const QString message = QStringLiteral("No product has the barcode or name %1.").arg(code);
        showAppToast(this, message, StatusTone::warning);
        showScanMessage(message);
        resetSearch();
        return;
    }
    // What the grid shows for the text decides: one card that can be sold is the one meant.
    const ProductStock* only = nullptr;
    int sellable = 0;
    for (const ProductStock* match : m_catalog.visibleProducts(code.toStdString(), m_selectedCategory)) {
        if (ProductCatalog::isSellable(*match)) {
            only = match;
            ++sellable;
        }
    }
    if (sellable == 1) {
        const ProductStock chosen = *only;
        addToCart(chosen);
        resetSearch();
    }
}

bool ProductBrowser::handleListKey(int key) {
    // The search results are picked from the field itself, which keeps the focus (and so the
    // scanner's next code): Down and Up move the marked row, Enter adds it. Typing unmarks it, so
    // a scanned code's Enter is always the scan's.
    if (!m_grid->isListMode() || m_model->rowCount() == 0) {
        return false;
    }
    const QModelIndex current = m_grid->currentIndex();
    const int rows = m_model->rowCount();
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        int row = current.isValid() ? current.row() : -1;
        const int page =
            qMax(1, m_grid->viewport()->height() / (ProductCardDelegate::listRowHeight + ProductCardDelegate::listGap));
        if (key == Qt::Key_Down) {
            row = qMin(rows - 1, row + 1);
        } else if (key == Qt::Key_PageDown) {
            row = qMin(rows - 1, row + page);
        } else if (key == Qt::Key_Up) {
            row -= 1;
        } else {
            row = current.isValid() ? qMax(0, row - page) : -1;
        }
        if (row < 0) {
            m_grid->setCurrentIndex(QModelIndex());
        } else {
            const QModelIndex next = m_model->index(row);
            m_grid->setCurrentIndex(next);
            m_grid->scrollTo(next);
        }
        m_grid->viewport()->update();
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (!current.isValid()) {
            return false;
        }
        const ProductStock* product = m_model->productAt(current.row());
        if (product == nullptr) {
            return false;
        }
        const ProductStock chosen = *product;
        if (!ProductCatalog::isSellable(chosen)) {
            showScanMessage(
                QStringLiteral("%1 has no stock to sell.").arg(QString::fromStdString(chosen.product.name)));
            return true;
        }
        showScanMessage(QString());
        addToCart(chosen);
        resetSearch();
        return true;
    }
    default:
        return false;
    }
}

void ProductBrowser::showScanMessage(const QString& message) {
    m_scanMessage->setText(message);
    m_scanMessage->setVisible(!message.isEmpty());
}

void ProductBrowser::rebuildChips() {
    const std::vector<std::string>& categories = m_catalog.categories();
    if (categories == m_chipCategories) {
        refreshChipSelection();
        return;
    }
    for (CategoryChip* chip : m_chips) {
        m_chipLayout->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    m_chips.clear();
    m_chipCategories = categories;
    QWidget* row = m_chipScroll->widget();
    for (std::size_t i = 0; i < categories.size(); ++i) {
        const std::string category = categories[i];
        auto* chip = new CategoryChip(QString::fromStdString(category), i > 0, row);
        connect(chip, &CategoryChip::clicked, this, [this, category] { selectCategory(category); });
        m_chipLayout->insertWidget(static_cast<int>(i), chip);
        m_chips.push_back(chip);
    }
    refreshChipSelection();
    fitChipRow();
}

void ProductBrowser::refreshChipSelection() {
    // A selected category whose last active product went away keeps its selection: no chip is
    // highlighted and the grid shows no matches until another chip is chosen.
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        m_chips[i]->setSelected(m_chipCategories[i] == m_selectedCategory);
    }
}

void ProductBrowser::refreshGrid() {
    m_grid->setListMode(!trim(m_searchText).empty());
    m_model->setProducts(m_catalog.visibleProducts(m_searchText, m_selectedCategory));
    const bool any = m_model->rowCount() > 0;
    m_grid->setVisible(any);
    m_noMatches->setVisible(!any);
    m_noStockHint->setVisible(!m_catalog.hasSellableProducts());
}

} // namespace tallymed
