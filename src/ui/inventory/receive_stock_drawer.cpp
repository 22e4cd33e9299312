/*
 * Builds a drawer form that records one received batch of stock, with supplier and product
 * pickers, batch, date and price fields, and a Cancel and Save footer. The constructor wires the
 * widgets and subscribes to AppState::changed. Each change runs refresh, which refills the pickers
 * only when their lists moved, applies the opening product once, then updates the buttons and the
 * error pill. save first runs validate and then pendingWarnings. A new set of warnings is shown
 * and stored, so only a second press with the same warnings builds a StockReceiptInput and calls
 * receiveStock.
 */
#include "ui/inventory/receive_stock_drawer.h"

#include "app/app_state.h"
#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/search_picker.h"
#include "ui/kit/status_pill.h"
#include "ui/products/catalog_form_p.h"
#include "ui/products/product_drawer.h"
#include "ui/suppliers/supplier_drawer.h"

#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace tallymed {

using namespace catalogform;

namespace {

const QString costHelper = QStringLiteral("Optional; remember to add cost later.");
const QString saveText = QStringLiteral("Save Stock");
const QString saveAnywayText = QStringLiteral("Save Anyway");

// Formats the limit with no decimals in an English locale, so thousands get commas:
// limitMessage(1000000, true) gives "Enter at most GHS 1,000,000".
QString limitMessage(double limit, bool money) {
    const QString amount = QLocale(QLocale::English).toString(limit, 'f', 0);
    return money ? QStringLiteral("Enter at most GHS %1").arg(amount) : QStringLiteral("Enter at most %1").arg(amount);
}

// Shared by both pickers so each gets its placeholder and object name in one step.
SearchPicker* picker(const QString& placeholder, const QString& objectName) {
    auto* box = new SearchPicker(placeholder);
    box->setObjectName(objectName);
    return box;
}

} // namespace

