#include "ui/pos/payment_panel.h"

#include "ui/kit/count_text.h"

#include "app/app_state.h"
#include "app/cart_controller.h"
#include "app/payment_draft.h"
#include "core/auth/permissions.h"
#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/divider.h"
#include "ui/kit/make_label.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/money_text.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/theme.h"
#include "ui/pos/payment_panel_p.h"
#include "ui/pos/sale_lines.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace tallymed {

namespace {

constexpr int blockPadding = 16;
constexpr int tileColumns = 3;
constexpr int tenderWidth = 60;

const QString emptyCartMessage = QStringLiteral("Add at least one item before paying.");

QString money(double amount) {
    return QString::fromStdString(formatMoney(amount));
}

QString twoDecimals(double amount) {
    return QString::number(amount, 'f', 2);
}

// The payment block sits on the window's background colour under a divider line.
class PaymentBlock : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(AppTheme::background));
        painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(AppTheme::divider));
    }
};

// Small heavy capitals such as "TOTAL DUE" and "CASH RECEIVED".
QLabel* makeCapsLabel(const QString& text, const QString& objectName) {
    QLabel* label = makeLabel(text, TextStyle::small, AppTheme::muted, objectName);
    QFont font = label->font();
    font.setWeight(QFont::Black);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    label->setFont(font);
    return label;
}

QLabel* makeErrorLabel(const QString& objectName) {
    QLabel* label = makeLabel(QString(), TextStyle::small, AppTheme::error, objectName);
    label->setWordWrap(true);
    label->hide();
    return label;
}

// Shows `message` under a field in the error colour with the field's red border; an empty message
// clears both.
void setFieldError(QWidget* field, QLabel* errorLabel, const QString& message) {
    errorLabel->setText(message);
    errorLabel->setVisible(!message.isEmpty());
    if (field->property("error").toBool() != !message.isEmpty()) {
        field->setProperty("error", !message.isEmpty());
        // The style sheet reads the property only when the widget is polished again.
        field->style()->unpolish(field);
        field->style()->polish(field);
        field->update();
    }
}

} // namespace

PaymentPanel::PaymentPanel(AppState& state, CartController& cart, FinishSale finishSale, QWidget* parent)
    : QWidget(parent), m_state(state), m_cart(cart), m_finishSale(std::move(finishSale)) {
    setObjectName(QStringLiteral("paymentPanel"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(new Divider);

    // The lines, or with an empty cart the "No items yet" state, follow the cart by themselves.
    // They scroll in the height the payment block leaves them, so a long sale never pushes the
    // total and the pay button out of the window.
    m_saleLines = new SaleLines(cart);
    m_saleLines->setObjectName(QStringLiteral("saleLines"));
    m_linesScroll = new QScrollArea(this);
    m_linesScroll->setObjectName(QStringLiteral("saleLinesScrollArea"));
    m_linesScroll->setWidgetResizable(true);
    m_linesScroll->setFrameShape(QFrame::NoFrame);
    m_linesScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab reaches it; a tap on a stepper inside must leave the focus with the register's search.
    m_linesScroll->setFocusPolicy(Qt::TabFocus);
    m_linesScroll->setWidget(m_saleLines);
    connect(m_linesScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_followEnd) {
            m_linesScroll->verticalScrollBar()->setValue(maximum);
        }
    });
    m_linesScroll->viewport()->setAutoFillBackground(false);
    m_saleLines->setAutoFillBackground(false);
    layout->addWidget(m_linesScroll, 1);

    layout->addWidget(buildPaymentBlock());

    connect(&m_cart, &CartController::changed, this, &PaymentPanel::redraw);
    connect(&m_cart, &CartController::changed, this, &PaymentPanel::followCart);
    connect(&m_state, &AppState::changed, this, &PaymentPanel::redraw);
    m_payShortcut = new QShortcut(QKeySequence(Qt::Key_F10), this);
    m_payShortcut->setContext(Qt::WindowShortcut);
    // Holding F10 down must not queue payments; the busy check covers the rest.
    m_payShortcut->setAutoRepeat(false);
    connect(m_payShortcut, &QShortcut::activated, this, &PaymentPanel::payFromShortcut);

    syncAmount();
    redraw();
}

PaymentPanel::~PaymentPanel() = default;

