#include "ui/pos/receipt_preview.h"

#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/theme.h"
#include "ui/pos/print_service.h"
#include "ui/pos/receipt_preview_p.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace tallymed {

namespace {

QFont paperFont(int pixelSize, QFont::Weight weight) {
    QFont font = AppTheme::font(TextStyle::mono);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QString money(double amount) {
    return QString::fromStdString(formatMoney(amount));
}

QLabel* centredLine(const QString& text, const QFont& font, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    AppTheme::styleText(label, TextStyle::mono, AppTheme::ink);
    label->setFont(font);
    return label;
}

QString nonEmpty(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value).trimmed() : QString();
}

} // namespace

// ---- clampTextLines and ReceiptRow ----

QStringList clampTextLines(const QString& text, const QFont& font, qreal width, int maxLines) {
    QStringList lines;
    if (text.isEmpty() || maxLines < 1 || width <= 0) {
        return lines;
    }
    struct Span {
        int start;
        int length;
    };
    std::vector<Span> spans;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        spans.push_back({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    const QFontMetricsF metrics(font);
    const auto lineCount = static_cast<int>(spans.size());
    for (int i = 0; i < lineCount && i < maxLines; ++i) {
        if (i == maxLines - 1 && lineCount > maxLines) {
            lines << metrics.elidedText(text.mid(spans[static_cast<std::size_t>(i)].start), Qt::ElideRight, width);
            break;
        }
        const Span span = spans[static_cast<std::size_t>(i)];
        QString part = text.mid(span.start, span.length);
        while (part.endsWith(QLatin1Char(' '))) {
            part.chop(1);
        }
        lines << part;
    }
    return lines;
}

ReceiptRow::ReceiptRow(const QString& label, const QString& value, bool strong, int valueMaxLines, QWidget* parent)
    : QWidget(parent), m_label(label), m_value(value), m_strong(strong), m_valueMaxLines(valueMaxLines) {
    setObjectName(QStringLiteral("receiptRow"));
    setFont(strong ? paperFont(14, QFont::ExtraBold) : paperFont(12, QFont::Medium));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(label + QStringLiteral(": ") + value);
}

int ReceiptRow::lineHeight() const {
    return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()));
}

ReceiptRow::Layout ReceiptRow::layoutFor(int width) const {
    const QFontMetricsF metrics(font());
    // A hair of slack keeps a text measured at exactly its own width on one line.
    const qreal labelNatural = metrics.horizontalAdvance(m_label) + 0.5;
    const qreal valueNatural = metrics.horizontalAdvance(m_value) + 0.5;
    const qreal room = std::max<qreal>(width - gap, 2);
    Layout result;
    if (labelNatural + valueNatural <= room || labelNatural <= room / 2) {
        result.labelWidth = std::min(labelNatural, room);
    } else if (valueNatural <= room / 2) {
        result.labelWidth = room - valueNatural;
    } else {
        result.labelWidth = room / 2;
    }
    const qreal valueWidth = room - result.labelWidth;
    result.label = clampTextLines(m_label, font(), result.labelWidth, 2);
    result.value = clampTextLines(m_value, font(), valueWidth, m_valueMaxLines);
    return result;
}

QStringList ReceiptRow::labelLines() const {
    return layoutFor(width()).label;
}

QStringList ReceiptRow::valueLines() const {
    return layoutFor(width()).value;
}

int ReceiptRow::heightForWidth(int width) const {
    const Layout layout = layoutFor(width);
    const auto lines = std::max<qsizetype>({layout.label.size(), layout.value.size(), 1});
    return static_cast<int>(lines) * lineHeight();
}

QSize ReceiptRow::sizeHint() const {
    const QFontMetricsF metrics(font());
    const int natural = static_cast<int>(std::ceil(metrics.horizontalAdvance(m_label) + gap +
                                                   metrics.horizontalAdvance(m_value))) + 1;
    return {natural, heightForWidth(natural)};
}

QSize ReceiptRow::minimumSizeHint() const {
    return {gap + 40, lineHeight()};
}

void ReceiptRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    const Layout layout = layoutFor(width());
    const int step = lineHeight();
    painter.setPen(QColor::fromRgba(m_strong ? AppTheme::ink : AppTheme::muted));
    for (qsizetype i = 0; i < layout.label.size(); ++i) {
        painter.drawText(QRectF(0, static_cast<qreal>(i * step), layout.labelWidth, step),
                         Qt::AlignLeft | Qt::AlignVCenter, layout.label.at(i));
    }
    painter.setPen(QColor::fromRgba(AppTheme::ink));
    const qreal valueLeft = layout.labelWidth + gap;
    for (qsizetype i = 0; i < layout.value.size(); ++i) {
        painter.drawText(QRectF(valueLeft, static_cast<qreal>(i * step), width() - valueLeft, step),
                         Qt::AlignRight | Qt::AlignVCenter, layout.value.at(i));
    }
}

// ---- PaperScrollArea ----

PaperScrollArea::PaperScrollArea(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
}

QSize PaperScrollArea::sizeHint() const {
    // The whole paper when there is room (QScrollArea's own hint stops at a few hundred pixels).
    if (widget() == nullptr) {
        return QScrollArea::sizeHint();
    }
    const QSize paper = widget()->sizeHint();
    return {paper.width() + verticalScrollBar()->sizeHint().width(), paper.height()};
}

QSize PaperScrollArea::minimumSizeHint() const {
    return {QScrollArea::minimumSizeHint().width(), minimumPaperHeight};
}

// ---- ReceiptPreview ----

const QString ReceiptPreview::ruleText = QString(32, QLatin1Char('-'));

