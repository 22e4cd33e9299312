#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace tallymed {

// A light box with an icon in the primary colour beside wrapping text, on the primary tint with a
// thin border: the register's hint that nothing can be sold yet and the payment panel's notice
// that no method may be taken.
class NoticeBox : public QWidget {
    Q_OBJECT

public:
    NoticeBox(const QString& iconName, const QString& text, int cornerRadius, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_radius;
    QLabel* m_label;
};

} // namespace tallymed
