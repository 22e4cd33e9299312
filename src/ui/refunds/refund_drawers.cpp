/*
 * Holds the refund drawers. RefundForm lists each sale line with a quantity spin box, a reason, a
 * note, a stock choice and the refund method; sync keeps the total and the Refund action current,
 * and submit records the refund through AppState, closes the drawer and then calls the refunded
 * callback. RefundReceiptView draws a recorded refund on slip paper and prints it as a PDF.
 * openRefundDrawer loads the sale and chains the form's callback to opening the receipt view. The
 * spin boxes in m_quantities line up by index with m_sale.lines, and both input and refundTotal
 * depend on that.
 */
#include "ui/refunds/refund_drawers.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/receipts/receipt_pdf.h"
#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_combo_box.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/theme.h"
#include "ui/pos/print_service.h"
#include "ui/refunds/slip_paper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace tallymed {

namespace {

constexpr int drawerWidth = 480;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QString money(double amount) {
    return text(formatMoney(amount));
}

} // namespace

// ---- RefundForm ----

RefundForm::RefundForm(AppState& state, SaleRefundState sale, Refunded refunded, QWidget* parent)
    : AppDrawerFrame(QStringLiteral("Refund Sale"), QString(), parent), m_state(state), m_sale(std::move(sale)),
      m_refunded(std::move(refunded)) {
    setObjectName(QStringLiteral("refundForm"));
    setSubtitle(QStringLiteral("%1 · %2 by %3")
                    .arg(text(m_sale.receiptNumber), money(m_sale.saleTotal), text(m_sale.paymentMethod)));

    if (m_sale.overRefunded()) {
        // Two registers refunded this sale at once: both refunds stand, and whoever looks should know.
        auto* warning = new NoticeBox(QStringLiteral("warning_amber"),
                                      QStringLiteral("This sale was refunded beyond what was sold on two registers at "
                                                     "once. Both refunds are kept; check the drawer of each."),
                                      NoticeBox::Tone::danger);
        warning->setObjectName(QStringLiteral("overRefundNotice"));
        addField(warning);
    }

    auto* heading = new QLabel(QStringLiteral("Items to refund"));
    AppTheme::styleText(heading, TextStyle::sectionTitle);
    addField(heading);
    // Each sale line gets one row. Its spin box is pushed in the same order, so index i in
    // m_quantities is m_sale.lines[i].
    for (const RefundableLine& line : m_sale.lines) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("refundLineRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new QLabel(text(line.productName));
        name->setWordWrap(true);
        AppTheme::styleText(name, TextStyle::body);
        // A line sold as 3 at 4.50 with 1 refunded reads "3 x 4.50 · sold 3, refunded 1".
        auto* detail = new QLabel(QStringLiteral("%1 x %2 · sold %3, refunded %4")
                                      .arg(line.soldQuantity)
                                      .arg(money(line.unitPrice))
                                      .arg(line.soldQuantity)
                                      .arg(line.refundedQuantity));
        AppTheme::styleText(detail, TextStyle::small, AppTheme::muted);
        texts->addWidget(name);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        auto* quantity = new QSpinBox;
        quantity->setObjectName(QStringLiteral("refundQuantitySpinBox"));
        // The spin box takes an int, so the remaining quantity is capped at 1 000 000. A fully
        // refunded line gets the range 0 to 0 and is disabled.
        quantity->setRange(0, static_cast<int>(std::min<std::int64_t>(line.remainingQuantity(), 1'000'000)));
        quantity->setEnabled(line.remainingQuantity() > 0);
        quantity->setFixedWidth(96);
        quantity->setAccessibleName(QStringLiteral("Units of %1 to refund").arg(text(line.productName)));
        connect(quantity, &QSpinBox::valueChanged, this, &RefundForm::sync);
        layout->addWidget(quantity, 0, Qt::AlignVCenter);
        m_quantities.push_back(quantity);
        addField(row);
    }

    m_reason = new AppComboBox;
    m_reason->setObjectName(QStringLiteral("refundReasonComboBox"));
    // The placeholder item carries an empty string, which sync reads as "no reason" and which
    // keeps Refund without an action. The listed reasons use the same text as both label and data.
    m_reason->addItem(QStringLiteral("Choose a reason"), QString());
    for (const std::string& reason : refundReasons()) {
        m_reason->addItem(text(reason), text(reason));
    }
    addField(new AppLabeledField(QStringLiteral("Reason"), m_reason));
    m_note = new QLineEdit;
    m_note->setObjectName(QStringLiteral("refundNoteField"));
    m_note->setMaxLength(500);
    m_note->setPlaceholderText(QStringLiteral("What happened"));
    addField(new AppLabeledField(QStringLiteral("Note"), m_note, QStringLiteral("Required when the reason is Other.")));
    m_returnToStock = new QCheckBox(QStringLiteral("Return the units to stock"));
    m_returnToStock->setObjectName(QStringLiteral("refundReturnToStockCheckBox"));
    // This default applies only until sync runs; any listed reason then sets the box from its own
    // rule.
    m_returnToStock->setChecked(true);
    addField(m_returnToStock);

    m_method = new AppComboBox;
    m_method->setObjectName(QStringLiteral("refundMethodComboBox"));
    // The sale's own method first: money goes back the way it came unless the cashier says otherwise.
    m_method->addItem(text(m_sale.paymentMethod), QString());
    for (const PaymentMethodOption& method : m_state.paymentMethods()) {
        // Disabled methods and the sale's own code are skipped, so the sale's method is listed
        // only once.
        if (method.enabled && method.code != m_sale.paymentMethodCode) {
            m_method->addItem(text(method.displayName), text(method.code));
        }
    }
    addField(new AppLabeledField(QStringLiteral("Refund method"), m_method));

    m_total = new QLabel;
    m_total->setObjectName(QStringLiteral("refundTotalLabel"));
    AppTheme::styleText(m_total, TextStyle::sectionTitle);
    addField(m_total);

    addCloseFooterButton(QStringLiteral("Cancel"), QStringLiteral("refundCancelButton"));
    m_refund = new AppButton(QStringLiteral("Refund"), {}, AppButtonVariant::primary, AppButtonSize::md,
                             QStringLiteral("undo"));
    m_refund->setObjectName(QStringLiteral("refundConfirmButton"));
    addFooterWidget(m_refund);

    connect(m_reason, &QComboBox::currentIndexChanged, this, &RefundForm::sync);
    connect(m_note, &QLineEdit::textChanged, this, &RefundForm::sync);
    sync();
}