ReceiptPreview::ReceiptPreview(const ReceiptData& receipt, const QString& actionLabel, const QString& actionIcon,
                               std::function<void()> action, bool canPrint, QWidget* parent)
    : QWidget(parent), m_receipt(receipt) {
    setObjectName(QStringLiteral("receiptPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel;
    icon->setPixmap(materialPixmap(QStringLiteral("receipt_long"), 22, QColor::fromRgba(AppTheme::primary),
                                   devicePixelRatioF()));
    icon->setFixedSize(22, 22);
    header->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Receipt Preview"));
    title->setObjectName(QStringLiteral("receiptPreviewTitleLabel"));
    AppTheme::styleText(title, TextStyle::sectionTitle);
    header->addWidget(title);
    header->addStretch(1);
    layout->addLayout(header);

    // The paper scrolls inside the height the preview is given, so its buttons stay in view
    // beside the register's products however long the sale was.
    auto* paperHolder = new QWidget;
    paperHolder->setObjectName(QStringLiteral("receiptPaperHolder"));
    auto* holderRow = new QHBoxLayout(paperHolder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    holderRow->addStretch(1);
    holderRow->addWidget(buildPaper(), 0, Qt::AlignTop);
    holderRow->addStretch(1);
    auto* paperScroll = new PaperScrollArea;
    paperScroll->setObjectName(QStringLiteral("receiptPaperScrollArea"));
    paperScroll->setWidget(paperHolder);
    layout->addWidget(paperScroll);

    m_actionButton = new AppButton(actionLabel, std::move(action), AppButtonVariant::primary, AppButtonSize::md,
                                   actionIcon);
    m_actionButton->setObjectName(QStringLiteral("receiptActionButton"));
    m_printButton = new AppButton(QStringLiteral("Print Receipt"), canPrint ? AppButton::Action([this] { print(); }) : nullptr,
                                  AppButtonVariant::secondary, AppButtonSize::md, QStringLiteral("print"));
    m_printButton->setObjectName(QStringLiteral("printReceiptButton"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    for (AppButton* button : {m_actionButton, m_printButton}) {
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    layout->addLayout(buttons);
    layout->addStretch(1);
}

QWidget* ReceiptPreview::buildPaper() {
    auto* paper = new SurfacePanel(paperPadding);
    paper->setObjectName(QStringLiteral("receiptPaper"));
    paper->setFixedWidth(paperWidth);
    paper->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QVBoxLayout* column = paper->contentLayout();
    column->setSpacing(4);

    const QFont plain = paperFont(12, QFont::Medium);
    const QFont bold = paperFont(12, QFont::Bold);
    const auto addRule = [column, &plain] {
        auto* rule = centredLine(ruleText, plain, QStringLiteral("receiptRule"));
        rule->setWordWrap(false);
        rule->setContentsMargins(0, 10 - column->spacing(), 0, 10 - column->spacing());
        AppTheme::styleText(rule, TextStyle::mono, AppTheme::hint);
        rule->setFont(plain);
        column->addWidget(rule);
    };
    const auto addRow = [column](const QString& label, const QString& value, bool strong = false, int maxLines = 2) {
        column->addWidget(new ReceiptRow(label, value, strong, maxLines));
    };

    const Pharmacy& pharmacy = m_receipt.pharmacy;
    column->addWidget(centredLine(QStringLiteral("TALLYMED"), bold, QStringLiteral("receiptBrandLabel")));
    column->addWidget(centredLine(QString::fromStdString(pharmacy.name), paperFont(14, QFont::Bold),
                                  QStringLiteral("receiptPharmacyLabel")));
    const std::pair<QString, QString> details[] = {
        {QString(), nonEmpty(pharmacy.address)},
        {QString(), nonEmpty(pharmacy.phone)},
        {QStringLiteral("TIN: "), nonEmpty(pharmacy.tin)},
        {QStringLiteral("VAT: "), nonEmpty(pharmacy.vatNumber)},
        {QStringLiteral("LICENSE: "), nonEmpty(pharmacy.licenseNumber)},
    };
    for (const auto& [prefix, value] : details) {
        if (!value.isEmpty()) {
            column->addWidget(centredLine(prefix + value, plain, QStringLiteral("receiptDetailLabel")));
        }
    }
    addRule();

    const ReceiptSale& sale = m_receipt.sale;
    addRow(QStringLiteral("Receipt"), QString::fromStdString(sale.receiptNumber), false, 4);
    addRow(QStringLiteral("Date"), QString::fromStdString(formatShortDateTime(sale.saleDate)));
    addRow(QStringLiteral("Cashier"), QString::fromStdString(m_receipt.cashier.name));
    addRule();

    for (std::size_t i = 0; i < m_receipt.lines.size(); ++i) {
        const ReceiptLine& line = m_receipt.lines[i];
        if (i > 0) {
            column->addSpacing(4);
        }
        auto* name = new QLabel(QString::fromStdString(line.productName));
        name->setObjectName(QStringLiteral("receiptLineNameLabel"));
        name->setWordWrap(true);
        AppTheme::styleText(name, TextStyle::mono, AppTheme::ink);
        name->setFont(plain);
        column->addWidget(name);
        addRow(QStringLiteral("%1 x %2").arg(line.quantity).arg(money(line.unitPrice)), money(line.lineTotal));
    }
    addRule();

    addRow(QStringLiteral("Subtotal"), money(sale.subtotal));
    addRow(QStringLiteral("Discount"), money(sale.discount));
    addRow(QStringLiteral("Tax"), money(sale.tax));
    addRow(QStringLiteral("Total"), money(sale.total), true);
    addRow(QStringLiteral("Payment"), QString::fromStdString(sale.paymentMethod));
    if (sale.paymentReference && !sale.paymentReference->empty()) {
        addRow(QStringLiteral("Reference"), QString::fromStdString(*sale.paymentReference));
    }
    addRow(QStringLiteral("Amount paid"), money(sale.amountPaid));
    addRow(QStringLiteral("Change due"), money(sale.changeDue));
    addRule();

    column->addWidget(centredLine(QStringLiteral("Thank you - please come again"), plain,
                                  QStringLiteral("receiptThanksLabel")));
    column->addWidget(centredLine(QStringLiteral("Powered by Tallymed"), plain, QStringLiteral("receiptFooterLabel")));
    return paper;
}

void ReceiptPreview::print() {
    try {
        printReceipt(m_receipt, m_printService != nullptr ? *m_printService : PrintService::instance());
    } catch (const std::exception& error) {
        showErrorSnack(this, error);
    }
}

} // namespace tallymed
