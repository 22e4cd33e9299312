#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;
class QRectF;

namespace tallymed {

// The initials a category badge shows: trim the label and split it at runs of white space; no
// word gives "RX", one word its first two characters (its only one when it has one), two or more
// words the first character of the first and of the second word, all in upper case.
QString categoryInitials(const QString& label);

// One of the register's seven badge colour pairs, picked by a stable hash of the label's text so
// one label always gets the same pair.
struct CategoryBadgeColors {
    QColor background;
    QColor text;
};
CategoryBadgeColors categoryBadgeColors(const QString& label);

// Draws the badge of `label` filling `rect` (a square): corners of 22 % of its side, the colour
// pair and the initials, extra-bold and centred on one line. Leaves the painter as it found it.
void paintCategoryBadge(QPainter& painter, const QRectF& rect, const QString& label);

// A category badge as a widget of a fixed square size (40 on cards and sale lines, 24 on chips).
class CategoryBadge : public QWidget {
    Q_OBJECT

public:
    CategoryBadge(const QString& label, int size, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return m_label; }
    QString initials() const { return categoryInitials(m_label); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
};

} // namespace tallymed
