#include "ui/inventory/receive_stock_drawer.h"

#include "app/app_state.h"
#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/status_pill.h"
#include "ui/products/catalog_form_p.h"
#include "ui/products/product_drawer.h"
#include "ui/suppliers/supplier_drawer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tallymed {

using namespace catalogform;

namespace {

const QString costHelper = QStringLiteral("Optional; remember to add cost later.");

QComboBox* comboBox(const QString& objectName) {
    auto* box = new QComboBox;
    box->setObjectName(objectName);
    box->setFixedHeight(40);
    return box;
}

} // namespace

ReceiveStockDrawer::ReceiveStockDrawer(AppState& state, std::optional<std::string> productId, QWidget* parent)
    : AppDrawerFrame(QStringLiteral("Receive Stock"), QStringLiteral("Create a batch with quantity, pricing, and expiry data."),
                     parent),
      m_state(state), m_initialProductId(std::move(productId)) {
    setObjectName(QStringLiteral("receiveStockDrawer"));
    QVBoxLayout* body = bodyLayout();

    QVBoxLayout* source = addGroup(body, QStringLiteral("Source"), QStringLiteral("sourceGroupTitle"));
    m_supplierBox = comboBox(QStringLiteral("supplierBox"));
    m_supplierFieldBox = new AppLabeledField(QStringLiteral("Supplier"), m_supplierBox);
    source->addWidget(m_supplierFieldBox);
    m_addSupplier = new AppButton(QStringLiteral("Add Supplier"), [this] { showSupplierForm(m_state, this); },
                                  AppButtonVariant::secondary, AppButtonSize::sm, QStringLiteral("add"));
    m_addSupplier->setObjectName(QStringLiteral("addSupplierButton"));
    m_supplierPrompt = new PromptBox(QStringLiteral("Add a supplier before linking stock receipts."), m_addSupplier);
    m_supplierPrompt->setObjectName(QStringLiteral("supplierPrompt"));
    source->addWidget(m_supplierPrompt);

    m_productBox = comboBox(QStringLiteral("productBox"));
    m_productBox->setPlaceholderText(QStringLiteral("Select a product"));
    m_productFieldBox = new AppLabeledField(QStringLiteral("Product *"), m_productBox);
    source->addWidget(m_productFieldBox);
    m_addProduct = new AppButton(QStringLiteral("Add Product"), [this] { showProductForm(m_state, this); },
                                 AppButtonVariant::secondary, AppButtonSize::sm, QStringLiteral("add"));
    m_addProduct->setObjectName(QStringLiteral("addProductButton"));
    m_productPrompt = new PromptBox(QStringLiteral("Add a product before receiving stock."), m_addProduct);
    m_productPrompt->setObjectName(QStringLiteral("productPrompt"));
    source->addWidget(m_productPrompt);
    connect(m_supplierBox, &QComboBox::activated, this, [this](int index) {
        const QString id = m_supplierBox->itemData(index).toString();
        m_supplierId = id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString());
    });
    connect(m_productBox, &QComboBox::activated, this, &ReceiveStockDrawer::chooseProduct);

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

    m_errorPill = new StatusPill(QString(), StatusTone::danger, QStringLiteral("error"));
    m_errorPill->setObjectName(QStringLiteral("errorPill"));
    body->addWidget(m_errorPill, 0, Qt::AlignLeft);

    m_cancel = new AppButton(QStringLiteral("Cancel"), {}, AppButtonVariant::ghost);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new AppButton(QStringLiteral("Save Stock"), {}, AppButtonVariant::primary, AppButtonSize::md,
                           QStringLiteral("save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    addFooterWidget(m_cancel);
    addFooterWidget(m_save);

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &ReceiveStockDrawer::save);

    connect(&m_state, &AppState::changed, this, &ReceiveStockDrawer::refresh);
    refresh();
}

void ReceiveStockDrawer::refresh() {
    refreshChoices();
    if (!m_initialApplied) {
        // The product the drawer was opened for is applied once, and only when it is still active.
        m_initialApplied = true;
        if (m_initialProductId) {
            const int index = m_productBox->findData(QString::fromStdString(*m_initialProductId));
            if (index >= 0) {
                chooseProduct(index);
            }
        }
    }
    const bool busy = m_state.busy();
    const bool hasProducts = m_productBox->count() > 0;
    m_save->setText(busy ? QStringLiteral("Saving...") : QStringLiteral("Save Stock"));
    m_save->setAction(busy || !hasProducts ? AppButton::Action() : AppButton::Action([this] { save(); }));
    m_cancel->setAction(busy ? AppButton::Action() : AppButton::Action([this] { closeDrawer(); }));
    const auto& error = m_state.errorMessage();
    m_errorPill->setText(error ? QString::fromStdString(*error) : QString());
    m_errorPill->setVisible(error.has_value());
}

