/*
 * Builds the on-screen receipt: the constructor lays out a header, a scroll area holding the paper
 * and two equally wide buttons, and buildPaper fills the paper's column from the stored
 * ReceiptData with centred PaperLabels, two-column ReceiptRows and dashed rules. PaperLabel and
 * ReceiptRow keep their text measurements in mutable members and drop them on a font change, so
 * the repeated layout passes and the paint reuse one measure. ReceiptRow splits its width between
 * label and value and calls clampTextLines to wrap and cut either side. print sends the same
 * ReceiptData to the chosen print service and turns any std::exception into an error message.
 */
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

#include <QEvent>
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

// Every piece of paper text starts from the theme's mono style; only pixel size and weight are
// overridden here.
QFont paperFont(int pixelSize, QFont::Weight weight) {
    QFont font = AppTheme::font(TextStyle::mono);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QString money(double amount) {
    return QString::fromStdString(formatMoney(amount));
}

// Being a PaperLabel, the centred line measures its text once instead of letting QLabel try
// several widths.
QLabel* centredLine(const QString& text, const QFont& font, const QString& objectName, QWidget* parent) {
    auto* label = new PaperLabel(text, parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignHCenter);
    AppTheme::styleText(label, TextStyle::mono, AppTheme::ink);
    label->setFont(font);
    return label;
}

// An absent value and one of only whitespace both come back empty, which buildPaper takes as
// "leave this detail line out".
QString nonEmpty(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value).trimmed() : QString();
}

} // namespace

// ---- PaperLabel ----

PaperLabel::PaperLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal PaperLabel::naturalWidth() const {
    // -1 means not measured yet; changeEvent sets it back to -1 when the font changes, so the next
    // call measures again.
    if (m_naturalWidth < 0) {
        m_naturalWidth = QFontMetricsF(font()).horizontalAdvance(text());
    }
    return m_naturalWidth;
}

int PaperLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // Fast path: if the whole text plus one pixel of slack fits the content width, the height is
    // one font line plus the vertical margins. Empty text, or text that must wrap, falls back to
    // QLabel's own height-for-width computation.
    if (!text().isEmpty() && naturalWidth() + 1 <= width - margins.left() - margins.right()) {
        return fontMetrics().height() + margins.top() + margins.bottom();
    }
    return QLabel::heightForWidth(width);
}

QSize PaperLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // The width is the rounded-up natural width plus the same one pixel heightForWidth tests, so
    // at its own hint the label always takes the one-line branch.
    const int width = static_cast<int>(std::ceil(naturalWidth())) + 1 + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

void PaperLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        m_naturalWidth = -1;
    }
    QLabel::changeEvent(event);
}

// Only 40 pixels of text and one line tall, so a layout may narrow the label and let
// heightForWidth make it taller.
QSize PaperLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right() + 40, margins.top() + margins.bottom() + fontMetrics().height()};
}

// ---- clampTextLines and ReceiptRow ----

