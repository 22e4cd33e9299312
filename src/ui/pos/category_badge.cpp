/*
 * Turns a category label into a small coloured badge. categoryInitials derives the letters, and
 * categoryBadgeColors picks a palette pair from a hash of the label. paintCategoryBadge combines
 * both into a rounded square for any painter; the chip, for example, calls it with its own text.
 * CategoryBadge is the widget form: it holds only the label and repaints through that same
 * function.
 */
#include "ui/pos/category_badge.h"

#include "ui/kit/theme.h"

#include <QHash>
#include <QPainter>
#include <QRegularExpression>

#include <iterator>

namespace tallymed {

namespace {

// The first character of a word, keeping a surrogate pair whole.
QString firstCharacter(const QString& word) {
    // A high surrogate followed by a low one is a single code point outside the Basic Multilingual
    // Plane. Taking left(1) there would keep half a character. Combining marks are still counted
    // as separate characters.
    if (word.size() >= 2 && word.at(0).isHighSurrogate() && word.at(1).isLowSurrogate()) {
        return word.left(2);
    }
    return word.left(1);
}

QString firstTwoCharacters(const QString& word) {
    const QString first = firstCharacter(word);
    // For example, "Tablets" gives "Ta". For a one-character word, mid returns an empty string and
    // the second call adds nothing, so "X" stays "X".
    return first + firstCharacter(word.mid(first.size()));
}

} // namespace

QString categoryInitials(const QString& label) {
    // Static, so the expression is built once and reused on every call.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    // Trimming plus SkipEmptyParts means a label of only spaces yields no words.
    const QStringList words = label.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return QStringLiteral("RX");
    }
    if (words.size() == 1) {
        return firstTwoCharacters(words.front()).toUpper();
    }
    // For example, "Pain relief tablets" gives "P" + "r", so "PR"; words after the second are
    // ignored.
    return (firstCharacter(words.at(0)) + firstCharacter(words.at(1))).toUpper();
}

CategoryBadgeColors categoryBadgeColors(const QString& label) {
    // A fixed seed keeps the pick the same for the whole run (and across runs); the hash is
    // unsigned, so it is its own absolute value.
    constexpr std::size_t pairs = std::size(AppTheme::badgePalette);
    const auto& pair = AppTheme::badgePalette[qHash(label, 0u) % pairs];
    // The first colour of a pair is the background and the second is the text, matching the
    // struct's field order.
    return {QColor::fromRgba(pair[0]), QColor::fromRgba(pair[1])};
}

void paintCategoryBadge(QPainter& painter, const QRectF& rect, const QString& label) {
    const CategoryBadgeColors colors = categoryBadgeColors(label);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.background);
    // Corners scale with the side: a 40 px badge gets 8.8 px corners, a 24 px one 5.28 px.
    const qreal radius = rect.width() * 0.22;
    painter.drawRoundedRect(rect, radius, radius);
    QFont font = AppTheme::font(TextStyle::body);
    font.setWeight(QFont::ExtraBold);
    // The text is 36 % of the height with a 9 px floor. At 40 px, 14.4 rounds to 14; at 24 px,
    // 8.64 rounds to 9.
    font.setPixelSize(qMax(9, qRound(rect.height() * 0.36)));
    painter.setFont(font);
    painter.setPen(colors.text);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, categoryInitials(label));
    painter.restore();
}

CategoryBadge::CategoryBadge(const QString& label, int size, QWidget* parent) : QWidget(parent), m_label(label) {
    setObjectName(QStringLiteral("categoryBadge"));
    setFixedSize(size, size);
    setAccessibleName(label);
}

void CategoryBadge::setLabel(const QString& label) {
    // The same label skips the accessible-name change and the repaint.
    if (label == m_label) {
        return;
    }
    m_label = label;
    setAccessibleName(label);
    update();
}

void CategoryBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCategoryBadge(painter, QRectF(rect()), m_label);
}

} // namespace tallymed
