/*
 * Paints a pill-shaped filter button by hand. Its width comes from sizeHint, which sums paddings,
 * the optional badge and the text advance. paintEvent draws from three states: selected, hovered
 * and focused. The badge is drawn through paintCategoryBadge from the chip's own text, so chip and
 * badge colours follow the same label. Selection is set from outside through setSelected; hover is
 * tracked by the enter and leave events.
 */
#include "ui/pos/category_chip.h"

#include "ui/kit/theme.h"
#include "ui/pos/category_badge.h"

#include <QFontMetrics>
#include <QPainter>

namespace tallymed {

namespace {

constexpr int paddingX = 14;
constexpr int badgeSide = 24;
constexpr int badgeGap = 8;

QFont chipFont() {
    QFont font = AppTheme::font(TextStyle::body);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

CategoryChip::CategoryChip(const QString& label, bool showBadge, QWidget* parent)
    : QAbstractButton(parent), m_showBadge(showBadge) {
    setObjectName(QStringLiteral("categoryChip"));
    setText(label);
    setAccessibleName(label);
    setFont(chipFont());
    setCursor(Qt::PointingHandCursor);
    // Clicks leave the keyboard focus where it was; only Tab moves it onto the chip.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(chipHeight);
    // A fixed policy makes layouts give exactly sizeHint, so chips never stretch.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CategoryChip::setSelected(bool selected) {
    if (selected == m_selected) {
        return;
    }
    m_selected = selected;
    update();
}

QSize CategoryChip::sizeHint() const {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    const int badge = m_showBadge ? badgeSide + badgeGap : 0;
    // The extra 2 px is the same 2 px that paintEvent adds to the text rectangle. For example, 60
    // px of text with a badge gives 28 + 32 + 60 + 2 = 122; without a badge it gives 90.
    return {paddingX * 2 + badge + textWidth + 2, chipHeight};
}

void CategoryChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts the 1 px border on pixel centres, so it is drawn crisply and
    // not clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius of half the height gives fully round ends.
    const qreal radius = box.height() / 2;
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(m_hovered ? AppTheme::primaryHover : AppTheme::primary));
    } else {
        painter.setPen(QPen(QColor::fromRgba(m_hovered ? AppTheme::strongBorder : AppTheme::divider), 1));
        painter.setBrush(QColor::fromRgba(m_hovered ? AppTheme::neutralTint : AppTheme::surface));
    }
    painter.drawRoundedRect(box, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(AppTheme::secondary), 2));
        painter.setBrush(Qt::NoBrush);
        // The focus ring sits 1 px inside the edge, with the radius reduced by 1 so it stays
        // concentric with the outline.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    qreal x = paddingX;
    if (m_showBadge) {
        // The badge is centred vertically: (44 - 24) / 2 = 10 px from the top.
        paintCategoryBadge(painter, QRectF(x, (height() - badgeSide) / 2.0, badgeSide, badgeSide), text());
        x += badgeSide + badgeGap;
    }
    painter.setFont(font());
    // Selected chips draw their text in the surface colour over the primary fill.
    painter.setPen(QColor::fromRgba(m_selected ? AppTheme::surface : AppTheme::ink));
    painter.drawText(QRectF(x, 0, width() - x - paddingX + 2, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void CategoryChip::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    // The event is still passed on to QAbstractButton after the hover flag changes.
    QAbstractButton::enterEvent(event);
}

void CategoryChip::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tallymed
