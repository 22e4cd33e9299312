/*
 * Paints a capsule-shaped status label: a tone-coloured rounded box, the given icon or the tone's
 * own, and the text elided to the room that is left. textRoom is the one width rule shared by
 * painting, eliding and the tooltip. refresh and resizeEvent both recompute the tooltip, so the
 * full text shows on hover only while the text is cut short.
 */
#include "ui/kit/status_pill.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/status_colors.h"
#include "ui/kit/theme.h"

#include <QFontMetrics>
#include <QPainter>

namespace tallymed {

namespace {

constexpr int pillHeight = 26;
constexpr int paddingX = 10;
constexpr int iconSide = 14;
constexpr int iconGap = 6;

QFont pillFont() {
    QFont f = AppTheme::font(TextStyle::small);
    f.setWeight(QFont::DemiBold);
    return f;
}

} // namespace

StatusPill::StatusPill(const QString& text, StatusTone tone, const QString& iconName, QWidget* parent)
    : QWidget(parent), m_text(text), m_tone(tone), m_iconName(iconName) {
    setObjectName(QStringLiteral("statusPill"));
    setFont(pillFont());
    setMaximumWidth(maxWidth);
    // Maximum keeps the pill no wider than its size hint, and the maximum width caps long texts.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    refresh();
}

void StatusPill::setText(const QString& text) {
    m_text = text;
    refresh();
}

void StatusPill::setTone(StatusTone tone) {
    m_tone = tone;
    refresh();
}

QString StatusPill::iconName() const {
    // An empty icon name means the tone's default icon, so a tone change also changes the icon.
    return m_iconName.isEmpty() ? StatusColors::forTone(m_tone).iconName : m_iconName;
}

int StatusPill::textRoom(int width) const {
    // The two paddings, the icon and the gap take 2 × 10 + 14 + 6 = 40 px, so a 120 px pill leaves
    // 80 px for text; the result never goes below 0.
    return qMax(0, width - 2 * paddingX - iconSide - iconGap);
}

QString StatusPill::displayedText() const {
    return QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, textRoom(width()));
}

QSize StatusPill::sizeHint() const {
    const int full = 2 * paddingX + iconSide + iconGap + QFontMetrics(font()).horizontalAdvance(m_text) + 1;
    // Up to the maximum width: 240 unless the owner lets a long message stand whole.
    return {qMin(full, maximumWidth()), pillHeight};
}

QSize StatusPill::minimumSizeHint() const {
    // The minimum fits one wide letter and the ellipsis, so a squeezed pill still shows some text.
    return {2 * paddingX + iconSide + iconGap + QFontMetrics(font()).horizontalAdvance(QStringLiteral("W…")),
            pillHeight};
}

void StatusPill::paintEvent(QPaintEvent*) {
    const StatusColors colors = StatusColors::forTone(m_tone);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border on the pixel grid, and a radius of half the height
    // rounds both ends fully.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colors.border, 1));
    painter.setBrush(colors.background);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QRectF iconRect(paddingX, (height() - iconSide) / 2.0, iconSide, iconSide);
    paintMaterialIcon(painter, iconRect, iconName(), colors.foreground);
    painter.setPen(colors.foreground);
    painter.setFont(font());
    const QRectF textRect(paddingX + iconSide + iconGap, 0, textRoom(width()), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, displayedText());
}

void StatusPill::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setToolTip(displayedText() != m_text ? m_text : QString());
}

void StatusPill::refresh() {
    // The accessible name always carries the full text, even when the painted text is elided.
    setAccessibleName(m_text);
    updateGeometry();
    setToolTip(displayedText() != m_text ? m_text : QString());
    update();
}

} // namespace tallymed