QWidget* PaymentPanel::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(blockPadding, 6, blockPadding, 6);
    row->setSpacing(10);
    auto* icon = new QLabel;
    icon->setPixmap(materialPixmap(QStringLiteral("shopping_cart"), 22, QColor::fromRgba(AppTheme::primary),
                                   devicePixelRatioF()));
    icon->setFixedSize(22, 22);
    row->addWidget(icon);
    row->addWidget(makeLabel(QStringLiteral("Current sale"), TextStyle::sectionTitle, AppTheme::ink,
                             QStringLiteral("currentSaleTitleLabel")));
    row->addStretch(1);
    m_itemCountPill = new StatusPill(QStringLiteral("0 items"), StatusTone::neutral, QStringLiteral("shopping_cart"));
    m_itemCountPill->setObjectName(QStringLiteral("itemCountPill"));
    row->addWidget(m_itemCountPill);
    return header;
}

QWidget* PaymentPanel::buildPaymentBlock() {
    auto* block = new PaymentBlock;
    block->setObjectName(QStringLiteral("paymentBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(blockPadding, 8, blockPadding, 8);
    column->setSpacing(6);

    // The sums share one row: the total due (its subtotal under the caption) and the discount. The
    // block under the cart must leave room for six lines at 1280 x 720; with a row each for the
    // subtotal and the total, and a caption over the tiles, it left room for one.
    auto* sumsRow = new QHBoxLayout;
    sumsRow->setSpacing(12);
    auto* caption = new QVBoxLayout;
    caption->setSpacing(0);
    caption->addWidget(makeCapsLabel(QStringLiteral("TOTAL DUE"), QStringLiteral("totalDueLabel")));
    auto* subtotalLine = new QHBoxLayout;
    subtotalLine->setSpacing(4);
    subtotalLine->addWidget(
        makeLabel(QStringLiteral("Subtotal"), TextStyle::small, AppTheme::muted, QStringLiteral("subtotalLabel")));
    m_subtotalText = new MoneyText(0.0, true);
    m_subtotalText->setObjectName(QStringLiteral("subtotalText"));
    subtotalLine->addWidget(m_subtotalText);
    subtotalLine->addStretch(1);
    caption->addLayout(subtotalLine);
    sumsRow->addLayout(caption);
    m_totalDueText = new FittedMoneyText;
    m_totalDueText->setObjectName(QStringLiteral("totalDueText"));
    sumsRow->addWidget(m_totalDueText, 1);
    sumsRow->addWidget(
        makeLabel(QStringLiteral("Discount"), TextStyle::body, AppTheme::muted, QStringLiteral("discountLabel")));
    m_discountField = new PrefixedLineEdit(QStringLiteral("GHS "));
    m_discountField->setObjectName(QStringLiteral("discountField"));
    m_discountField->setAccessibleName(QStringLiteral("Discount"));
    m_discountField->setFixedWidth(120);
    m_discountField->setAlignment(Qt::AlignRight);
    m_discountField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_discountField->setText(QStringLiteral("0"));
    sumsRow->addWidget(m_discountField);
    column->addLayout(sumsRow);
    m_discountError = makeErrorLabel(QStringLiteral("discountErrorLabel"));
    m_discountError->setAlignment(Qt::AlignRight);
    column->addWidget(m_discountError);
    connect(m_discountField, &QLineEdit::textChanged, this, [this] {
        syncNonCashAmount();
        redraw();
    });
    // A message from the last pay attempt goes once the cashier corrects the field.
    connect(m_discountField, &QLineEdit::textEdited, this,
            [this] { setFieldError(m_discountField, m_discountError, QString()); });

    // The tiles name themselves; the group carries the "Payment method" caption for screen readers.
    m_tilesBox = new QWidget;
    m_tilesBox->setObjectName(QStringLiteral("paymentMethodTiles"));
    m_tilesBox->setAccessibleName(QStringLiteral("Payment method"));
    m_tilesLayout = new QGridLayout(m_tilesBox);
    m_tilesLayout->setContentsMargins(0, 0, 0, 0);
    m_tilesLayout->setSpacing(6);
    for (int c = 0; c < tileColumns; ++c) {
        m_tilesLayout->setColumnStretch(c, 1);
        // An empty place (a method switched off) keeps its width like the others.
        m_tilesLayout->setColumnMinimumWidth(c, PaymentMethodTile::tileMinWidth);
    }
    column->addWidget(m_tilesBox);
    auto* notice =
        new NoticeBox(QStringLiteral("info"), QStringLiteral("No payment methods are enabled for your account."));
    notice->label()->setObjectName(QStringLiteral("noticeLabel"));
    m_noMethodsNotice = notice;
    m_noMethodsNotice->setObjectName(QStringLiteral("noPaymentMethodsNotice"));
    column->addWidget(m_noMethodsNotice);

    // The cash block and the reference block share one place of one height (the taller one's),
    // so switching between cash and another method moves nothing on the panel: the block under
    // the cart used to change height by the difference, and the tiles jumped 18 px each time.
    auto* methodArea = new QWidget;
    methodArea->setObjectName(QStringLiteral("methodDetailsArea"));
    auto* methodCell = new QGridLayout(methodArea);
    methodCell->setContentsMargins(0, 0, 0, 0);
    methodCell->addWidget(buildCashSection(), 0, 0, Qt::AlignTop);
    methodCell->addWidget(buildReferenceSection(), 0, 0, Qt::AlignTop);
    for (QWidget* section : {m_cashSection, m_referenceSection}) {
        QSizePolicy policy = section->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        section->setSizePolicy(policy);
    }
    column->addWidget(methodArea);

    m_errorPill = new StatusPill(QString(), StatusTone::danger, QStringLiteral("error"));
    m_errorPill->setObjectName(QStringLiteral("paymentErrorPill"));
    column->addWidget(m_errorPill, 0, Qt::AlignLeft);

    m_payButton = new AppButton(QStringLiteral("Add an item to start"), nullptr, AppButtonVariant::primary,
                                AppButtonSize::lg, QStringLiteral("check"));
    m_payButton->setObjectName(QStringLiteral("payButton"));
    m_payButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A refused pay (cash short, reference missing) must not leave the scanner's digits on the button.
    m_payButton->setFocusPolicy(Qt::TabFocus);
    auto* payColumn = new QVBoxLayout;
    payColumn->setSpacing(2);
    payColumn->addWidget(m_payButton);
    m_payHint = makeLabel(QStringLiteral("Press F10 to pay"), TextStyle::small, AppTheme::muted,
                          QStringLiteral("payHintLabel"));
    m_payHint->setAlignment(Qt::AlignHCenter);
    payColumn->addWidget(m_payHint);
    column->addLayout(payColumn);
    return block;
}

QWidget* PaymentPanel::buildCashSection() {
    m_cashSection = new QWidget;
    m_cashSection->setObjectName(QStringLiteral("cashSection"));
    auto* column = new QVBoxLayout(m_cashSection);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->addWidget(makeCapsLabel(QStringLiteral("CASH RECEIVED"), QStringLiteral("cashReceivedLabel")));
    top->addStretch(1);
    m_changeLabel = makeLabel(QString(), TextStyle::body, AppTheme::muted, QStringLiteral("changeLabel"));
    QFont changeFont = m_changeLabel->font();
    changeFont.setWeight(QFont::Bold);
    m_changeLabel->setFont(changeFont);
    top->addWidget(m_changeLabel);
    column->addLayout(top);

    m_cashField = new QLineEdit;
    m_cashField->setObjectName(QStringLiteral("cashField"));
    m_cashField->setAccessibleName(QStringLiteral("Cash received"));
    m_cashField->setPlaceholderText(QStringLiteral("0.00"));
    m_cashField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The field and the tender buttons share a row, the buttons just wide enough for their labels.
    auto* tenders = new QHBoxLayout;
    tenders->setSpacing(6);
    tenders->addWidget(m_cashField, 1);
    m_cashError = makeErrorLabel(QStringLiteral("cashErrorLabel"));
    // Text put back by the register's scan routing (a code typed into this field by the scanner)
    // is no edit of the cashier's: the amount follows the total again when it still shows it.
    connect(m_cashField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_writingCash) {
            m_cashEdited = text.trimmed() != twoDecimals(totalDue());
        }
    });
    connect(m_cashField, &QLineEdit::textEdited, this, [this] {
        m_cashEdited = true;
        setFieldError(m_cashField, m_cashError, QString());
        redraw();
    });

    const auto fitTender = [](AppButton* button) {
        // Keyboard-reachable, but a tap keeps the focus in the search for the next scan.
        button->setFocusPolicy(Qt::TabFocus);
        button->setFixedWidth(tenderWidth);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 0 6px; }"));
    };
    auto* exact = new AppButton(QStringLiteral("Exact"), [this] { setTender(std::nullopt); },
                                AppButtonVariant::secondary, AppButtonSize::md);
    exact->setObjectName(QStringLiteral("exactTenderButton"));
    fitTender(exact);
    tenders->addWidget(exact);
    for (const double amount : tenderAmounts) {
        const QString label = QString::number(amount, 'f', 0);
        auto* button = new AppButton(label, [this, amount] { setTender(amount); }, AppButtonVariant::secondary,
                                     AppButtonSize::md);
        button->setObjectName(QStringLiteral("tender%1Button").arg(label));
        fitTender(button);
        tenders->addWidget(button);
    }
    column->addLayout(tenders);
    column->addWidget(m_cashError);
    return m_cashSection;
}

