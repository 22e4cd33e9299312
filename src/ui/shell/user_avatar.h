#pragma once

#include <QWidget>

namespace tallymed {

// The initials of a name, as the avatars show them: the name trimmed and split at runs of white
// space, the first character of each of the first two parts, upper-cased. A blank name gives "A".
QString userInitials(const QString& name);

// A circular avatar with a user's initials on a tint of the primary colour.
class UserAvatar : public QWidget {
    Q_OBJECT

public:
    explicit UserAvatar(int diameter = 36, QWidget* parent = nullptr);

    // Shows the initials of `name`.
    void setName(const QString& name);
    // Shows `text` as it is (the users list shows a single letter) with `name` as the tooltip.
    void setText(const QString& text, const QString& name);
    QString initials() const { return m_initials; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_initials = QStringLiteral("A");
};

} // namespace tallymed
