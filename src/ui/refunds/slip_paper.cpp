/*
 * Builds the on-screen paper as a fixed-width panel whose content layout gets one widget per call,
 * so the order of the add calls is the order the lines appear. Every text line uses the theme's
 * monospaced font at a fixed pixel size in the ink colour, and rules use the hint colour. Rows
 * reuse ReceiptRow and the rule text from the receipt preview, so this paper matches the sale
 * receipt preview.
 */
#include "ui/refunds/slip_paper.h"

#include "core/models/entities.h"
#include "ui/kit/theme.h"
#include "ui/pos/receipt_preview.h"
#include "ui/pos/receipt_preview_p.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tallymed {

namespace {

// Starts from the theme's mono style and overrides only the size and weight, so a change to the
// theme's mono family reaches every line on the paper.
QFont paperFont(int pixelSize, QFont::Weight weight) {
    QFont font = AppTheme::font(TextStyle::mono);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Gives an empty string both for a missing value and for one that is only whitespace. For example,
// " " trims to "", and addPharmacyHeader then skips that line.
QString nonEmpty(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value).trimmed() : QString();
}

} // namespace

// The padding comes from ReceiptPreview and the width is fixed at paperWidth (300), so the paper
// keeps its width whatever the drawer's width. The height follows the content.
SlipPaper::SlipPaper(QWidget* parent) : SurfacePanel(ReceiptPreview::paperPadding, parent) {
    setObjectName(QStringLiteral("slipPaper"));
    setFixedWidth(paperWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    contentLayout()->setSpacing(4);
}

void SlipPaper::addPharmacyHeader(const Pharmacy& pharmacy) {
    addCentred(QStringLiteral("TALLYMED"), true);
    auto* name = new PaperLabel(QString::fromStdString(pharmacy.name), this);
    name->setAlignment(Qt::AlignHCenter);
    AppTheme::styleText(name, TextStyle::mono, AppTheme::ink);
    name->setFont(paperFont(14, QFont::Bold));
    contentLayout()->addWidget(name);
    // Pairs each optional field with its printed prefix; the address and phone lines have no
    // prefix.
    const std::pair<QString, QString> details[] = {
        {QString(), nonEmpty(pharmacy.address)},
        {QString(), nonEmpty(pharmacy.phone)},
        {QStringLiteral("TIN: "), nonEmpty(pharmacy.tin)},
        {QStringLiteral("VAT: "), nonEmpty(pharmacy.vatNumber)},
        {QStringLiteral("LICENSE: "), nonEmpty(pharmacy.licenseNumber)},
    };
    // A field that is empty after trimming is left out with its prefix, so a pharmacy without a
    // VAT number gets no "VAT: " line.
    for (const auto& [prefix, value] : details) {
        if (!value.isEmpty()) {
            addCentred(prefix + value);
        }
    }
    addRule();
}

void SlipPaper::addCentred(const QString& text, bool strong, const QString& objectName) {
    auto* label = new PaperLabel(text, this);
    // An empty objectName falls back to "slipLineLabel", the same name that addText gives its
    // lines.
    label->setObjectName(objectName.isEmpty() ? QStringLiteral("slipLineLabel") : objectName);
    label->setAlignment(Qt::AlignHCenter);
    AppTheme::styleText(label, TextStyle::mono, AppTheme::ink);
    label->setFont(paperFont(12, strong ? QFont::Bold : QFont::Medium));
    contentLayout()->addWidget(label);
}

void SlipPaper::addText(const QString& text) {
    auto* label = new PaperLabel(text, this);
    label->setObjectName(QStringLiteral("slipLineLabel"));
    AppTheme::styleText(label, TextStyle::mono, AppTheme::ink);
    label->setFont(paperFont(12, QFont::Medium));
    contentLayout()->addWidget(label);
}

void SlipPaper::addRow(const QString& label, const QString& value, bool strong) {
    auto* row = new ReceiptRow(label, value, strong, 3, this);
    row->setObjectName(QStringLiteral("slipRow"));
    contentLayout()->addWidget(row);
}

void SlipPaper::addRule() {
    auto* rule = new QLabel(ReceiptPreview::ruleText, this);
    rule->setObjectName(QStringLiteral("slipRule"));
    rule->setAlignment(Qt::AlignHCenter);
    const int spacing = contentLayout()->spacing();
    // The layout adds its spacing (4, set in the constructor) on each side of the rule. The
    // margins subtract it so the gap is 10 px in all: 6 px of margin plus 4 px of spacing above
    // and below.
    rule->setContentsMargins(0, 10 - spacing, 0, 10 - spacing);
    AppTheme::styleText(rule, TextStyle::mono, AppTheme::hint);
    rule->setFont(paperFont(12, QFont::Medium));
    contentLayout()->addWidget(rule);
}

} // namespace tallymed
