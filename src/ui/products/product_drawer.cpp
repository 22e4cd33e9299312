/*
 * Builds the product form and, when editing, fills it from the product and looks up that product's
 * stock on hand and till price in AppState::products(). Two paths keep it current: the price field
 * drives the reprice note and switch through refreshStockPrice, and AppState::changed drives
 * refresh, which sets the button labels, their actions and the error pill. save runs validate,
 * builds a ProductInput, calls addProduct or updateProduct, closes the drawer with true and shows
 * the success toast on the window.
 */
#include "ui/products/product_drawer.h"

#include "app/app_state.h"
#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/theme.h"
#include "ui/products/catalog_form_p.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace tallymed {

using namespace catalogform;

namespace {

// An absent value becomes an empty QString, so the field shows its placeholder.
QString optionalText(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace

// Whether a product is given picks the title and subtitle here and the Save label in refresh.
ProductDrawer::ProductDrawer(AppState& state, std::optional<Product> product, QWidget* parent)
    : AppDrawerFrame(product ? QStringLiteral("Edit Product") : QStringLiteral("Add Product"),
                     product ? QStringLiteral("Update catalog details. Stock on hand is managed through received "
                                              "batches.")
                             : QStringLiteral("Create a sellable medicine or retail catalog item."),
                     parent),
      m_state(state), m_product(std::move(product)) {
    setObjectName(QStringLiteral("productDrawer"));
    QVBoxLayout* body = bodyLayout();

    QVBoxLayout* identity = addGroup(body, QStringLiteral("Identity"), QStringLiteral("identityGroupTitle"));
    m_name = lineEdit(QStringLiteral("Paracetamol 500mg"), QStringLiteral("productNameField"));
    m_nameBox = new AppLabeledField(QStringLiteral("Product name *"), m_name);
    // The drawer focuses its content when it opens and when focus strays; the name field takes it.
    setFocusProxy(m_name);
    identity->addWidget(m_nameBox);
    m_genericName = lineEdit(QStringLiteral("Acetaminophen"), QStringLiteral("genericNameField"));
    identity->addWidget(new AppLabeledField(QStringLiteral("Generic name"), m_genericName));
    m_sku = lineEdit(QStringLiteral("SKU-001"), QStringLiteral("skuField"));
    m_barcode = lineEdit(QStringLiteral("Scan or type barcode"), QStringLiteral("barcodeField"));
    m_barcode->addAction(materialIcon(QStringLiteral("qr_code_scanner"), QColor::fromRgba(AppTheme::muted)),
                         QLineEdit::TrailingPosition);
    identity->addLayout(pairRow(new AppLabeledField(QStringLiteral("SKU"), m_sku, QString(), halfFieldWidth),
                                new AppLabeledField(QStringLiteral("Barcode"), m_barcode, QString(), halfFieldWidth)));

    QVBoxLayout* classification =
        addGroup(body, QStringLiteral("Classification"), QStringLiteral("classificationGroupTitle"));
    m_category = lineEdit(QStringLiteral("Analgesics"), QStringLiteral("categoryField"));
    m_unit = lineEdit(QStringLiteral("unit"), QStringLiteral("unitField"));
    classification->addLayout(
        pairRow(new AppLabeledField(QStringLiteral("Category"), m_category, QString(), halfFieldWidth),
                new AppLabeledField(QStringLiteral("Unit"), m_unit, QString(), halfFieldWidth)));
    m_prescription = new SwitchRow(QStringLiteral("Prescription required"), false);
    m_prescription->setObjectName(QStringLiteral("prescriptionSwitch"));
    m_vat = new SwitchRow(QStringLiteral("VAT applicable"), false);
    m_vat->setObjectName(QStringLiteral("vatSwitch"));
    classification->addWidget(m_prescription);
    classification->addWidget(m_vat);

    QVBoxLayout* pricing = addGroup(body, QStringLiteral("Pricing & Stock"), QStringLiteral("pricingGroupTitle"));
    m_price = lineEdit(QStringLiteral("0.00"), QStringLiteral("priceField"), QStringLiteral("GHS "));
    m_price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_reorder = lineEdit(QStringLiteral("0"), QStringLiteral("reorderField"));
    m_reorder->setInputMethodHints(Qt::ImhDigitsOnly);
    m_priceBox = new AppLabeledField(QStringLiteral("Default selling price"), m_price, QString(), halfFieldWidth);
    m_reorderBox = new AppLabeledField(QStringLiteral("Reorder level"), m_reorder, QString(), halfFieldWidth);
    pricing->addLayout(pairRow(m_priceBox, m_reorderBox));
    // Received batches carry their own price and the register charges it, so a new default price
    // alone would change nothing at the till: say so, and offer to carry the price to the stock.
    m_stockPriceNote = new QLabel;
    m_stockPriceNote->setObjectName(QStringLiteral("stockPriceNoteLabel"));
    m_stockPriceNote->setWordWrap(true);
    AppTheme::styleText(m_stockPriceNote, TextStyle::small, AppTheme::muted);
    pricing->addWidget(m_stockPriceNote);
    m_reprice = new SwitchRow(QString(), false);
    m_reprice->setObjectName(QStringLiteral("repriceSwitch"));
    pricing->addWidget(m_reprice);
    m_active = new SwitchRow(QStringLiteral("Active product"), true);
    m_active->setObjectName(QStringLiteral("activeSwitch"));
    pricing->addWidget(m_active);

    m_errorPill = new StatusPill(QString(), StatusTone::danger, QStringLiteral("error"));
    m_errorPill->setObjectName(QStringLiteral("errorPill"));
    body->addWidget(m_errorPill, 0, Qt::AlignLeft);

    if (m_product) {
        const Product& p = *m_product;
        // If no stock row matches the id, m_onHand and m_tillPrice stay 0, and the note and the
        // reprice switch stay hidden.
        for (const ProductStock& stock : m_state.products()) {
            if (stock.product.id == p.id) {
                m_onHand = stock.onHand;
                m_tillPrice = stock.sellingPrice;
                break;
            }
        }
        m_name->setText(QString::fromStdString(p.name));
        m_genericName->setText(optionalText(p.genericName));
        m_sku->setText(optionalText(p.sku));
        m_barcode->setText(optionalText(p.barcode));
        m_category->setText(optionalText(p.category));
        m_unit->setText(QString::fromStdString(p.unitOfMeasure));
        m_reorder->setText(QString::number(p.reorderLevel));
        m_price->setText(QString::fromStdString(formatAmount(p.defaultSellingPrice)));
        m_prescription->toggle()->setChecked(p.requiresPrescription);
        m_vat->toggle()->setChecked(p.vatApplicable);
        m_active->toggle()->setChecked(p.isActive);
    } else {
        // A new product starts with unit "unit", reorder level 0 and price "0", so saving without
        // touching these fields passes validate.
        m_unit->setText(QStringLiteral("unit"));
        m_reorder->setText(QStringLiteral("0"));
        m_price->setText(QStringLiteral("0"));
    }

    m_cancel = new AppButton(QStringLiteral("Cancel"), {}, AppButtonVariant::ghost);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new AppButton(QString(), {}, AppButtonVariant::primary, AppButtonSize::md, QStringLiteral("save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    addFooterWidget(m_cancel);
    addFooterWidget(m_save);

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    // Ctrl+S fires only while focus is inside the drawer; save itself does nothing while the
    // controller is busy.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &ProductDrawer::save);

    // The note is written once here because m_onHand and m_tillPrice are set only in the
    // constructor; it shows only when there is stock on hand.
    m_stockPriceNote->setText(
        QStringLiteral("Stock on hand keeps the price it was received at: the register charges %1 for the %2 units "
                       "on hand until they are repriced.")
            .arg(QString::fromStdString(formatMoney(m_tillPrice)))
            .arg(m_onHand));
    m_stockPriceNote->setVisible(m_onHand > 0);
    // textChanged also fires on setText, so any later change to the field reaches
    // refreshStockPrice.
    connect(m_price, &QLineEdit::textChanged, this, &ProductDrawer::refreshStockPrice);
    // A new price typed by the manager is meant for the till: the offer starts switched on. Saving
    // other changes leaves the batches alone unless the manager switches it on.
    connect(m_price, &QLineEdit::textEdited, this, [this](const QString& text) {
        const std::optional<double> typed = parseNonNegativeDecimal(text);
        // Off for a new product, for text that does not parse, and for a price equal to the
        // current default. For example, with a default of 5.00, typing "5.5" switches it on and
        // typing "5" switches it off.
        m_reprice->toggle()->setChecked(m_product && typed && *typed != m_product->defaultSellingPrice);
    });
    // Sets the switch's first visibility from the prefilled price before the user types.
    refreshStockPrice();

    connect(&m_state, &AppState::changed, this, &ProductDrawer::refresh);
    refresh();
}

void ProductDrawer::refreshStockPrice() {
    const std::optional<double> typed = parseNonNegativeDecimal(m_price->text());
    // Offered only when there is stock on hand and the typed price parses and differs from the
    // till price. With 40 on hand at a till price of 4.50, typing 5 shows the switch for 40 units,
    // and typing 4.50 hides it. The label is rewritten only when the switch is shown.
    const bool offered = m_onHand > 0 && typed && *typed != m_tillPrice;
    if (offered) {
        m_reprice->setLabel(QStringLiteral("Charge %1 for the %2 units on hand")
                                .arg(QString::fromStdString(formatMoney(*typed)))
                                .arg(m_onHand));
    }
    m_reprice->setVisible(offered);
}

void ProductDrawer::showEvent(QShowEvent* event) {
    AppDrawerFrame::showEvent(event);
    // m_focused limits this to the first show, so showing the drawer again does not move the
    // user's focus back to the name.
    if (!m_focused) {
        m_focused = true;
        m_name->setFocus(Qt::OtherFocusReason);
    }
}

void ProductDrawer::refresh() {
    const bool busy = m_state.busy();
    m_save->setText(busy ? QStringLiteral("Saving...")
                         : (m_product ? QStringLiteral("Save Changes") : QStringLiteral("Save Product")));
    // While busy both buttons get an empty Action, which disables them.
    m_save->setAction(busy ? AppButton::Action() : AppButton::Action([this] { save(); }));
    m_cancel->setAction(busy ? AppButton::Action() : AppButton::Action([this] { closeDrawer(); }));
    const auto& error = m_state.errorMessage();
    // The pill mirrors AppState's error message and hides when there is none.
    m_errorPill->setText(error ? QString::fromStdString(*error) : QString());
    m_errorPill->setVisible(error.has_value());
}

bool ProductDrawer::validate() {
    // Each field's error is set or cleared on every call, so all failing fields are marked at once
    // rather than stopping at the first.
    bool valid = true;
    const bool named = !m_name->text().trimmed().isEmpty();
    setFieldError(m_nameBox, named ? QString() : requiredMessage);
    valid = valid && named;

    const QString price = m_price->text().trimmed();
    // An empty price is allowed; save turns it into 0.
    const bool priceOk = price.isEmpty() || parseNonNegativeDecimal(price).has_value();
    setFieldError(m_priceBox, priceOk ? QString() : zeroOrMoreMessage);
    valid = valid && priceOk;

    const QString reorder = m_reorder->text().trimmed();
    const auto level = parseWholeNumber(reorder);
    // An empty reorder level is allowed; a value that parses but is negative fails.
    const bool reorderOk = reorder.isEmpty() || (level && *level >= 0);
    setFieldError(m_reorderBox, reorderOk ? QString() : zeroOrMoreMessage);
    return valid && reorderOk;
}

void ProductDrawer::closeDrawer() {
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        drawer->close();
    }
}

void ProductDrawer::save() {
    if (m_state.busy() || !validate()) {
        return;
    }
    ProductInput input;
    input.name = m_name->text().toStdString();
    input.genericName = m_genericName->text().toStdString();
    input.sku = m_sku->text().toStdString();
    input.barcode = m_barcode->text().toStdString();
    input.category = m_category->text().toStdString();
    input.unitOfMeasure = m_unit->text().toStdString();
    // value_or(0) turns the empty fields that validate lets through into 0.
    input.reorderLevel = parseWholeNumber(m_reorder->text()).value_or(0);
    input.defaultSellingPrice = parseNonNegativeDecimal(m_price->text()).value_or(0);
    input.requiresPrescription = m_prescription->isOn();
    input.vatApplicable = m_vat->isOn();
    input.isActive = m_active->isOn();

    // Held before the drawer closes, so the success toast goes to the window, not through this
    // widget. The QPointer becomes null if the window is gone.
    QPointer<QWidget> window = this->window();
    try {
        if (m_product) {
            // isVisibleTo(this) drops a switch left on but since hidden. For example, a typed
            // price switches it on, then a price equal to the till price hides it; the batches are
            // then not repriced.
            m_state.updateProduct(input, m_product->id, m_reprice->isVisibleTo(this) && m_reprice->isOn());
        } else {
            m_state.addProduct(input);
        }
    } catch (const std::exception& e) {
        // The drawer stays open with the typed values, so the user can correct them and save
        // again.
        showErrorSnack(this, e);
        return;
    }
    // Read before the close below.
    const bool editing = m_product.has_value();
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        // The result true tells the closed() listener that a save happened.
        drawer->close(true);
    }
    showSuccessSnack(window, editing ? QStringLiteral("Product updated.") : QStringLiteral("Product saved."));
}

AppDrawer* showProductForm(AppState& state, QWidget* context, std::optional<Product> product) {
    // The drawer is created without a parent and shown at drawerWidth (640).
    return showAppDrawer(context, new ProductDrawer(state, std::move(product)), ProductDrawer::drawerWidth);
}

} // namespace tallymed
