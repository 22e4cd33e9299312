/*
 * Turns a user's name into up to two initials and paints them on a filled circle. setName derives
 * the initials, setText takes them as given, and both repaint only when the shown text changes.
 */
#include "ui/shell/user_avatar.h"

#include "ui/kit/theme.h"

#include <QPainter>
#include <QRegularExpression>

namespace tallymed {

QString userInitials(const QString& name) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    // For "  store  front desk " the parts are store, front and desk; only the first two count,
    // giving "SF".
    const QStringList parts = name.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    QString initials;
    for (qsizetype i = 0; i < parts.size() && i < 2; ++i) {
        const QString& part = parts[i];
        // A character outside the basic plane takes two UTF-16 units; never cut it in half.
        const qsizetype units = part.size() > 1 && part.at(0).isHighSurrogate() ? 2 : 1;
        initials += part.left(units);
    }
    return initials.isEmpty() ? QStringLiteral("A") : initials.toUpper();
}

UserAvatar::UserAvatar(int diameter, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("userAvatar"));
    setFixedSize(diameter, diameter);
}

void UserAvatar::setName(const QString& name) {
    const QString initials = userInitials(name);
    setToolTip(name.trimmed());
    if (initials != m_initials) {
        m_initials = initials;
        update();
    }
}

void UserAvatar::setText(const QString& text, const QString& name) {
    setToolTip(name.trimmed());
    if (text != m_initials) {
        m_initials = text;
        update();
    }
}

void UserAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(AppTheme::primaryTint));
    painter.drawEllipse(QRectF(rect()));
    QFont font = AppTheme::font(TextStyle::small);
    font.setWeight(QFont::DemiBold);
    // The text is 13/36 of the diameter, at least 11 px: 13 px for a diameter of 36, and 11 px for
    // 32 (416 / 36 = 11 in integer division).
    font.setPixelSize(qMax(11, height() * 13 / 36));
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(AppTheme::primary));
    painter.drawText(rect(), Qt::AlignCenter, m_initials);
}

} // namespace tallymed
