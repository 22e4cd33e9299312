#include "ui/pos/sale_lines.h"

#include "app/cart_controller.h"
#include "core/util/money.h"
#include "core/util/text.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/money_text.h"
#include "ui/kit/rounded_panel.h"
#include "ui/kit/theme.h"
#include "ui/pos/clamped_text.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallymed {

namespace {

// Room for "GHS 9999.99" in bold, so totals line up down the cart.
constexpr int totalWidth = 92;

QToolButton* iconButton(const QString& name, const QString& iconName, const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setIcon(materialIcon(iconName, QColor::fromRgba(AppTheme::primary)));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(28, 28);
    button->setCursor(Qt::PointingHandCursor);
    // A tap on a stepper or "Remove" leaves the focus where it was (the search, for the scanner):
    // the row may be rebuilt under the button, and the focus then fell to the lines' scroll area.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QString money(double amount) {
    return QString::fromStdString(formatMoney(amount));
}

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("saleLineSeparator"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(AppTheme::divider));
    line->setPalette(palette);
    return line;
}

} // namespace

// ---- QtyStepper ----

QtyStepper::QtyStepper(CartController& cart, QWidget* parent)
    : QFrame(parent), m_cart(cart), m_decrease(iconButton(QStringLiteral("Decrease"), QStringLiteral("remove"),
                                                          QStringLiteral("decreaseButton"), this)),
      m_quantity(new QLineEdit(this)), m_increase(iconButton(QStringLiteral("Increase"), QStringLiteral("add"),
                                                             QStringLiteral("increaseButton"), this)) {
    setObjectName(QStringLiteral("qtyStepper"));
    setFixedHeight(stepperHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    layout->addWidget(m_decrease);
    m_quantity->setObjectName(QStringLiteral("quantityField"));
    QFont font = AppTheme::font(TextStyle::body);
    font.setWeight(QFont::DemiBold);
    m_quantity->setFont(font);
    m_quantity->setAlignment(Qt::AlignCenter);
    m_quantity->setFixedWidth(52);
    m_quantity->setFrame(false);
    m_quantity->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0; }"));
    m_quantity->setValidator(new QIntValidator(0, 999999, m_quantity));
    m_quantity->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(m_quantity);
    layout->addWidget(m_increase);

    // The stepper reads the line it shows at the moment of the click, so a row that was updated
    // in place acts on its new quantity.
    connect(m_decrease, &QToolButton::clicked, this,
            [this] { m_cart.setQuantity(m_line.productId, m_line.quantity - 1); });
    connect(m_increase, &QToolButton::clicked, this,
            [this] { m_cart.setQuantity(m_line.productId, m_line.quantity + 1); });
    connect(m_quantity, &QLineEdit::editingFinished, this, &QtyStepper::applyTypedQuantity);
}

void QtyStepper::applyTypedQuantity() {
    bool ok = false;
    const std::int64_t typed = m_quantity->text().trimmed().toLongLong(&ok);
    if (!ok || typed < 0) {
        m_quantity->setText(QString::number(m_line.quantity));
        return;
    }
    if (typed == m_line.quantity) {
        return;
    }
    if (typed > m_line.availableQuantity) {
        showAppToast(this,
                     QStringLiteral("Only %1 of %2 in stock.")
                         .arg(m_line.availableQuantity)
                         .arg(QString::fromStdString(m_line.productName)),
                     StatusTone::warning);
    }
    // The cart cuts the quantity to the stock and removes the line at 0; its change redraws this.
    m_cart.setQuantity(m_line.productId, typed);
}

void QtyStepper::setLine(const SaleCartLine& line) {
    m_line = line;
    if (!m_quantity->hasFocus() || m_quantity->text() != QString::number(line.quantity)) {
        m_quantity->setText(QString::number(line.quantity));
    }
    m_quantity->setAccessibleName(QStringLiteral("Quantity %1").arg(line.quantity));
    m_increase->setEnabled(line.quantity < line.availableQuantity);
    m_increase->setToolTip(line.quantity < line.availableQuantity
                               ? QStringLiteral("Increase")
                               : QStringLiteral("All %1 in stock are in the sale").arg(line.availableQuantity));
}

void QtyStepper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedPanel(painter, QRectF(rect()), QColor::fromRgba(AppTheme::surface), QColor::fromRgba(AppTheme::divider),
                      AppTheme::controlRadius);
}

// ---- SaleLineRow ----

