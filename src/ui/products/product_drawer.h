#pragma once

#include "core/models/entities.h"
#include "ui/kit/app_drawer_frame.h"

#include <optional>

class QLabel;
class QLineEdit;

namespace tallymed {

class AppButton;
class AppDrawer;
class AppLabeledField;
class AppState;
class StatusPill;
namespace catalogform {
class SwitchRow;
}

// The drawer that creates a product (no product given) or edits one, in three groups: Identity,
// Classification, and Pricing & Stock. Save (or Ctrl+S) checks the fields, builds a ProductInput
// from the raw texts and calls AppState::addProduct or updateProduct; on success it closes with
// "Product saved." / "Product updated.", on failure it shows the error toast and keeps the values.
// While the controller is busy both buttons are disabled, Save reads "Saving..." and Ctrl+S does
// nothing.
class ProductDrawer : public AppDrawerFrame {
    Q_OBJECT

public:
    static constexpr int drawerWidth = 640;

    ProductDrawer(AppState& state, std::optional<Product> product, QWidget* parent = nullptr);

    void save();
    bool isEditing() const { return m_product.has_value(); }

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* genericNameField() const { return m_genericName; }
    QLineEdit* skuField() const { return m_sku; }
    QLineEdit* barcodeField() const { return m_barcode; }
    QLineEdit* categoryField() const { return m_category; }
    QLineEdit* unitField() const { return m_unit; }
    QLineEdit* priceField() const { return m_price; }
    QLineEdit* reorderField() const { return m_reorder; }
    catalogform::SwitchRow* prescriptionSwitch() const { return m_prescription; }
    catalogform::SwitchRow* vatSwitch() const { return m_vat; }
    catalogform::SwitchRow* activeSwitch() const { return m_active; }
    // What the register charges for the stock on hand, and the offer to move it to the typed price:
    // shown only when editing a product that has stock on hand (the switch once the price differs).
    QLabel* stockPriceNote() const { return m_stockPriceNote; }
    catalogform::SwitchRow* repriceSwitch() const { return m_reprice; }
    AppLabeledField* nameBox() const { return m_nameBox; }
    AppLabeledField* priceBox() const { return m_priceBox; }
    AppLabeledField* reorderBox() const { return m_reorderBox; }
    AppButton* saveButton() const { return m_save; }
    AppButton* cancelButton() const { return m_cancel; }
    StatusPill* errorPill() const { return m_errorPill; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    bool validate();
    void closeDrawer();
    void refreshStockPrice();

    AppState& m_state;
    std::optional<Product> m_product;
    QLineEdit* m_name;
    QLineEdit* m_genericName;
    QLineEdit* m_sku;
    QLineEdit* m_barcode;
    QLineEdit* m_category;
    QLineEdit* m_unit;
    QLineEdit* m_price;
    QLineEdit* m_reorder;
    catalogform::SwitchRow* m_prescription;
    catalogform::SwitchRow* m_vat;
    catalogform::SwitchRow* m_active;
    QLabel* m_stockPriceNote;
    catalogform::SwitchRow* m_reprice;
    // The product's stock on hand and the price a sale charges for it now, when editing.
    std::int64_t m_onHand = 0;
    double m_tillPrice = 0;
    AppLabeledField* m_nameBox;
    AppLabeledField* m_priceBox;
    AppLabeledField* m_reorderBox;
    StatusPill* m_errorPill;
    AppButton* m_cancel;
    AppButton* m_save;
    bool m_focused = false;
};

// Opens the product drawer (640 wide) on the window of `context`: a new product without
// `product`, else an edit of it. Connect to the returned drawer's closed() to resume when it
// closes (its result is true after a save).
AppDrawer* showProductForm(AppState& state, QWidget* context, std::optional<Product> product = std::nullopt);

} // namespace tallymed
