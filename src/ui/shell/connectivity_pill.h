#pragma once

#include <QWidget>

class QLabel;

namespace tallymed {

// A green dot, 8 by 8.
class ConnectivityDot : public QWidget {
    Q_OBJECT

public:
    explicit ConnectivityDot(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The top bar's state badge: a green dot and "Ready", with the tooltip "Tallymed is ready for
// use.". It always shows this one state.
class ConnectivityPill : public QWidget {
    Q_OBJECT

public:
    explicit ConnectivityPill(QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
};

} // namespace tallymed
