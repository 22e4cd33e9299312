/*
 * Two drawers that change one stock batch, found by its id. AdjustStockDrawer takes a unit count,
 * a direction, a reason and a note. CorrectReceiptDrawer fixes the expiry date and cost price
 * entered at receipt. Each looks the batch up in the state's inventory only to show a summary line
 * and, for the correction, to prefill its fields. Saving, by button or Ctrl+S, is ignored while
 * the state is busy. It validates the fields and marks a bad one beside its field, then sends one
 * input to AppState. If AppState throws, an error snack appears and the drawer stays open;
 * otherwise the drawer closes and a success snack appears.
 */
#include "ui/adjustments/adjust_stock_drawer.h"

#include "app/app_state.h"
#include "core/models/adjustment_records.h"
#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_combo_box.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/theme.h"
#include "ui/products/catalog_form_p.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace tallymed {

using namespace catalogform;

namespace {

// This is a linear search by id, and a batch that is missing gives nullptr. The pointer refers
// into the state's inventory list and is only used right away, to build the summary and the
// prefill.
const StockBatchView* findBatch(const AppState& state, const std::string& batchId) {
    const auto& batches = state.inventory();
    const auto it =
        std::find_if(batches.begin(), batches.end(), [&](const StockBatchView& b) { return b.id == batchId; });
    return it == batches.end() ? nullptr : &*it;
}

// "Amoxicillin 500mg · Batch B-12 · 40 left": which batch the drawer changes.
QLabel* batchSummary(const StockBatchView* batch) {
    // A missing batch shows "Batch not found.", and a batch without a number shows "-" in its
    // place.
    QString text = QStringLiteral("Batch not found.");
    if (batch) {
        text = QString::fromStdString(batch->productName) + QStringLiteral(" \u00b7 Batch ") +
               (batch->batchNumber ? QString::fromStdString(*batch->batchNumber) : QStringLiteral("-")) +
               QStringLiteral(" \u00b7 %1 left").arg(batch->quantityRemaining);
    }
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("batchSummaryLabel"));
    label->setWordWrap(true);
    AppTheme::styleText(label, TextStyle::body, AppTheme::ink);
    return label;
}

void addSaveShortcut(QWidget* drawer, const std::function<void()>& save) {
    // With WidgetWithChildrenShortcut, Ctrl+S fires only while focus is inside the drawer or one
    // of its children.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), drawer);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, drawer, save);
}

AppButton* cancelButton() {
    auto* cancel = new AppButton(QStringLiteral("Cancel"), {}, AppButtonVariant::ghost);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    return cancel;
}

void closeWith(QWidget* drawer, const QString& message) {
    // The top-level window is taken before the host drawer closes, so the success snack has a
    // place to appear. The QPointer becomes null if that window is gone.
    QPointer<QWidget> window = drawer->window();
    if (AppDrawer* host = AppDrawer::of(drawer)) {
        host->close(true);
    }
    showSuccessSnack(window, message);
}

} // namespace

// ---- AdjustStockDrawer ----