QWidget* PaymentPanel::buildReferenceSection() {
    m_referenceSection = new QWidget;
    m_referenceSection->setObjectName(QStringLiteral("referenceSection"));
    auto* column = new QVBoxLayout(m_referenceSection);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_referenceField = new QLineEdit;
    m_referenceField->setObjectName(QStringLiteral("referenceField"));
    m_referenceBox = new AppLabeledField(QStringLiteral("Reference"), m_referenceField,
                                         QStringLiteral("Record the wallet, card, transfer, or terminal reference "
                                                        "if available."));
    m_referenceBox->setObjectName(QStringLiteral("referenceBox"));
    // The helper line goes to the field's tooltip: kept under the field, it made the reference block
    // taller than the cash block it takes turns with, and the panel room for fewer sale lines.
    m_referenceBox->helperLabel()->hide();
    m_referenceField->setToolTip(
        QStringLiteral("Record the wallet, card, transfer, or terminal reference if available."));
    m_referenceError = makeErrorLabel(QStringLiteral("referenceErrorLabel"));
    // The message goes straight under the field, above the helper line.
    if (auto* boxLayout = qobject_cast<QVBoxLayout*>(m_referenceBox->layout())) {
        boxLayout->insertWidget(boxLayout->indexOf(m_referenceField) + 1, m_referenceError);
    }
    column->addWidget(m_referenceBox);
    connect(m_referenceField, &QLineEdit::textEdited, this,
            [this] { setFieldError(m_referenceField, m_referenceError, QString()); });
    return m_referenceSection;
}

