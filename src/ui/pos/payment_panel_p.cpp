/*
 * Three small widgets for the payment panel: a clickable payment-method tile, a line edit with a
 * fixed prefix, and a money figure that shrinks to fit. The tile draws its own border, fill and
 * name, and a child mark widget sits at its left edge. The line edit reserves a left text margin
 * as wide as the prefix and paints the prefix into that margin after the base paint. The money
 * figure steps its font down until the text fits its current width, so its drawn size depends on
 * the width the layout gives it.
 */
#include "ui/pos/payment_panel_p.h"

#include "ui/kit/tabular_text.h"
#include "ui/kit/theme.h"
#include "ui/pos/payment_method_mark.h"
#include "ui/pos/receipt_preview_p.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>

namespace tallymed {

// ---- PaymentMethodTile ----

namespace {

constexpr int tilePadding = 8;
constexpr int tileMarkGap = 8;

} // namespace

PaymentMethodTile::PaymentMethodTile(const PaymentMethodOption& method, QWidget* parent)
    : QAbstractButton(parent), m_method(method), m_mark(new PaymentMethodMark(method, PaymentMethodMark::tileSize, this)) {
    setObjectName(QStringLiteral("paymentMethodTile"));
    setFixedHeight(tileHeight);
    setMinimumWidth(tileMinWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Tab still reaches a tile, but a tap leaves the focus where it was, so a scan straight after
    // choosing a wallet still lands in the product search.
    setFocusPolicy(Qt::TabFocus);
    setCheckable(false);
    setText(QString::fromStdString(method.displayName));
    setAccessibleName(text());
    // Clicks on the mark pass through to the tile, so the whole tile acts as one button.
    m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_mark->move(tilePadding, (tileHeight - PaymentMethodMark::tileSize) / 2);
}

void PaymentMethodTile::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // Keeps the mark vertically centred against the actual height rather than the constant used at
    // construction.
    m_mark->move(tilePadding, (height() - PaymentMethodMark::tileSize) / 2);
}

void PaymentMethodTile::setSelected(bool selected) {
    // Repaints only when the state changes, so setting the same value twice costs nothing.
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

QFont PaymentMethodTile::nameFont() const {
    QFont font = AppTheme::font(TextStyle::small);
    font.setPixelSize(13);
    font.setWeight(QFont::ExtraBold);
    return font;
}

QRectF PaymentMethodTile::nameRect() const {
    // The name starts after the left padding, the mark and the gap; its width runs 2 px into the
    // right padding, and it keeps a 4 px inset at the top and bottom.
    const qreal left = tilePadding + PaymentMethodMark::tileSize + tileMarkGap;
    return QRectF(left, 4, width() - left - tilePadding + 2, height() - 8);
}

QStringList PaymentMethodTile::nameLines() const {
    // Uses the same font, width and two-line limit that paintEvent draws with, so the returned
    // lines match the tile on screen.
    return clampTextLines(text(), nameFont(), nameRect().width(), 2);
}

void PaymentMethodTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.55);
    }
    // Selection wins over everything else; hover and focus change the border only on an enabled,
    // unselected tile, and focus wins over hover.
    const bool emphasised = m_selected;
    const qreal border = emphasised ? 1.5 : 1.0;
    QColor borderColor = QColor::fromRgba(emphasised ? AppTheme::primary : AppTheme::divider);
    if (!emphasised && isEnabled() && (underMouse() || hasFocus())) {
        borderColor = QColor::fromRgba(hasFocus() ? AppTheme::secondary : AppTheme::strongBorder);
    }
    painter.setPen(QPen(borderColor, border));
    painter.setBrush(QColor::fromRgba(emphasised ? AppTheme::primaryTint : AppTheme::surface));
    // Insetting by half the pen width keeps the stroke inside the widget: a 1.5 px border is drawn
    // 0.75 px in from each edge.
    const qreal inset = border / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), AppTheme::controlRadius + 2,
                            AppTheme::controlRadius + 2);

    const QFont font = nameFont();
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(emphasised ? AppTheme::primary : AppTheme::ink));
    const QStringList lines = nameLines();
    const qreal lineHeight = std::ceil(QFontMetricsF(font).lineSpacing());
    const QRectF area = nameRect();
    // Centres the block of lines: two lines of height 17 in an area centred at y 22 start at 22 -
    // 17 = 5. Rounding the line spacing up keeps each line on whole pixels.
    qreal top = area.center().y() - lineHeight * static_cast<qreal>(lines.size()) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRectF(area.left(), top, area.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        top += lineHeight;
    }
}