void ReceiveStockDrawer::refreshChoices() {
    // The drop-downs are rebuilt only when what they list moved: a busy flip or a sale elsewhere
    // must not rebuild a list of 20 000 products under the user's hand.
    if (m_suppliersWatch.next(m_state) != WorkspaceListWatch::Step::none) {
        refreshSupplierChoices();
    }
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
    const auto& suppliers = m_state.suppliers();
    {
        const QSignalBlocker blocker(m_supplierBox);
        m_supplierBox->clear();
        m_supplierBox->addItem(QStringLiteral("No supplier selected"), QString());
        int chosen = 0;
        for (const Supplier& s : suppliers) {
            m_supplierBox->addItem(QString::fromStdString(s.name), QString::fromStdString(s.id));
            if (m_supplierId && *m_supplierId == s.id) {
                chosen = m_supplierBox->count() - 1;
            }
        }
        if (chosen == 0) {
            m_supplierId.reset();
        }
        m_supplierBox->setCurrentIndex(chosen);
    }
    m_supplierFieldBox->setVisible(!suppliers.empty());
    m_supplierPrompt->setVisible(suppliers.empty());
}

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
    const std::vector<ProductStock> products = m_state.activeProducts();
    m_listedProducts.clear();
    {
        const QSignalBlocker blocker(m_productBox);
        m_productBox->clear();
        int chosen = -1;
        for (const ProductStock& p : products) {
            m_productBox->addItem(QString::fromStdString(p.product.name), QString::fromStdString(p.product.id));
            m_listedProducts.emplace(p.product.id, p.product.name);
            if (m_productId && *m_productId == p.product.id) {
                chosen = m_productBox->count() - 1;
            }
        }
        if (chosen < 0) {
            m_productId.reset();
        }
        m_productBox->setCurrentIndex(chosen);
    }
    m_productFieldBox->setVisible(!products.empty());
    m_productPrompt->setVisible(products.empty());
}

void ReceiveStockDrawer::chooseProduct(int index) {
    if (index < 0 || index >= m_productBox->count()) {
        return;
    }
    m_productBox->setCurrentIndex(index);
    const std::string id = m_productBox->itemData(index).toString().toStdString();
    m_productId = id;
    setFieldError(m_productFieldBox, QString());
    // A price the user typed stays; only an empty field or the untouched "0" takes the product's.
    const QString selling = m_selling->text().trimmed();
    if (selling.isEmpty() || selling == QStringLiteral("0")) {
        for (const ProductStock& p : m_state.products()) {
            if (p.product.id == id) {
                m_selling->setText(QString::fromStdString(formatAmount(p.product.defaultSellingPrice)));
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

bool ReceiveStockDrawer::validate() {
    bool valid = true;
    auto check = [&valid](AppLabeledField* box, const QString& message, const QString& helper = QString()) {
        setFieldError(box, message, helper);
        valid = valid && message.isEmpty();
    };
    check(m_productFieldBox, m_productId ? QString() : requiredMessage);

    const QString expiry = m_expiry->text().trimmed();
    check(m_expiryBox, expiry.isEmpty() || parseDate(expiry) ? QString() : dateFormatMessage);

    const auto quantity = parseWholeNumber(m_quantity->text());
    check(m_quantityBox, quantity && *quantity >= 1 ? QString() : quantityMessage);

    const QString received = m_received->text().trimmed();
    check(m_receivedBox, received.isEmpty() ? requiredMessage : (parseDate(received) ? QString() : dateFormatMessage));

    const QString cost = m_cost->text().trimmed();
    check(m_costBox, cost.isEmpty() || parseNonNegativeDecimal(cost) ? QString() : zeroOrMoreMessage, costHelper);

    check(m_sellingBox, parseNonNegativeDecimal(m_selling->text()) ? QString() : zeroOrMoreMessage);
    return valid;
}

void ReceiveStockDrawer::closeDrawer() {
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        drawer->close();
    }
}

void ReceiveStockDrawer::save() {
    if (m_state.busy() || m_productBox->count() == 0 || !validate()) {
        return;
    }
    StockReceiptInput input;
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

    QPointer<QWidget> window = this->window();
    try {
        m_state.receiveStock(input);
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
        return;
    }
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        drawer->close(true);
    }
    showSuccessSnack(window, QStringLiteral("Stock received."));
}

AppDrawer* openReceiveStockDrawer(AppState& state, QWidget* context, std::optional<std::string> productId) {
    return showAppDrawer(context, new ReceiveStockDrawer(state, std::move(productId)), ReceiveStockDrawer::drawerWidth);
}

} // namespace tallymed