QStringList clampTextLines(const QString& text, const QFont& font, qreal width, int maxLines) {
    QStringList lines;
    // Empty text, no allowed lines or a width of zero or less give an empty list, and ReceiptRow
    // then draws nothing on that side.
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
    // Breaks at word boundaries, and inside a word only when the word alone is wider than a line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Every line is laid out, even past maxLines, so the loop below can tell whether text is left
    // over; each span keeps the line's start and length in characters.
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
        // A wrapped line can keep the space it broke at; trimming it keeps right-aligned values
        // flush with the edge.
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

const ReceiptRow::Layout& ReceiptRow::layoutFor(int width) const {
    // Only an identical width reuses the cached layout; changeEvent sets m_layoutWidth to -1 on a
    // font change, so the next call builds it again.
    if (width == m_layoutWidth) {
        return m_layout;
    }
    // Both advances are measured together once per font and are reused for every width asked for
    // afterwards.
    if (m_labelAdvance < 0) {
        const QFontMetricsF metrics(font());
        m_labelAdvance = metrics.horizontalAdvance(m_label);
        m_valueAdvance = metrics.horizontalAdvance(m_value);
    }
    // A hair of slack keeps a text measured at exactly its own width on one line.
    const qreal labelNatural = m_labelAdvance + 0.5;
    const qreal valueNatural = m_valueAdvance + 0.5;
    // The gap is taken off first; the floor of 2 keeps room and room / 2 positive on a very narrow
    // row.
    const qreal room = std::max<qreal>(width - gap, 2);
    Layout result;
    // With width 268, room is 260. A 60.5 label and a 100.5 value sum to 161, so the label keeps
    // 60.5. A 200.5 label and a 120.5 value overflow and the label is over 130, but the value fits
    // half, so the label gets 139.5 and wraps. If neither side fits in half, each gets 130.
    if (labelNatural + valueNatural <= room || labelNatural <= room / 2) {
        result.labelWidth = std::min(labelNatural, room);
    } else if (valueNatural <= room / 2) {
        result.labelWidth = room - valueNatural;
    } else {
        result.labelWidth = room / 2;
    }
    const qreal valueWidth = room - result.labelWidth;
    // Nearly every row fits on one line; laying the text out again would only say so.
    const auto lines = [this](const QString& text, qreal natural, qreal available, int maxLines) {
        // Shortcut for one-line text. Empty text and text ending in a space still go through
        // clampTextLines, which returns nothing for empty text and trims the trailing spaces.
        if (!text.isEmpty() && natural <= available && !text.endsWith(QLatin1Char(' '))) {
            return QStringList{text};
        }
        return clampTextLines(text, font(), available, maxLines);
    };
    // The label is capped at two lines; the value uses the row's own limit.
    result.label = lines(m_label, labelNatural, result.labelWidth, 2);
    result.value = lines(m_value, valueNatural, valueWidth, m_valueMaxLines);
    m_layout = std::move(result);
    m_layoutWidth = width;
    return m_layout;
}

QStringList ReceiptRow::labelLines() const {
    return layoutFor(width()).label;
}

QStringList ReceiptRow::valueLines() const {
    return layoutFor(width()).value;
}

int ReceiptRow::heightForWidth(int width) const {
    const Layout& layout = layoutFor(width);
    // The taller side sets the height, and at least one line is kept so a row with empty text
    // still takes a line. Each line is the font's line spacing rounded up.
    const auto lines = std::max<qsizetype>({layout.label.size(), layout.value.size(), 1});
    return static_cast<int>(lines) * lineHeight();
}

QSize ReceiptRow::sizeHint() const {
    (void)layoutFor(std::max(width(), 1));
    const int natural = static_cast<int>(std::ceil(m_labelAdvance + gap + m_valueAdvance)) + 1;
    return {natural, heightForWidth(natural)};
}

QSize ReceiptRow::minimumSizeHint() const {
    return {gap + 40, lineHeight()};
}

void ReceiptRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    const Layout& layout = layoutFor(width());
    const int step = lineHeight();
    painter.setPen(QColor::fromRgba(m_strong ? AppTheme::ink : AppTheme::muted));
    // Label lines are drawn left-aligned inside labelWidth, one lineHeight apart: in ink on strong
    // rows, muted on plain ones.
    for (qsizetype i = 0; i < layout.label.size(); ++i) {
        painter.drawText(QRectF(0, static_cast<qreal>(i * step), layout.labelWidth, step),
                         Qt::AlignLeft | Qt::AlignVCenter, layout.label.at(i));
    }
    painter.setPen(QColor::fromRgba(AppTheme::ink));
    // Value lines are right-aligned in everything to the right of the label and the gap, so they
    // end at the row's right edge.
    const qreal valueLeft = layout.labelWidth + gap;
    for (qsizetype i = 0; i < layout.value.size(); ++i) {
        painter.drawText(QRectF(valueLeft, static_cast<qreal>(i * step), width() - valueLeft, step),
                         Qt::AlignRight | Qt::AlignVCenter, layout.value.at(i));
    }
}

void ReceiptRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Both caches depend on the font, so both are dropped before the base class handles the
        // event.
        m_layoutWidth = -1;
        m_labelAdvance = -1;
    }
    QWidget::changeEvent(event);
}

// ---- PaperScrollArea ----

PaperScrollArea::PaperScrollArea(QWidget* parent) : QScrollArea(parent) {
    // A resizable widget is stretched to the viewport's width, which lets the holder's stretches
    // centre the fixed-width paper; horizontal scrolling is never needed.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab reaches the paper for the arrow keys; a tap on it leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
}

QSize PaperScrollArea::sizeHint() const {
    // The whole paper when there is room (QScrollArea's own hint stops at a few hundred pixels).
    if (widget() == nullptr) {
        return QScrollArea::sizeHint();
    }
    const QSize paper = widget()->sizeHint();
    // The vertical scroll bar's width is added so the paper still has its full width when the bar
    // appears.
    return {paper.width() + verticalScrollBar()->sizeHint().width(), paper.height()};
}

QSize PaperScrollArea::minimumSizeHint() const {
    // Any width, but never less than minimumPaperHeight (160) tall, below which the paper scrolls.
    return {QScrollArea::minimumSizeHint().width(), minimumPaperHeight};
}

