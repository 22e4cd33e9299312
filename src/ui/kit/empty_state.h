#pragma once

#include <QFrame>

class QLabel;

namespace tallymed {

// What a list or section shows when it has nothing to show: a tinted box holding the icon (a
// Material Icons name), the title, the message and, below them, the optional action control.
// The compact form has smaller spacing and a smaller icon, for use inside cards and drawers.
class EmptyState : public QFrame {
    Q_OBJECT

public:
    EmptyState(const QString& iconName, const QString& title, const QString& message, QWidget* action = nullptr,
               bool compact = false, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_message;
};

} // namespace tallymed