AdjustStockDrawer::AdjustStockDrawer(AppState& state, std::string batchId, QWidget* parent)
    : AppDrawerFrame(QStringLiteral("Adjust Stock"),
                     QStringLiteral("Correct a batch for breakage, loss, expiry, a miscount or a return."), parent),
      m_state(state), m_batchId(std::move(batchId)) {
    setObjectName(QStringLiteral("adjustStockDrawer"));
    QVBoxLayout* body = bodyLayout();
    body->addWidget(batchSummary(findBatch(m_state, m_batchId)));

    m_direction = new AppComboBox;
    m_direction->setObjectName(QStringLiteral("directionBox"));
    // The item data, -1 or +1, is the sign that save() multiplies the unit count by.
    m_direction->addItem(QStringLiteral("Remove units"), -1);
    m_direction->addItem(QStringLiteral("Add units"), 1);
    m_quantity = lineEdit(QStringLiteral("0"), QStringLiteral("quantityField"));
    m_quantity->setInputMethodHints(Qt::ImhDigitsOnly);
    m_quantityBox = new AppLabeledField(QStringLiteral("Units *"), m_quantity, QString(), 200);
    body->addLayout(pairRow(new AppLabeledField(QStringLiteral("Change"), m_direction, QString(), 200), m_quantityBox));

    m_reason = new AppComboBox;
    m_reason->setObjectName(QStringLiteral("reasonBox"));
    // The reason key is stored as item data and its label is shown. save() sends the key.
    for (const std::string& key : AdjustmentReason::all()) {
        m_reason->addItem(QString::fromStdString(*AdjustmentReason::label(key)), QString::fromStdString(key));
    }
    body->addWidget(new AppLabeledField(QStringLiteral("Reason *"), m_reason));
    m_note = lineEdit(QStringLiteral("What happened"), QStringLiteral("noteField"));
    body->addWidget(new AppLabeledField(QStringLiteral("Note"), m_note));

    AppButton* cancel = cancelButton();
    cancel->setAction([this] {
        if (AppDrawer* host = AppDrawer::of(this)) {
            host->close(false);
        }
    });
    m_save = new AppButton(QStringLiteral("Save Adjustment"), [this] { save(); }, AppButtonVariant::primary,
                           AppButtonSize::md, QStringLiteral("save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    addFooterWidget(cancel);
    addFooterWidget(m_save);
    addSaveShortcut(this, [this] { save(); });
}

void AdjustStockDrawer::save() {
    // A save pressed while another operation runs does nothing, so a double Ctrl+S cannot submit
    // twice.
    if (m_state.busy()) {
        return;
    }
    const auto units = parseWholeNumber(m_quantity->text());
    // An empty field, text that is not a whole number, or 0 all mark the units field. For example
    // "12" with "Remove units" gives quantityChange = -12.
    if (!units || *units < 1) {
        setFieldError(m_quantityBox, quantityMessage);
        return;
    }
    // A valid count clears any error left from an earlier attempt.
    setFieldError(m_quantityBox, QString());
    StockAdjustmentInput input;
    input.batchId = m_batchId;
    input.quantityChange = *units * m_direction->currentData().toInt();
    input.reason = m_reason->currentData().toString().toStdString();
    input.note = m_note->text().toStdString();
    try {
        // When this throws, the entered values stay in the fields so the user can correct them and
        // save again.
        m_state.adjustStock(input);
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
        return;
    }
    closeWith(this, QStringLiteral("Stock adjusted."));
}

// ---- CorrectReceiptDrawer ----

CorrectReceiptDrawer::CorrectReceiptDrawer(AppState& state, std::string batchId, QWidget* parent)
    : AppDrawerFrame(QStringLiteral("Correct Receipt"),
                     QStringLiteral("Put right the expiry date or cost entered when the batch was received."), parent),
      m_state(state), m_batchId(std::move(batchId)) {
    setObjectName(QStringLiteral("correctReceiptDrawer"));
    QVBoxLayout* body = bodyLayout();
    const StockBatchView* batch = findBatch(m_state, m_batchId);
    body->addWidget(batchSummary(batch));

    m_expiry = lineEdit(QStringLiteral("YYYY-MM-DD"), QStringLiteral("expiryDateField"));
    m_cost = lineEdit(QStringLiteral("0.00"), QStringLiteral("costPriceField"), QStringLiteral("GHS "));
    // Without a batch, or with no expiry or cost on it, the field stays empty and shows its
    // placeholder.
    if (batch && batch->expiryDate) {
        m_expiry->setText(QString::fromStdString(formatIsoDate(*batch->expiryDate)));
    }
    if (batch && batch->costPrice) {
        m_cost->setText(QString::fromStdString(formatAmount(*batch->costPrice)));
    }
    m_expiryBox = new AppLabeledField(QStringLiteral("Expiry date"), m_expiry,
                                      QStringLiteral("Leave empty for a product that does not expire."), 200);
    m_costBox = new AppLabeledField(QStringLiteral("Cost price"), m_cost, QString(), 200);
    body->addLayout(pairRow(m_expiryBox, m_costBox));

    AppButton* cancel = cancelButton();
    cancel->setAction([this] {
        if (AppDrawer* host = AppDrawer::of(this)) {
            host->close(false);
        }
    });
    m_save = new AppButton(QStringLiteral("Save Correction"), [this] { save(); }, AppButtonVariant::primary,
                           AppButtonSize::md, QStringLiteral("save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    addFooterWidget(cancel);
    addFooterWidget(m_save);
    addSaveShortcut(this, [this] { save(); });
}

void CorrectReceiptDrawer::save() {
    if (m_state.busy()) {
        return;
    }
    BatchCorrectionInput input;
    input.batchId = m_batchId;
    const QString expiryText = m_expiry->text().trimmed();
    // An empty expiry field asks for the expiry to be cleared. A date that parses keeps only its
    // date part, and anything else marks the field.
    if (expiryText.isEmpty()) {
        input.clearExpiry = true;
    } else if (const auto expiry = parseDate(expiryText)) {
        input.expiryDate = expiry->dateOnly();
    } else {
        setFieldError(m_expiryBox, dateFormatMessage);
        return;
    }
    // The hint text comes back once the date is valid.
    setFieldError(m_expiryBox, QString(), QStringLiteral("Leave empty for a product that does not expire."));
    // An empty cost field sends no cost price. Any other text must parse as a decimal of zero or
    // more, such as "12.50", or the field is marked.
    if (!m_cost->text().trimmed().isEmpty()) {
        input.costPrice = parseNonNegativeDecimal(m_cost->text());
        if (!input.costPrice) {
            setFieldError(m_costBox, zeroOrMoreMessage);
            return;
        }
    }
    setFieldError(m_costBox, QString());
    try {
        m_state.correctBatch(input);
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
        return;
    }
    closeWith(this, QStringLiteral("Receipt corrected."));
}

AppDrawer* openAdjustStockDrawer(AppState& state, QWidget* context, const std::string& batchId) {
    return showAppDrawer(context, new AdjustStockDrawer(state, batchId), AdjustStockDrawer::drawerWidth);
}

AppDrawer* openCorrectReceiptDrawer(AppState& state, QWidget* context, const std::string& batchId) {
    // The correction drawer opens at the same width as the adjustment drawer.
    return showAppDrawer(context, new CorrectReceiptDrawer(state, batchId), AdjustStockDrawer::drawerWidth);
}

} // namespace tallymed