// ---- PrefixedLineEdit ----

PrefixedLineEdit::PrefixedLineEdit(const QString& prefix, QWidget* parent) : QLineEdit(parent), m_prefix(prefix) {
    updateMargins();
}

void PrefixedLineEdit::updateMargins() {
    // The margin is the prefix's advance rounded up, so the typed text never overlaps the prefix.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_prefix)));
    setTextMargins(width, 0, 0, 0);
}

void PrefixedLineEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // The prefix width depends on the font, so the margin is measured again whenever the font or
    // style changes.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateMargins();
    }
}

void PrefixedLineEdit::paintEvent(QPaintEvent* event) {
    // The base line edit paints first; the prefix is drawn on top of it inside the reserved
    // margin.
    QLineEdit::paintEvent(event);
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(QColor::fromRgba(isEnabled() ? AppTheme::muted : AppTheme::hint));
    // The text margin is taken off the contents rectangle only when the text is drawn, so the
    // prefix fills the margin at the rectangle's left edge.
    const QRect prefixRect(contents.left(), contents.top(), textMargins().left(), contents.height());
    painter.drawText(prefixRect, Qt::AlignLeft | Qt::AlignVCenter, m_prefix);
}

// ---- FittedMoneyText ----

FittedMoneyText::FittedMoneyText(QWidget* parent) : QWidget(parent) {
    // Ignored horizontal policy lets the layout make it narrower than its size hint; fittedFont
    // makes up for this by shrinking the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(AppTheme::lineHeight(TextStyle::keyFigure));
    setFont(AppTheme::font(TextStyle::keyFigure));
}

void FittedMoneyText::setText(const QString& text) {
    if (text != m_text) {
        m_text = text;
        setAccessibleName(text);
        // The size hint depends on the text, so the layout is told to query it again.
        updateGeometry();
        update();
    }
}

QFont FittedMoneyText::fittedFont() const {
    QFont f = AppTheme::font(TextStyle::keyFigure);
    // Tries each pixel size from the key-figure size downward and returns the first one whose
    // tabular width fits. For example, starting at 30 with a first fit at 24 returns 24. If
    // nothing above 12 fits, the size is 12.
    for (int size = f.pixelSize(); size > 12; --size) {
        f.setPixelSize(size);
        if (tabularTextWidth(f, m_text) <= width()) {
            return f;
        }
    }
    f.setPixelSize(12);
    return f;
}

int FittedMoneyText::fittedPixelSize() const {
    return fittedFont().pixelSize();
}

QSize FittedMoneyText::sizeHint() const {
    // Asks for the text's full-size width rounded up, plus one pixel of slack.
    return {static_cast<int>(std::ceil(tabularTextWidth(AppTheme::font(TextStyle::keyFigure), m_text))) + 1,
            AppTheme::lineHeight(TextStyle::keyFigure)};
}

QSize FittedMoneyText::minimumSizeHint() const {
    return {40, AppTheme::lineHeight(TextStyle::keyFigure)};
}

void FittedMoneyText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(fittedFont());
    painter.setPen(QColor::fromRgba(AppTheme::ink));
    drawTabularText(painter, QRectF(rect()), Qt::AlignRight | Qt::AlignVCenter, m_text);
}

} // namespace tallymed