// Only lines with a quantity above zero are sent, each with the sale line's product and unit
// price.
RefundInput RefundForm::input() const {
    RefundInput input;
    input.saleId = m_sale.saleId;
    for (std::size_t i = 0; i < m_quantities.size(); ++i) {
        if (m_quantities[i]->value() > 0) {
            input.lines.push_back(
                RefundLineInput{m_sale.lines[i].productId, m_sale.lines[i].unitPrice, m_quantities[i]->value()});
        }
    }
    input.reason = m_reason->currentData().toString().toStdString();
    input.note = m_note->text().toStdString();
    input.returnToStock = m_returnToStock->isChecked();
    input.paymentMethodCode = m_method->currentData().toString().toStdString();
    input.paymentMethod = input.paymentMethodCode.empty() ? std::string() : m_method->currentText().toStdString();
    return input;
}

// Each line's value comes from SaleRefundState::refundValue, and the sum is rounded to cents so
// that, for example, 0.1 + 0.2 shows as 0.30.
double RefundForm::refundTotal() const {
    double total = 0;
    for (std::size_t i = 0; i < m_quantities.size(); ++i) {
        total += m_sale.refundValue(m_sale.lines[i], m_quantities[i]->value());
    }
    return std::round(total * 100) / 100;
}

// Runs on construction and on every quantity, reason or note change.
void RefundForm::sync() {
    const std::string reason = m_reason->currentData().toString().toStdString();
    const std::optional<bool> listed = refundReasonReturnsToStock(reason);
    // A listed reason decides the stock itself; only "Other" leaves it to the cashier.
    m_returnToStock->setVisible(reason == otherRefundReason);
    if (listed) {
        m_returnToStock->setChecked(*listed);
    }
    m_total->setText(QStringLiteral("Refund %1").arg(money(refundTotal())));
    const RefundInput now = input();
    // Refund is armed only with at least one unit chosen, a reason picked, a non-blank note when
    // the reason is Other, and the state not busy.
    const bool ready = !now.lines.empty() && !reason.empty() &&
                       (reason != otherRefundReason || !m_note->text().trimmed().isEmpty()) && !m_state.busy();
    m_refund->setAction(ready ? AppButton::Action{[this] { submit(); }} : AppButton::Action{});
}

// The pointer tells whether the form survived refundSale. If the form was deleted during the call,
// nothing of it is touched afterward.
void RefundForm::submit() {
    const QPointer<RefundForm> self(this);
    std::optional<RefundReceiptData> receipt;
    try {
        receipt = m_state.refundSale(input());
    } catch (const std::exception& error) {
        if (self) {
            showErrorSnack(this, error);
        }
        return;
    }
    if (!self) {
        return;
    }
    // The window and the callback are taken before the drawer closes, so nothing of the form is
    // needed after close. The toast goes to the window rather than to the closing form.
    QWidget* context = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const Refunded refunded = m_refunded;
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        drawer->close();
    }
    showSuccessSnack(context, QStringLiteral("Refund %1 recorded.").arg(text(receipt->refund.refundNumber)));
    // The callback runs last, after the drawer is closed and the toast is shown.
    if (refunded) {
        refunded(*receipt);
    }
}

// ---- RefundReceiptView ----

