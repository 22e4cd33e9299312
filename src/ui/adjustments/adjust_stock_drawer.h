#pragma once

#include "ui/kit/app_drawer_frame.h"

#include <cstdint>
#include <string>

class QComboBox;
class QLineEdit;

namespace tallymed {

class AppButton;
class AppDrawer;
class AppLabeledField;
class AppState;

// The drawer that adjusts one batch: what it is (product, batch, units left), then the direction
// ("Remove units" or "Add units"), the number of units, the reason and a note. Save (or Ctrl+S)
// checks the fields and calls AppState::adjustStock; on success it closes with "Stock adjusted.",
// on failure it shows the error toast and keeps the values.
class AdjustStockDrawer : public AppDrawerFrame {
    Q_OBJECT

public:
    static constexpr int drawerWidth = 520;

    AdjustStockDrawer(AppState& state, std::string batchId, QWidget* parent = nullptr);

    void save();

    QComboBox* directionBox() const { return m_direction; }
    QLineEdit* quantityField() const { return m_quantity; }
    QComboBox* reasonBox() const { return m_reason; }
    QLineEdit* noteField() const { return m_note; }
    AppButton* saveButton() const { return m_save; }

private:
    AppState& m_state;
    std::string m_batchId;
    QComboBox* m_direction;
    QLineEdit* m_quantity;
    AppLabeledField* m_quantityBox;
    QComboBox* m_reason;
    QLineEdit* m_note;
    AppButton* m_save;
};

// The drawer that puts right a receipt's expiry date and cost. Save calls AppState::correctBatch
// and closes with "Receipt corrected.".
class CorrectReceiptDrawer : public AppDrawerFrame {
    Q_OBJECT

public:
    CorrectReceiptDrawer(AppState& state, std::string batchId, QWidget* parent = nullptr);

    void save();

    QLineEdit* expiryField() const { return m_expiry; }
    QLineEdit* costField() const { return m_cost; }
    AppButton* saveButton() const { return m_save; }

private:
    AppState& m_state;
    std::string m_batchId;
    QLineEdit* m_expiry;
    AppLabeledField* m_expiryBox;
    QLineEdit* m_cost;
    AppLabeledField* m_costBox;
    AppButton* m_save;
};

AppDrawer* openAdjustStockDrawer(AppState& state, QWidget* context, const std::string& batchId);
AppDrawer* openCorrectReceiptDrawer(AppState& state, QWidget* context, const std::string& batchId);

} // namespace tallymed
