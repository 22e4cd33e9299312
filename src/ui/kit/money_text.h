#pragma once

#include "ui/kit/theme.h"

#include <QWidget>

namespace tallymed {

// A money amount: right-aligned, with tabular figures so amounts line up in columns, bold when
// strong. Give it a text already in the money format ("GHS 1234.50"), or an amount to format.
class MoneyText : public QWidget {
    Q_OBJECT

public:
    explicit MoneyText(const QString& formatted, bool strong = false, QWidget* parent = nullptr);
    // Formats `amount` with formatMoney.
    explicit MoneyText(double amount, bool strong = false, QWidget* parent = nullptr);

    void setText(const QString& formatted);
    void setAmount(double amount);
    QString text() const { return m_text; }
    bool isStrong() const { return m_strong; }
    // A larger or smaller style (body by default); the strong flag still sets the weight.
    void setTextStyle(TextStyle style);
    void setColor(QRgb color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyFont();

    QString m_text;
    bool m_strong;
    TextStyle m_style = TextStyle::body;
    QRgb m_color = AppTheme::ink;
};

} // namespace tallymed