// ---- Derived values ----

std::vector<QWidget*> PaymentPanel::tabChain() const {
    std::vector<QWidget*> chain;
    for (SaleLineRow* row : m_saleLines->rows()) {
        QtyStepper* stepper = row->stepper();
        chain.insert(chain.end(), {stepper->decreaseButton(), stepper->quantityField(), stepper->increaseButton(),
                                   row->removeButton()});
    }
    chain.push_back(m_discountField);
    chain.insert(chain.end(), m_tiles.begin(), m_tiles.end());
    chain.push_back(m_cashField);
    // The tender buttons, in the order they were made: "Exact", then the amounts.
    for (AppButton* tender : m_cashSection->findChildren<AppButton*>()) {
        chain.push_back(tender);
    }
    chain.push_back(m_referenceField);
    chain.push_back(m_payButton);
    return chain;
}

PaymentDraft PaymentPanel::draft() const {
    PaymentDraft draft;
    draft.setSubtotal(m_cart.total());
    draft.setDiscountText(m_discountField->text());
    draft.setCashText(m_cashField->text());
    draft.setReferenceText(m_referenceField->text());
    draft.setMethod(selectedMethod());
    return draft;
}

double PaymentPanel::subtotal() const {
    return m_cart.total();
}

double PaymentPanel::discount() const {
    return draft().discount();
}

double PaymentPanel::totalDue() const {
    return draft().totalDue();
}

double PaymentPanel::cashReceived() const {
    return draft().cashReceived();
}

std::optional<PaymentMethodOption> PaymentPanel::selectedMethod() const {
    for (const PaymentMethodOption& method : m_state.availablePaymentMethods()) {
        if (method.code == m_selectedMethodCode) {
            return method;
        }
    }
    return std::nullopt;
}

// ---- Actions ----

void PaymentPanel::selectMethod(const std::string& code) {
    const auto methods = m_state.availablePaymentMethods();
    if (std::none_of(methods.begin(), methods.end(), [&](const auto& m) { return m.code == code; })) {
        return;
    }
    m_selectedMethodCode = code;
    syncAmount();
    redraw();
}

void PaymentPanel::setTender(std::optional<double> amount) {
    // "Exact" means the total due, whatever it becomes: items added afterwards keep the cash
    // following it. An amount handed over stays as pressed.
    m_cashEdited = amount.has_value();
    writeCash(amount ? *amount : totalDue());
    setFieldError(m_cashField, m_cashError, QString());
    redraw();
}