// productId is only stored here; the first refresh, at the end of this constructor, applies it
// after the product list has been filled.
ReceiveStockDrawer::ReceiveStockDrawer(AppState& state, std::optional<std::string> productId, QWidget* parent)
    : AppDrawerFrame(QStringLiteral("Receive Stock"), QStringLiteral("Create a batch with quantity, pricing, and expiry data."),
                     parent),
      m_state(state), m_initialProductId(std::move(productId)) {
    setObjectName(QStringLiteral("receiveStockDrawer"));
    QVBoxLayout* body = bodyLayout();

    QVBoxLayout* source = addGroup(body, QStringLiteral("Source"), QStringLiteral("sourceGroupTitle"));
    m_supplierBox = picker(QStringLiteral("Search suppliers"), QStringLiteral("supplierBox"));
    m_supplierFieldBox = new AppLabeledField(QStringLiteral("Supplier"), m_supplierBox);
    source->addWidget(m_supplierFieldBox);
    // A supplier added in the nested form reaches the picker through AppState::changed and
    // refresh, not through this button.
    m_addSupplier = new AppButton(QStringLiteral("Add Supplier"), [this] { showSupplierForm(m_state, this); },
                                  AppButtonVariant::secondary, AppButtonSize::sm, QStringLiteral("add"));
    m_addSupplier->setObjectName(QStringLiteral("addSupplierButton"));
    // refreshSupplierChoices shows either this prompt or the supplier field, depending on whether
    // any supplier exists.
    m_supplierPrompt = new PromptBox(QStringLiteral("Add a supplier before linking stock receipts."), m_addSupplier);
    m_supplierPrompt->setObjectName(QStringLiteral("supplierPrompt"));
    source->addWidget(m_supplierPrompt);

    m_productBox = picker(QStringLiteral("Search by name, generic name, SKU or barcode"), QStringLiteral("productBox"));
    m_productFieldBox = new AppLabeledField(QStringLiteral("Product *"), m_productBox);
    source->addWidget(m_productFieldBox);
    m_addProduct = new AppButton(QStringLiteral("Add Product"), [this] { showProductForm(m_state, this); },
                                 AppButtonVariant::secondary, AppButtonSize::sm, QStringLiteral("add"));
    m_addProduct->setObjectName(QStringLiteral("addProductButton"));
    m_productPrompt = new PromptBox(QStringLiteral("Add a product before receiving stock."), m_addProduct);
    m_productPrompt->setObjectName(QStringLiteral("productPrompt"));
    source->addWidget(m_productPrompt);
    // Only an activation changes the stored supplier. The first item carries empty data, so
    // picking "No supplier selected" clears the id.
    connect(m_supplierBox, &SearchPicker::activated, this, [this](int index) {
        const QString id = m_supplierBox->itemData(index).toString();
        m_supplierId = id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString());
    });
    // Product activations go through chooseProduct, which also clears the field error and may fill
    // the selling price.
    connect(m_productBox, &SearchPicker::activated, this, &ReceiveStockDrawer::chooseProduct);

    QVBoxLayout* batch = addGroup(body, QStringLiteral("Batch Details"), QStringLiteral("batchGroupTitle"));
    m_batch = lineEdit(QStringLiteral("B-2026-001"), QStringLiteral("batchNumberField"));
    m_expiry = lineEdit(QStringLiteral("YYYY-MM-DD"), QStringLiteral("expiryDateField"));
    m_expiryBox = new AppLabeledField(QStringLiteral("Expiry date"), m_expiry, QString(), halfFieldWidth);
    batch->addLayout(pairRow(new AppLabeledField(QStringLiteral("Batch number"), m_batch, QString(), halfFieldWidth),
                             m_expiryBox));
    m_quantity = lineEdit(QStringLiteral("0"), QStringLiteral("quantityField"));
    m_quantity->setInputMethodHints(Qt::ImhDigitsOnly);
    m_quantityBox = new AppLabeledField(QStringLiteral("Quantity received *"), m_quantity, QString(), halfFieldWidth);
    m_received = lineEdit(QStringLiteral("YYYY-MM-DD"), QStringLiteral("receivedDateField"));
    // Prefilled with today's date from the app's clock, so a receipt made today needs no typing
    // here.
    m_received->setText(QString::fromStdString(formatIsoDate(localNow(m_state.clock()))));
    m_receivedBox = new AppLabeledField(QStringLiteral("Received date *"), m_received, QString(), halfFieldWidth);
    batch->addLayout(pairRow(m_quantityBox, m_receivedBox));

    QVBoxLayout* pricing = addGroup(body, QStringLiteral("Pricing"), QStringLiteral("pricingGroupTitle"));
    m_cost = lineEdit(QStringLiteral("0.00"), QStringLiteral("costPriceField"), QStringLiteral("GHS "));
    m_cost->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_costBox = new AppLabeledField(QStringLiteral("Cost price"), m_cost, costHelper, halfFieldWidth);
    m_selling = lineEdit(QStringLiteral("0.00"), QStringLiteral("sellingPriceField"), QStringLiteral("GHS "));
    m_selling->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_sellingBox = new AppLabeledField(QStringLiteral("Selling price *"), m_selling, QString(), halfFieldWidth);
    pricing->addLayout(pairRow(m_costBox, m_sellingBox));

    // Stays hidden until save finds warnings the user has not yet acknowledged.
    m_warning = new NoticeBox(QStringLiteral("warning"), QString(), NoticeBox::Tone::warning);
    m_warning->setObjectName(QStringLiteral("receiveWarningNotice"));
    m_warning->hide();
    body->addWidget(m_warning);
    // Changing what a warning was about asks again.
    connect(m_selling, &QLineEdit::textEdited, this, &ReceiveStockDrawer::resetWarning);
    connect(m_expiry, &QLineEdit::textEdited, this, &ReceiveStockDrawer::resetWarning);

    m_errorPill = new StatusPill(QString(), StatusTone::danger, QStringLiteral("error"));
    m_errorPill->setObjectName(QStringLiteral("errorPill"));
    body->addWidget(m_errorPill, 0, Qt::AlignLeft);

    // Both footer buttons start without actions; refreshButtons, reached through the refresh at
    // the end of the constructor, gives them their actions.
    m_cancel = new AppButton(QStringLiteral("Cancel"), {}, AppButtonVariant::ghost);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new AppButton(QStringLiteral("Save Stock"), {}, AppButtonVariant::primary, AppButtonSize::md,
                           QStringLiteral("save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    addFooterWidget(m_cancel);
    addFooterWidget(m_save);

    // The shortcut fires while the focus is anywhere inside the drawer. It calls save directly,
    // bypassing the button's disabled state, so save repeats the busy and product checks.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &ReceiveStockDrawer::save);

    connect(&m_state, &AppState::changed, this, &ReceiveStockDrawer::refresh);
    // Fills the pickers, applies the opening product and sets the buttons before the drawer is
    // first shown.
    refresh();
}

void ReceiveStockDrawer::refresh() {
    refreshChoices();
    if (!m_initialApplied) {
        // The product the drawer was opened for is applied once, and only when it is still active.
        m_initialApplied = true;
        if (m_initialProductId) {
            // Only active products are listed, so an unknown or inactive id finds nothing. Because
            // m_initialApplied is already set, it is not tried again on a later refresh.
            const int index = m_productBox->findData(QString::fromStdString(*m_initialProductId));
            if (index >= 0) {
                chooseProduct(index);
            }
        }
    }
    // Runs after the pickers are refilled, so the Save action reflects the current product count.
    // The pill shows AppState's error message and hides when there is none.
    refreshButtons();
    const auto& error = m_state.errorMessage();
    m_errorPill->setText(error ? QString::fromStdString(*error) : QString());
    m_errorPill->setVisible(error.has_value());
}

void ReceiveStockDrawer::refreshButtons() {
    const bool busy = m_state.busy();
    // An empty product picker means no active product exists; Save then gets no action.
    const bool hasProducts = m_productBox->count() > 0;
    // "Saving..." while busy; otherwise "Save Anyway" for as long as acknowledged warnings are
    // stored.
    m_save->setText(busy ? QStringLiteral("Saving...")
                         : (m_acknowledgedWarnings.isEmpty() ? saveText : saveAnywayText));
    m_save->setAction(busy || !hasProducts ? AppButton::Action() : AppButton::Action([this] { save(); }));
    // Cancel also loses its action while busy, so this button cannot close the drawer in the
    // middle of a save.
    m_cancel->setAction(busy ? AppButton::Action() : AppButton::Action([this] { closeDrawer(); }));
}

namespace {

// Trims each part and drops blank ones before joining with a middle dot: joined({"", " a ", "b"})
// gives "a · b", and all-blank input gives an empty string.
QString joined(const QStringList& parts) {
    QStringList present;
    for (const QString& part : parts) {
        if (!part.trimmed().isEmpty()) {
            present << part.trimmed();
        }
    }
    return present.join(QStringLiteral(" \u00b7 "));
}

QString optionalText(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace

void ReceiveStockDrawer::refreshChoices() {
    // The pickers are refilled only when what they list moved: a busy flip or a sale elsewhere
    // must not rebuild a list of 20 000 products under the user's hand.
    if (m_suppliersWatch.next(m_state) != WorkspaceListWatch::Step::none) {
        refreshSupplierChoices();
    }
    // Any supplier step rebuilds that list. For products, a patch rebuilds only when
    // productChoicesMoved reports a listing change among the touched ids, and a reset always
    // rebuilds.
    switch (m_productsWatch.next(m_state)) {
    case WorkspaceListWatch::Step::none:
        break;
    case WorkspaceListWatch::Step::patch:
        if (productChoicesMoved(m_productsWatch.ids(m_state))) {
            refreshProductChoices();
        }
        break;
    case WorkspaceListWatch::Step::reset:
        refreshProductChoices();
        break;
    }
}

void ReceiveStockDrawer::refreshSupplierChoices() {
    const std::vector<Supplier>& suppliers = m_state.suppliers();
    std::vector<PickerItem> items;
    items.reserve(suppliers.size() + 1);
    // The first item has empty data and stands for no supplier; it stays at index 0, which the
    // selection below falls back to.
    items.push_back(PickerItem{QStringLiteral("No supplier selected"), QString(), QString(), QString(), {}});
    for (const Supplier& supplier : suppliers) {
        const QString contact = joined({optionalText(supplier.phone), optionalText(supplier.email)});
        items.push_back(
            PickerItem{QString::fromStdString(supplier.name), contact, QString::fromStdString(supplier.id), contact, {}});
    }
    m_supplierBox->setItems(std::move(items));
    // The stored supplier is looked up again after the rebuild. Found at 3, index 3 is kept; if
    // the supplier is gone, findData gives -1, the id is dropped and qMax(0, -1) selects item 0.
    const int supplier = m_supplierId ? m_supplierBox->findData(QString::fromStdString(*m_supplierId)) : -1;
    if (supplier < 0) {
        m_supplierId.reset();
    }
    if (m_supplierBox->currentIndex() != qMax(0, supplier)) {
        m_supplierBox->setCurrentIndex(qMax(0, supplier));
    }
    // With no suppliers the picker is hidden and the prompt offering Add Supplier shows instead.
    m_supplierFieldBox->setVisible(!suppliers.empty());
    m_supplierPrompt->setVisible(suppliers.empty());
}

// Counts as a move when a touched product should be listed (it exists and is active) but is not,
// or is listed but should not be, or is listed under another name. Example: deactivating a listed
// product gives shouldList false while it is still found in m_listedProducts, so the result is
// true.
bool ReceiveStockDrawer::productChoicesMoved(const std::vector<std::string>& ids) const {
    for (const std::string& id : ids) {
        const auto& products = m_state.products();
        const auto product =
            std::find_if(products.begin(), products.end(), [&](const ProductStock& p) { return p.product.id == id; });
        const auto listed = m_listedProducts.find(id);
        const bool shouldList = product != products.end() && product->product.isActive;
        if (shouldList != (listed != m_listedProducts.end()) ||
            (shouldList && listed->second != product->product.name)) {
            return true;
        }
    }
    return false;
}

void ReceiveStockDrawer::refreshProductChoices() {
    // The loaded list itself, inactive products skipped: a copy of 20 000 records would cost more
    // than the picker's own work when the drawer opens.
    const std::vector<ProductStock>& products = m_state.products();
    // Rebuilt together with the items, so it matches exactly what the drop-down lists when
    // productChoicesMoved compares against it later.
    m_listedProducts.clear();
    m_listedProducts.reserve(products.size());
    std::vector<PickerItem> items;
    items.reserve(products.size());
    for (const ProductStock& p : products) {
        if (!p.product.isActive) {
            continue;
        }
        const Product& product = p.product;
        const QString generic = optionalText(product.genericName);
        const QString sku = optionalText(product.sku);
        const QString barcode = optionalText(product.barcode);
        // Enough to tell "Paracetamol 500mg" from its namesakes: generic name, unit, codes, stock.
        const QString detail = joined({generic, QString::fromStdString(product.unitOfMeasure),
                                       sku.isEmpty() ? QString() : QStringLiteral("SKU ") + sku, barcode,
                                       QStringLiteral("%1 in stock").arg(p.onHand)});
        // The product id is the item data that findData and chooseProduct read back.
        items.push_back(PickerItem{QString::fromStdString(product.name), detail, QString::fromStdString(product.id),
                                   joined({generic, sku, barcode}), {sku, barcode}});
        m_listedProducts.emplace(product.id, product.name);
    }
    const bool noActiveProducts = items.empty();
    m_productBox->setItems(std::move(items));
    // Unlike the supplier picker, there is no fallback entry. A chosen product that is no longer
    // listed clears m_productId and leaves index -1, with nothing selected.
    const int chosen = m_productId ? m_productBox->findData(QString::fromStdString(*m_productId)) : -1;
    if (chosen < 0) {
        m_productId.reset();
    }
    if (m_productBox->currentIndex() != chosen) {
        m_productBox->setCurrentIndex(chosen);
    }
    // With no active products the picker is hidden and the Add Product prompt shows.
    m_productFieldBox->setVisible(!noActiveProducts);
    m_productPrompt->setVisible(noActiveProducts);
}

// The focus handoff below runs only on the first show; later shows leave the focus alone.
void ReceiveStockDrawer::showEvent(QShowEvent* event) {
    AppDrawerFrame::showEvent(event);
    // The first thing typed (or scanned from the box's barcode) is the product; with the product
    // already chosen it is the quantity. The drawer itself used to hold the focus and drop the keys.
    if (!m_focused) {
        m_focused = true;
        QWidget* first = m_productId ? static_cast<QWidget*>(m_quantity) : m_productBox->field();
        // The drawer hands the focus to its content once shown, and back after a nested drawer.
        setFocusProxy(first);
        first->setFocus(Qt::OtherFocusReason);
    }
}

void ReceiveStockDrawer::chooseProduct(int index) {
    // Out-of-range indexes are ignored, including -1 from a failed findData.
    if (index < 0 || index >= m_productBox->count()) {
        return;
    }
    m_productBox->setCurrentIndex(index);
    const std::string id = m_productBox->itemData(index).toString().toStdString();
    m_productId = id;
    // Clears any earlier required-field error under the product picker.
    setFieldError(m_productFieldBox, QString());
    // A price the user typed stays. An empty field, the untouched "0" or the price the previous
    // choice filled in takes this product's: a batch must not be priced from the wrong product.
    const QString selling = m_selling->text().trimmed();
    // Example: "12.50" filled in for product A is replaced by B's formatted price, which is
    // recorded as the new auto fill. A typed "13" would stay. resetWarning is called explicitly
    // because setText does not emit textEdited.
    if (selling.isEmpty() || selling == QStringLiteral("0") ||
        (!m_autoFilledPrice.isEmpty() && selling == m_autoFilledPrice)) {
        // Linear search by id; if the product is not found, the price is left as it was.
        for (const ProductStock& p : m_state.products()) {
            if (p.product.id == id) {
                m_autoFilledPrice = QString::fromStdString(formatAmount(p.product.defaultSellingPrice));
                m_selling->setText(m_autoFilledPrice);
                resetWarning();
                break;
            }
        }
    }
}

std::optional<std::string> ReceiveStockDrawer::chosenProductId() const {
    return m_productId;
}

std::optional<std::string> ReceiveStockDrawer::chosenSupplierId() const {
    return m_supplierId;
}

// Every check runs even after a failure, so each field shows its own error at once. check sets or
// clears a field's error and ANDs the result into valid.
bool ReceiveStockDrawer::validate() {
    bool valid = true;
    auto check = [&valid](AppLabeledField* box, const QString& message, const QString& helper = QString()) {
        setFieldError(box, message, helper);
        valid = valid && message.isEmpty();
    };
    check(m_productFieldBox, m_productId ? QString() : requiredMessage);

    const QString expiry = m_expiry->text().trimmed();
    // Expiry is optional: empty passes, and any other text must parse as a date.
    check(m_expiryBox, expiry.isEmpty() || parseDate(expiry) ? QString() : dateFormatMessage);

    // Must be a whole number from 1 to maxQuantity: "0" gives quantityMessage, and "2000000" gives
    // "Enter at most 1,000,000".
    const auto quantity = parseWholeNumber(m_quantity->text());
    check(m_quantityBox,
          !quantity || *quantity < 1
              ? quantityMessage
              : (*quantity > maxQuantity ? limitMessage(static_cast<double>(maxQuantity), false) : QString()));

    const QString received = m_received->text().trimmed();
    check(m_receivedBox, received.isEmpty() ? requiredMessage : (parseDate(received) ? QString() : dateFormatMessage));

    // No parsed value gives zeroOrMoreMessage, and above maxPrice the limit message with GHS is
    // shown.
    const auto priceMessage = [](const std::optional<double>& price) {
        return !price ? zeroOrMoreMessage : (*price > maxPrice ? limitMessage(maxPrice, true) : QString());
    };
    const QString cost = m_cost->text().trimmed();
    // Cost may be left empty. costHelper is passed along as the field's helper text whether or not
    // there is an error.
    check(m_costBox, cost.isEmpty() ? QString() : priceMessage(parseNonNegativeDecimal(cost)), costHelper);

    check(m_sellingBox, priceMessage(parseNonNegativeDecimal(m_selling->text())));
    return valid;
}

QStringList ReceiveStockDrawer::pendingWarnings() const {
    QStringList warnings;
    // Warns only for exactly zero; any positive price raises nothing.
    if (const auto price = parseNonNegativeDecimal(m_selling->text()); price && *price == 0) {
        warnings << QStringLiteral("The selling price is GHS 0.00: this batch would be sold for free.");
    }
    // Compares date parts only, so an expiry of today does not warn; only a date strictly before
    // today does.
    if (const auto expiry = parseDate(m_expiry->text());
        expiry && expiry->dateOnly() < localNow(m_state.clock()).dateOnly()) {
        warnings << QStringLiteral("This batch expired on %1 and cannot be sold.")
                        .arg(QString::fromStdString(formatIsoDate(*expiry)));
    }
    return warnings;
}

void ReceiveStockDrawer::resetWarning() {
    // Returns early when there is nothing to reset, so ordinary typing in the price or expiry
    // field does not refresh the buttons.
    if (m_acknowledgedWarnings.isEmpty() && m_warning->isHidden()) {
        return;
    }
    m_acknowledgedWarnings.clear();
    m_warning->hide();
    refreshButtons();
}

void ReceiveStockDrawer::closeDrawer() {
    // Nothing happens when the frame is not inside a drawer.
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        drawer->close();
    }
}

void ReceiveStockDrawer::save() {
    // The checks are repeated here because the Ctrl+S shortcut reaches save without going through
    // the button.
    if (m_state.busy() || m_productBox->count() == 0 || !validate()) {
        return;
    }
    const QStringList warnings = pendingWarnings();
    // Example: a first press stores the zero-price warning and returns. A second press with the
    // same list saves. If an expiry warning has been added meanwhile, the lists differ and the
    // user is asked again.
    if (!warnings.isEmpty() && warnings != m_acknowledgedWarnings) {
        m_acknowledgedWarnings = warnings;
        m_warning->setText(warnings.join(QLatin1Char(' ')) + QStringLiteral(" Press Save Anyway to receive it."));
        m_warning->show();
        refreshButtons();
        return;
    }
    StockReceiptInput input;
    // The dereferences below rely on validate having passed: a product is chosen, and quantity,
    // selling price and received date all parse.
    input.productId = *m_productId;
    input.supplierId = m_supplierId;
    input.batchNumber = m_batch->text().toStdString();
    if (const auto expiry = parseDate(m_expiry->text())) {
        input.expiryDate = expiry->dateOnly();
    }
    input.quantity = *parseWholeNumber(m_quantity->text());
    if (!m_cost->text().trimmed().isEmpty()) {
        input.costPrice = parseNonNegativeDecimal(m_cost->text());
    }
    input.sellingPrice = *parseNonNegativeDecimal(m_selling->text());
    input.receivedAt = *parseDate(m_received->text());

    // Captured before the save, because closing the drawer may destroy this widget; the QPointer
    // becomes null if the window goes too.
    QPointer<QWidget> window = this->window();
    try {
        m_state.receiveStock(input);
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
        return;
    }
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        // close(true) gives the drawer a true result, which callers read as a completed save.
        drawer->close(true);
    }
    showSuccessSnack(window, QStringLiteral("Stock received."));
}

// The form is created without a parent; showAppDrawer places it using context and drawerWidth.
AppDrawer* openReceiveStockDrawer(AppState& state, QWidget* context, std::optional<std::string> productId) {
    return showAppDrawer(context, new ReceiveStockDrawer(state, std::move(productId)), ReceiveStockDrawer::drawerWidth);
}

} // namespace tallymed