SaleLineRow::SaleLineRow(CartController& cart, const SaleCartLine& line, QWidget* parent)
    : QWidget(parent), m_cart(cart), m_name(nullptr), m_detail(new QLabel(this)),
      m_remove(
          iconButton(QStringLiteral("Remove"), QStringLiteral("delete_outline"), QStringLiteral("removeButton"), this)),
      m_stepper(new QtyStepper(cart, this)), m_total(new MoneyText(QString(), true, this)) {
    setObjectName(QStringLiteral("saleLineRow"));
    QFont nameFont = AppTheme::font(TextStyle::body);
    nameFont.setWeight(QFont::DemiBold);
    m_name = new ClampedText(QString(), nameFont, AppTheme::ink, 1, this);
    m_name->setObjectName(QStringLiteral("saleLineNameText"));
    // Look-alikes differ at the end of their names ("... Tablets x10", "... Tablets x28"): cut in
    // the middle, a name keeps both its brand and its pack on the one line it has.
    m_name->setElideMode(Qt::ElideMiddle);
    m_detail->setObjectName(QStringLiteral("saleLineDetailLabel"));
    AppTheme::styleText(m_detail, TextStyle::small, AppTheme::muted);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_total->setObjectName(QStringLiteral("lineTotalText"));
    m_total->setMinimumWidth(totalWidth);

    // One row per line, as high as the stepper: a sale of six or more lines shows whole in the
    // cart at 1280 x 720 beside the total and the pay button. The name is cut on its one line;
    // its tooltip holds the whole of it.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    text->addWidget(m_name);
    text->addWidget(m_detail);
    row->addLayout(text, 1);
    row->addWidget(m_stepper, 0, Qt::AlignVCenter);
    row->addWidget(m_total, 0, Qt::AlignVCenter);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);

    connect(m_remove, &QToolButton::clicked, this, [this] { m_cart.remove(m_line.productId); });
    setLine(line);
}

void SaleLineRow::setLine(const SaleCartLine& line) {
    m_line = line;
    m_name->setText(QString::fromStdString(line.productName));
    m_name->setToolTip(QString::fromStdString(line.productName));
    std::string unit = trim(line.unitOfMeasure);
    if (unit.empty()) {
        unit = "unit";
    }
    m_detail->setText(money(line.unitPrice) + QStringLiteral(" - ") + QString::fromStdString(unit));
    m_stepper->setLine(line);
    m_total->setAmount(static_cast<double>(line.quantity) * line.unitPrice);
    m_remove->setAccessibleDescription(QString::fromStdString(line.productName));
}

// ---- SaleLines ----

SaleLines::SaleLines(CartController& cart, QWidget* parent)
    : QWidget(parent), m_cart(cart), m_rowsLayout(new QVBoxLayout),
      m_empty(new EmptyState(QStringLiteral("shopping_cart"), QStringLiteral("No items yet"),
                             QStringLiteral("Tap a medicine on the left to start the sale. You do not need to do "
                                            "anything else first."),
                             nullptr, true, this)) {
    setObjectName(QStringLiteral("saleLines"));
    m_empty->setObjectName(QStringLiteral("noItemsState"));
    auto* layout = new QVBoxLayout(this);
    // The same side inset as the blocks of the payment panel around it.
    layout->setContentsMargins(20, 4, 20, 4);
    layout->setSpacing(0);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    layout->addLayout(m_rowsLayout);
    layout->addWidget(m_empty);
    connect(&m_cart, &CartController::changed, this, &SaleLines::refresh);
    refresh();
}

std::vector<SaleLineRow*> SaleLines::rows() const {
    return m_rows;
}

void SaleLines::refresh() {
    const std::vector<SaleCartLine>& lines = m_cart.lines();
    // Rows are reused by position: a click on a stepper changes the cart while the stepper's own
    // signal is still being delivered, so a row must never be deleted outright here.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < m_rows.size()) {
            m_rows[i]->setLine(lines[i]);
            continue;
        }
        if (i > 0) {
            QFrame* line = separator(this);
            m_separators.push_back(line);
            m_rowsLayout->addWidget(line);
            line->show();
        }
        auto* row = new SaleLineRow(m_cart, lines[i], this);
        m_rows.push_back(row);
        m_rowsLayout->addWidget(row);
        // A child added to a shown parent would only appear once the event loop runs; the row
        // belongs on screen with the cart change that made it.
        row->show();
    }
    while (m_rows.size() > lines.size()) {
        SaleLineRow* row = m_rows.back();
        m_rows.pop_back();
        row->hide();
        m_rowsLayout->removeWidget(row);
        row->deleteLater();
    }
    // One separator between two rows: the layout reads row, separator, row, ...
    const std::size_t separatorsWanted = m_rows.empty() ? 0 : m_rows.size() - 1;
    while (m_separators.size() > separatorsWanted) {
        QFrame* line = m_separators.back();
        m_separators.pop_back();
        line->hide();
        m_rowsLayout->removeWidget(line);
        line->deleteLater();
    }
    m_empty->setVisible(lines.empty());
}

} // namespace tallymed