void PaymentPanel::writeCash(double amount) {
    const QString text = twoDecimals(amount);
    if (m_cashField->text() != text) {
        m_writingCash = true;
        m_cashField->setText(text);
        m_writingCash = false;
    }
}

void PaymentPanel::syncAmount() {
    m_lastSyncedTotal = subtotal();
    if (m_selectedMethodCode == "cash" && !m_cashField->text().trimmed().isEmpty() && m_cashEdited) {
        return;
    }
    writeCash(totalDue());
}

void PaymentPanel::syncNonCashAmount() {
    if (m_selectedMethodCode != "cash") {
        writeCash(totalDue());
    }
}

bool PaymentPanel::validate() {
    const PaymentDraft::FieldErrors errors = draft().validate();
    setFieldError(m_discountField, m_discountError, errors.discount);
    setFieldError(m_cashField, m_cashError, errors.cash);
    setFieldError(m_referenceField, m_referenceError, errors.reference);
    return !errors.any();
}

void PaymentPanel::payFromShortcut() {
    if (m_cart.isEmpty()) {
        showErrorSnack(this, emptyCartMessage);
        return;
    }
    if (!m_state.busy()) {
        pay();
    }
}

void PaymentPanel::pay() {
    if (m_cart.isEmpty()) {
        showErrorSnack(this, emptyCartMessage);
        return;
    }
    if (!validate()) {
        return;
    }
    const PaymentDraft current = draft();
    if (!current.method()) {
        showErrorSnack(this, QStringLiteral("Choose a payment method."));
        return;
    }
    const PaymentInput payment = current.payment();

    // The controller notifies while it works, and `finishSale` may release this panel: keep what
    // is needed afterwards outside it.
    const QPointer<PaymentPanel> self(this);
    const QPointer<QWidget> host(window());
    ReceiptData receipt;
    try {
        receipt = m_state.completeSale(m_cart.items(), payment);
    } catch (const std::exception& error) {
        if (self) {
            showErrorSnack(this, error);
        }
        return;
    }
    if (!self) {
        return;
    }
    const FinishSale finish = m_finishSale;
    if (finish) {
        finish(receipt);
    }
    if (host) {
        showSuccessSnack(host, QStringLiteral("Sale completed."));
    }
}

// ---- Drawing ----

void PaymentPanel::followCart() {
    // A scanned or tapped item shows in the list: a new line is the last one, so the list keeps to
    // its end until the new row has its place (the range grows once the row is laid out).
    const std::size_t lines = m_cart.lines().size();
    m_followEnd = lines > m_shownLineCount;
    m_shownLineCount = lines;
    if (m_followEnd) {
        m_linesScroll->verticalScrollBar()->setValue(m_linesScroll->verticalScrollBar()->maximum());
    }
}

void PaymentPanel::rebuildTiles(const std::vector<PaymentMethodOption>& methods) {
    for (PaymentMethodTile* tile : m_tiles) {
        m_tilesLayout->removeWidget(tile);
        tile->deleteLater();
    }
    m_tiles.clear();
    // Each method keeps its own place among all of the pharmacy's methods, whether or not it can
    // be taken now: switching one off leaves its place empty instead of moving every tile after
    // it (and the cashier's hand) somewhere else.
    const std::vector<PaymentMethodOption>& all = m_state.paymentMethods();
    const auto slotOf = [&all](const std::string& code) {
        const auto it = std::find_if(all.begin(), all.end(), [&code](const auto& m) { return m.code == code; });
        return it == all.end() ? -1 : static_cast<int>(it - all.begin());
    };
    int nextFree = static_cast<int>(all.size());
    for (const PaymentMethodOption& method : methods) {
        auto* tile = new PaymentMethodTile(method, m_tilesBox);
        const std::string code = method.code;
        connect(tile, &QAbstractButton::clicked, this, [this, code] { selectMethod(code); });
        int slot = slotOf(code);
        if (slot < 0) {
            slot = nextFree++;
        }
        m_tilesLayout->addWidget(tile, slot / tileColumns, slot % tileColumns);
        m_tiles.push_back(tile);
    }
    // Empty places keep their height too, so the rows stay as they were.
    const int rows = (std::max(nextFree, 1) + tileColumns - 1) / tileColumns;
    for (int row = 0; row < m_tilesLayout->rowCount(); ++row) {
        m_tilesLayout->setRowMinimumHeight(row, row < rows ? PaymentMethodTile::tileHeight : 0);
    }
    for (int row = m_tilesLayout->rowCount(); row < rows; ++row) {
        m_tilesLayout->setRowMinimumHeight(row, PaymentMethodTile::tileHeight);
    }
    m_tileMethods = methods;
    m_tileSlotMethods = all;
}

