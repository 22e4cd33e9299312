#pragma once

#include "core/models/entities.h"
#include "ui/app/workspace_list_watch.h"
#include "ui/kit/app_drawer_frame.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QLineEdit;

namespace tallymed {

class AppButton;
class AppDrawer;
class AppLabeledField;
class AppState;
class NoticeBox;
class SearchPicker;
class StatusPill;
namespace catalogform {
class PromptBox;
}

// The stock-receiving drawer: source (searchable supplier and product pickers - a product is found
// by name, generic name, SKU or barcode, and a scan picks it - or prompt boxes that open the
// supplier and product drawers when there is nothing to pick), batch details (batch number,
// expiry date, quantity, received date) and pricing (cost and selling price). Save (or Ctrl+S)
// checks every field, builds a StockReceiptInput and calls AppState::receiveStock; on success it
// closes with "Stock received.", on failure it shows the error toast and keeps the values. The
// pickers follow the controller: after a nested drawer adds a supplier or product, the new choice
// is there.
//
// Guards against a batch nobody meant: choosing a product fills the selling price with its price
// whenever the field is empty, holds the untouched "0" or still holds the previous product's
// automatic fill (a price typed by hand stays). Quantities above `maxQuantity` and prices above
// `maxPrice` are refused under their fields. A selling price of 0 or an expiry date already past
// is not saved at the first press: a warning says so, the button reads "Save Anyway", and a second
// press saves; changing the price or the date asks again.
class ReceiveStockDrawer : public AppDrawerFrame {
    Q_OBJECT

public:
    static constexpr int drawerWidth = 640;
    // Well above any real delivery to a pharmacy: a million units, a million cedis a unit.
    static constexpr std::int64_t maxQuantity = 1'000'000;
    static constexpr double maxPrice = 1'000'000;

    // `productId`: the product to start with; only an active product is chosen, once.
    ReceiveStockDrawer(AppState& state, std::optional<std::string> productId, QWidget* parent = nullptr);

    void save();
    // The user's choice of a product in the picker (as a click in the drop-down would make it).
    void chooseProduct(int index);

    // The chosen product's and supplier's ids (none when nothing is chosen).
    std::optional<std::string> chosenProductId() const;
    std::optional<std::string> chosenSupplierId() const;

    SearchPicker* supplierBox() const { return m_supplierBox; }
    SearchPicker* productBox() const { return m_productBox; }
    catalogform::PromptBox* supplierPrompt() const { return m_supplierPrompt; }
    catalogform::PromptBox* productPrompt() const { return m_productPrompt; }
    AppButton* addSupplierButton() const { return m_addSupplier; }
    AppButton* addProductButton() const { return m_addProduct; }
    QLineEdit* batchField() const { return m_batch; }
    QLineEdit* expiryField() const { return m_expiry; }
    QLineEdit* quantityField() const { return m_quantity; }
    QLineEdit* receivedField() const { return m_received; }
    QLineEdit* costField() const { return m_cost; }
    QLineEdit* sellingField() const { return m_selling; }
    AppLabeledField* productFieldBox() const { return m_productFieldBox; }
    AppLabeledField* expiryBox() const { return m_expiryBox; }
    AppLabeledField* quantityBox() const { return m_quantityBox; }
    AppLabeledField* receivedBox() const { return m_receivedBox; }
    AppLabeledField* costBox() const { return m_costBox; }
    AppLabeledField* sellingBox() const { return m_sellingBox; }
    AppButton* saveButton() const { return m_save; }
    AppButton* cancelButton() const { return m_cancel; }
    StatusPill* errorPill() const { return m_errorPill; }
    // The warning shown before a free or already expired batch is saved (hidden otherwise).
    NoticeBox* warningNotice() const { return m_warning; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshButtons();
    void refreshChoices();
    void refreshSupplierChoices();
    void refreshProductChoices();
    // Whether the touched products change what the product drop-down lists.
    bool productChoicesMoved(const std::vector<std::string>& ids) const;
    bool validate();
    void closeDrawer();
    // The warnings the batch as entered calls for (empty when none); the text of each one.
    QStringList pendingWarnings() const;
    void resetWarning();

    AppState& m_state;
    std::optional<std::string> m_initialProductId;
    bool m_initialApplied = false;
    bool m_focused = false;
    std::optional<std::string> m_productId;
    std::optional<std::string> m_supplierId;

    AppLabeledField* m_supplierFieldBox;
    SearchPicker* m_supplierBox;
    catalogform::PromptBox* m_supplierPrompt;
    AppButton* m_addSupplier;
    AppLabeledField* m_productFieldBox;
    SearchPicker* m_productBox;
    catalogform::PromptBox* m_productPrompt;
    AppButton* m_addProduct;
    QLineEdit* m_batch;
    QLineEdit* m_expiry;
    QLineEdit* m_quantity;
    QLineEdit* m_received;
    QLineEdit* m_cost;
    QLineEdit* m_selling;
    AppLabeledField* m_expiryBox;
    AppLabeledField* m_quantityBox;
    AppLabeledField* m_receivedBox;
    AppLabeledField* m_costBox;
    AppLabeledField* m_sellingBox;
    StatusPill* m_errorPill;
    NoticeBox* m_warning;
    // The selling price the last product choice filled in, while the field still shows it.
    QString m_autoFilledPrice;
    // The warnings the user has seen for the values as they stand; a second Save goes ahead.
    QStringList m_acknowledgedWarnings;
    AppButton* m_cancel;
    AppButton* m_save;
    WorkspaceListWatch m_suppliersWatch{WorkspaceList::suppliers};
    WorkspaceListWatch m_productsWatch{WorkspaceList::products};
    // The products the drop-down lists (the active ones), id to name.
    std::unordered_map<std::string, std::string> m_listedProducts;
};

// Opens the stock-receiving drawer (640 wide) on the window of `context`, with `productId` chosen
// when it is an active product. Used by the inventory and products screens, the register's empty
// catalog and the dashboard. Connect to the returned drawer's closed() to resume when it closes
// (its result is true after a save).
AppDrawer* openReceiveStockDrawer(AppState& state, QWidget* context, std::optional<std::string> productId = {});

} // namespace tallymed