RefundReceiptView::RefundReceiptView(const RefundReceiptData& refund, bool canPrint, QWidget* parent)
    : AppDrawerFrame(QStringLiteral("Refund Receipt"), QString::fromStdString(refund.refund.refundNumber), parent),
      m_refund(refund) {
    // The slip is drawn once from the stored receipt data; the view has no editable state.
    setObjectName(QStringLiteral("refundReceiptView"));
    const RefundSummary& r = m_refund.refund;
    auto* paper = new SlipPaper;
    paper->addPharmacyHeader(m_refund.pharmacy);
    paper->addCentred(QStringLiteral("REFUND"), true, QStringLiteral("refundTitleLabel"));
    paper->addRule();
    paper->addRow(QStringLiteral("Refund"), text(r.refundNumber));
    paper->addRow(QStringLiteral("Original receipt"), text(r.originalReceiptNumber));
    paper->addRow(QStringLiteral("Date"), text(formatShortDateTime(r.refundDate)));
    paper->addRow(QStringLiteral("Cashier"), text(m_refund.cashier.name));
    paper->addRow(QStringLiteral("Reason"), text(r.reason));
    if (r.note && !r.note->empty()) {
        paper->addText(text(*r.note));
    }
    paper->addRule();
    // listValue sums the printed line totals so they can be compared with the refund total.
    double listValue = 0;
    for (const ReceiptLine& line : m_refund.lines) {
        paper->addText(text(line.productName));
        paper->addRow(QStringLiteral("%1 x %2").arg(line.quantity).arg(money(line.unitPrice)), money(line.lineTotal));
        listValue += line.lineTotal;
    }
    paper->addRule();
    // The comparison is in whole cents so float residue adds no row. Lines of 10.00 and 5.00 with
    // a total of 13.50 add "Less sale discount" 1.50.
    if (std::llround(listValue * 100) != std::llround(r.total * 100)) {
        paper->addRow(QStringLiteral("Less sale discount"), money(listValue - r.total));
    }
    paper->addRow(QStringLiteral("Refund total"), money(r.total), true);
    paper->addRow(QStringLiteral("Refunded by"), text(r.paymentMethod));
    paper->addRow(QStringLiteral("Stock"),
                  r.returnedToStock ? QStringLiteral("Returned to stock") : QStringLiteral("Written off"));
    addField(paper);
    bodyLayout()->setAlignment(paper, Qt::AlignHCenter);

    addCloseFooterButton(QStringLiteral("Close"), QStringLiteral("refundReceiptCloseButton"));
    // Without print permission the button is built with no action.
    m_print = new AppButton(QStringLiteral("Print Refund"), canPrint ? AppButton::Action([this] { print(); }) : nullptr,
                            AppButtonVariant::primary, AppButtonSize::md, QStringLiteral("print"));
    m_print->setObjectName(QStringLiteral("printRefundButton"));
    addFooterWidget(m_print);
}

void RefundReceiptView::print() {
    try {
        // The receipt data is copied into the PDF lambda, so the build does not read the view. The
        // file is named after the refund number.
        const RefundReceiptData refund = m_refund;
        PrintService& service = m_printService != nullptr ? *m_printService : PrintService::instance();
        service.printPdf([refund] { return QByteArray::fromStdString(buildRefundReceiptPdf(refund)); },
                         refundReceiptPdfPageFormat(refund), text(refund.refund.refundNumber) + QStringLiteral(".pdf"));
    } catch (const std::exception& error) {
        showErrorSnack(this, error);
    }
}

// ---- Opening them ----

RefundForm* openRefundDrawer(QWidget* context, AppState& state, const std::string& saleId,
                             std::function<void(const RefundReceiptData&)> refunded) {
    // A load error becomes an error toast on context, and no form is built.
    std::optional<SaleRefundState> sale;
    try {
        sale = state.loadSaleRefundState(saleId);
    } catch (const std::exception& error) {
        showErrorSnack(context, error);
        return nullptr;
    }
    // The window is held by a QPointer, so the receipt view opens only if the window still exists
    // when the refund completes. With no context it never opens. AppState is captured by address
    // and must outlive the form.
    const QPointer<QWidget> window(context != nullptr ? context->window() : nullptr);
    AppState* statePointer = &state;
    // The receipt drawer opens first, then the caller's own callback gets the same receipt.
    auto* form = new RefundForm(state, std::move(*sale), [window, statePointer, refunded](const RefundReceiptData& r) {
        if (window) {
            showRefundReceiptDrawer(window, *statePointer, r);
        }
        if (refunded) {
            refunded(r);
        }
    });
    if (showAppDrawer(context, form, drawerWidth) == nullptr) {
        return nullptr;
    }
    return form;
}

RefundReceiptView* showRefundReceiptDrawer(QWidget* context, AppState& state, const RefundReceiptData& refund) {
    // Printing is offered only to users with the posReprintReceipt permission.
    auto* view = new RefundReceiptView(refund, state.hasPermission(AppPermission::posReprintReceipt));
    if (showAppDrawer(context, view, drawerWidth) == nullptr) {
        return nullptr;
    }
    return view;
}

// Loading and showing share one try block, so a failed load gives a toast and nullptr instead of
// an empty receipt.
RefundReceiptView* openRefundReceiptDrawer(QWidget* context, AppState& state, const std::string& refundId) {
    try {
        return showRefundReceiptDrawer(context, state, state.loadRefundReceipt(refundId));
    } catch (const std::exception& error) {
        showErrorSnack(context, error);
        return nullptr;
    }
}

} // namespace tallymed