void PaymentPanel::redraw() {
    // Writing the cash or discount field below re-enters through their change signals.
    if (m_redrawing) {
        return;
    }
    m_redrawing = true;

    const std::vector<PaymentMethodOption> methods = m_state.availablePaymentMethods();
    const bool hasLines = !m_cart.isEmpty();
    const bool selectionValid = std::any_of(methods.begin(), methods.end(),
                                            [this](const auto& m) { return m.code == m_selectedMethodCode; });
    if (!methods.empty() && !selectionValid) {
        m_selectedMethodCode = methods.front().code;
        syncAmount();
    } else if (subtotal() != m_lastSyncedTotal) {
        syncAmount();
    }

    if (methods != m_tileMethods || m_state.paymentMethods() != m_tileSlotMethods) {
        rebuildTiles(methods);
    }
    for (PaymentMethodTile* tile : m_tiles) {
        tile->setSelected(tile->method().code == m_selectedMethodCode);
        tile->setEnabled(hasLines);
    }
    m_tilesBox->setVisible(!methods.empty());
    m_noMethodsNotice->setVisible(methods.empty());

    std::int64_t itemCount = 0;
    for (const SaleCartLine& line : m_cart.lines()) {
        itemCount += line.quantity;
    }
    m_itemCountPill->setText(itemCountText(itemCount));

    m_subtotalText->setAmount(subtotal());
    m_discountField->setEnabled(m_state.hasPermission(AppPermission::posDiscount));
    const PaymentDraft current = draft();
    const double due = current.totalDue();
    m_totalDueText->setText(money(due));

    const std::optional<PaymentMethodOption>& method = current.method();
    const bool isCash = current.isCash();
    m_cashSection->setVisible(isCash);
    m_referenceSection->setVisible(!isCash);

    // Cash short of the total says by how much: the pay button is greyed out for that reason. A sum
    // of prices lies a hair above the amount it shows, and the cash that matches the shown amount
    // covers it, as it does when paying.
    const bool covered = current.changeCovered();
    const double shortBy = due - current.cashReceived();
    const bool cashShort = isCash && hasLines && !coversAmount(current.cashReceived(), due);
    m_changeLabel->setText(cashShort ? QStringLiteral("Short ") + money(shortBy)
                                     : QStringLiteral("Change ") + money(current.change()));
    AppTheme::styleText(m_changeLabel, TextStyle::body,
                        cashShort ? AppTheme::error : (covered ? AppTheme::changeCovered : AppTheme::muted));
    QFont changeFont = m_changeLabel->font();
    changeFont.setWeight(QFont::Bold);
    m_changeLabel->setFont(changeFont);

    m_referenceBox->label()->setText(method && method->requiresReference ? QStringLiteral("Reference *")
                                                                         : QStringLiteral("Reference"));
    m_referenceField->setPlaceholderText(
        (method ? QString::fromStdString(method->displayName) : QStringLiteral("Payment")) + QStringLiteral(" ref"));

    const std::optional<std::string>& error = m_state.errorMessage();
    m_errorPill->setText(error ? QString::fromStdString(*error) : QString());
    m_errorPill->setVisible(error.has_value());

    const bool busy = m_state.busy();
    if (busy) {
        m_payButton->setText(QStringLiteral("Processing..."));
    } else if (hasLines) {
        m_payButton->setText(QStringLiteral("Take payment - ") + money(due));
    } else {
        m_payButton->setText(QStringLiteral("Add an item to start"));
    }
    const bool canPay = hasLines && !busy && current.canPay();
    m_payButton->setAction(canPay ? AppButton::Action([this] { pay(); }) : AppButton::Action());
    // A greyed-out pay button says why under it.
    QString reason;
    if (hasLines && !busy && !canPay) {
        reason = !method ? QStringLiteral("Choose a payment method.") : QStringLiteral("Cash amount must cover total");
    }
    m_payHint->setText(reason.isEmpty() ? QStringLiteral("Press F10 to pay") : reason);
    AppTheme::styleText(m_payHint, TextStyle::small, reason.isEmpty() ? AppTheme::muted : AppTheme::error);

    m_redrawing = false;
    emit redrawn();
}

} // namespace tallymed
