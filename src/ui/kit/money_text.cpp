/*
 * Shows a money string right-aligned with tabular figures. Each change of text or style updates
 * the accessible name, the height or the geometry, so layouts ask for the width again. The size
 * hint measures the text with the tabular-width helper, and the minimum equals the hint, so a
 * layout cannot squeeze the amount narrower.
 */
#include "ui/kit/money_text.h"

#include "core/util/money.h"
#include "ui/kit/tabular_text.h"

#include <QPainter>

#include <cmath>

namespace tallymed {

MoneyText::MoneyText(const QString& formatted, bool strong, QWidget* parent)
    : QWidget(parent), m_text(formatted), m_strong(strong) {
    setObjectName(QStringLiteral("moneyText"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyFont();
    setAccessibleName(m_text);
}

// Delegates with an empty text, then formats the amount so that the text, accessible name and
// geometry all go through setText.
MoneyText::MoneyText(double amount, bool strong, QWidget* parent) : MoneyText(QString(), strong, parent) {
    setAmount(amount);
}

void MoneyText::setText(const QString& formatted) {
    m_text = formatted;
    setAccessibleName(m_text);
    updateGeometry();
    update();
}

void MoneyText::setAmount(double amount) {
    setText(QString::fromStdString(formatMoney(amount)));
}

void MoneyText::setTextStyle(TextStyle style) {
    m_style = style;
    applyFont();
}

void MoneyText::setColor(QRgb color) {
    m_color = color;
    update();
}

void MoneyText::applyFont() {
    QFont f = AppTheme::font(m_style);
    if (m_strong) {
        f.setWeight(QFont::DemiBold);
    }
    setFont(f);
    setFixedHeight(AppTheme::lineHeight(m_style));
    updateGeometry();
    update();
}

QSize MoneyText::sizeHint() const {
    // Rounded up plus 1 px, so a measured width of 63.2 becomes 65 and the last figure is not
    // clipped.
    return {static_cast<int>(std::ceil(tabularTextWidth(font(), m_text))) + 1, AppTheme::lineHeight(m_style)};
}

QSize MoneyText::minimumSizeHint() const {
    return sizeHint();
}

void MoneyText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(QColor::fromRgba(m_color));
    drawTabularText(painter, QRectF(rect()), Qt::AlignRight | Qt::AlignVCenter, m_text);
}

} // namespace tallymed