// ---- ReceiptPreview ----

const QString ReceiptPreview::ruleText = QString(32, QLatin1Char('-'));

ReceiptPreview::ReceiptPreview(const ReceiptData& receipt, const QString& actionLabel, const QString& actionIcon,
                               std::function<void()> action, bool canPrint, QWidget* parent)
    : QWidget(parent), m_receipt(receipt) {
    setObjectName(QStringLiteral("receiptPreview"));
    // The top-down order is header, paper scroll area, buttons, then a stretch.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    // Every widget is born under its final parent: with the application's style sheet, moving a
    // finished subtree into another parent polishes all of it again, which was most of the time
    // between the pay key and the drawn receipt.
    auto* icon = new QLabel(this);
    icon->setPixmap(materialPixmap(QStringLiteral("receipt_long"), 22, QColor::fromRgba(AppTheme::primary),
                                   devicePixelRatioF()));
    icon->setFixedSize(22, 22);
    header->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Receipt Preview"), this);
    title->setObjectName(QStringLiteral("receiptPreviewTitleLabel"));
    AppTheme::styleText(title, TextStyle::sectionTitle);
    header->addWidget(title);
    header->addStretch(1);
    // Handing back the change is the next thing at the counter; on the register the amount stands
    // in the header, in view however long the receipt below it is.
    m_changeDue =
        new QLabel(QStringLiteral("Change due ") + QString::fromStdString(formatMoney(receipt.sale.changeDue)), this);
    m_changeDue->setObjectName(QStringLiteral("changeDueBannerLabel"));
    AppTheme::styleText(m_changeDue, TextStyle::sectionTitle, AppTheme::ink);
    // The change banner stays hidden until setChangeDueShown(true) is called.
    m_changeDue->hide();
    header->addWidget(m_changeDue);
    layout->addLayout(header);

    // The paper scrolls inside the height the preview is given, so its buttons stay in view
    // beside the register's products however long the sale was.
    auto* paperScroll = new PaperScrollArea(this);
    paperScroll->setObjectName(QStringLiteral("receiptPaperScrollArea"));
    // The holder is created under the viewport directly, so setWidget does not reparent a finished
    // subtree.
    auto* paperHolder = new QWidget(paperScroll->viewport());
    paperHolder->setObjectName(QStringLiteral("receiptPaperHolder"));
    auto* holderRow = new QHBoxLayout(paperHolder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    // The stretches on both sides centre the paper, and AlignTop keeps it at the top when the
    // holder is taller than the paper.
    holderRow->addStretch(1);
    holderRow->addWidget(buildPaper(paperHolder), 0, Qt::AlignTop);
    holderRow->addStretch(1);
    paperScroll->setWidget(paperHolder);
    layout->addWidget(paperScroll);

    m_actionButton = new AppButton(actionLabel, std::move(action), AppButtonVariant::primary, AppButtonSize::md,
                                   actionIcon, this);
    m_actionButton->setObjectName(QStringLiteral("receiptActionButton"));
    m_printButton = new AppButton(QStringLiteral("Print Receipt"), canPrint ? AppButton::Action([this] { print(); }) : nullptr,
                                  AppButtonVariant::secondary, AppButtonSize::md, QStringLiteral("print"), this);
    m_printButton->setObjectName(QStringLiteral("printReceiptButton"));
    // After printing, the next customer's first scan must still reach the register's search.
    m_printButton->setFocusPolicy(Qt::TabFocus);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    for (AppButton* button : {m_actionButton, m_printButton}) {
        // With the Ignored horizontal policy and stretch 1 each, both buttons get equal widths
        // whatever their labels.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    layout->addLayout(buttons);
    // The stretch takes leftover height so header, paper and buttons stay packed at the top.
    layout->addStretch(1);
}

void ReceiptPreview::setChangeDueShown(bool shown) {
    m_changeDue->setVisible(shown);
}

QWidget* ReceiptPreview::buildPaper(QWidget* parent) {
    auto* paper = new SurfacePanel(paperPadding, parent);
    paper->setObjectName(QStringLiteral("receiptPaper"));
    paper->setFixedWidth(paperWidth);
    paper->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QVBoxLayout* column = paper->contentLayout();
    column->setSpacing(4);

    const QFont plain = paperFont(12, QFont::Medium);
    const QFont bold = paperFont(12, QFont::Bold);
    // The rule's top and bottom margins are 10 minus the column spacing: with spacing 4 that is 6
    // + 4, so each side of a rule has 10 pixels.
    const auto addRule = [column, paper, &plain] {
        auto* rule = new QLabel(ruleText, paper);
        rule->setObjectName(QStringLiteral("receiptRule"));
        rule->setAlignment(Qt::AlignHCenter);
        rule->setContentsMargins(0, 10 - column->spacing(), 0, 10 - column->spacing());
        AppTheme::styleText(rule, TextStyle::mono, AppTheme::hint);
        rule->setFont(plain);
        column->addWidget(rule);
    };
    const auto addRow = [column, paper](const QString& label, const QString& value, bool strong = false,
                                        int maxLines = 2) {
        column->addWidget(new ReceiptRow(label, value, strong, maxLines, paper));
    };

    const Pharmacy& pharmacy = m_receipt.pharmacy;
    column->addWidget(centredLine(QStringLiteral("TALLYMED"), bold, QStringLiteral("receiptBrandLabel"), paper));
    column->addWidget(centredLine(QString::fromStdString(pharmacy.name), paperFont(14, QFont::Bold),
                                  QStringLiteral("receiptPharmacyLabel"), paper));
    // Each detail is shown only when non-empty after trimming, and a prefix appears only together
    // with its value.
    const std::pair<QString, QString> details[] = {
        {QString(), nonEmpty(pharmacy.address)},
        {QString(), nonEmpty(pharmacy.phone)},
        {QStringLiteral("TIN: "), nonEmpty(pharmacy.tin)},
        {QStringLiteral("VAT: "), nonEmpty(pharmacy.vatNumber)},
        {QStringLiteral("LICENSE: "), nonEmpty(pharmacy.licenseNumber)},
    };
    for (const auto& [prefix, value] : details) {
        if (!value.isEmpty()) {
            column->addWidget(centredLine(prefix + value, plain, QStringLiteral("receiptDetailLabel"), paper));
        }
    }
    addRule();

    const ReceiptSale& sale = m_receipt.sale;
    // The receipt number may take up to four lines; the other rows keep the default two.
    addRow(QStringLiteral("Receipt"), QString::fromStdString(sale.receiptNumber), false, 4);
    addRow(QStringLiteral("Date"), QString::fromStdString(formatShortDateTime(sale.saleDate)));
    addRow(QStringLiteral("Cashier"), QString::fromStdString(m_receipt.cashier.name));
    addRule();

    for (std::size_t i = 0; i < m_receipt.lines.size(); ++i) {
        const ReceiptLine& line = m_receipt.lines[i];
        if (i > 0) {
            column->addSpacing(4);
        }
        auto* name = new PaperLabel(QString::fromStdString(line.productName), paper);
        name->setObjectName(QStringLiteral("receiptLineNameLabel"));
        AppTheme::styleText(name, TextStyle::mono, AppTheme::ink);
        name->setFont(plain);
        column->addWidget(name);
        // Each product gets its name on a wrapping line of its own, then a row of "quantity x unit
        // price" with the line total at the right.
        addRow(QStringLiteral("%1 x %2").arg(line.quantity).arg(money(line.unitPrice)), money(line.lineTotal));
    }
    addRule();

    addRow(QStringLiteral("Subtotal"), money(sale.subtotal));
    addRow(QStringLiteral("Discount"), money(sale.discount));
    addRow(QStringLiteral("Tax"), money(sale.tax));
    addRow(QStringLiteral("Total"), money(sale.total), true);
    addRow(QStringLiteral("Payment"), QString::fromStdString(sale.paymentMethod));
    // A Reference row is added only when a reference is present and not empty.
    if (sale.paymentReference && !sale.paymentReference->empty()) {
        addRow(QStringLiteral("Reference"), QString::fromStdString(*sale.paymentReference));
    }
    addRow(QStringLiteral("Amount paid"), money(sale.amountPaid));
    addRow(QStringLiteral("Change due"), money(sale.changeDue));
    addRule();

    column->addWidget(centredLine(QStringLiteral("Thank you - please come again"), plain,
                                  QStringLiteral("receiptThanksLabel"), paper));
    column->addWidget(
        centredLine(QStringLiteral("Powered by Tallymed"), plain, QStringLiteral("receiptFooterLabel"), paper));
    return paper;
}

void ReceiptPreview::print() {
    try {
        // An injected service is used when one was set, otherwise the shared instance; any
        // std::exception from printing is shown as an error, and the preview stays open.
        printReceipt(m_receipt, m_printService != nullptr ? *m_printService : PrintService::instance());
    } catch (const std::exception& error) {
        showErrorSnack(this, error);
    }
}

} // namespace tallymed
