#pragma once

#include "core/models/entities.h"

#include <QAbstractButton>
#include <QLayout>
#include <QLineEdit>
#include <QList>

namespace tallymed {

class PaymentMethodMark;

// One payment method to choose on the payment panel: the method's mark (36) and its display name
// in extra-bold type on up to two lines, 44 high and as wide as the panel's grid gives it (three
// to a row), so every method and the cash fields fit beside the cart in a 720-high window. The
// selected tile has a 1.5 px border in the primary colour, a tinted background and its name in
// the primary colour.
class PaymentMethodTile : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int tileMinWidth = 120;
    static constexpr int tileHeight = 44;

    explicit PaymentMethodTile(const PaymentMethodOption& method, QWidget* parent = nullptr);

    const PaymentMethodOption& method() const { return m_method; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // The name as drawn: at most two lines, the second cut with an ellipsis.
    QStringList nameLines() const;

    QSize sizeHint() const override { return {tileMinWidth + 40, tileHeight}; }
    QSize minimumSizeHint() const override { return {tileMinWidth, tileHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF nameRect() const;
    QFont nameFont() const;

    PaymentMethodOption m_method;
    PaymentMethodMark* m_mark;
    bool m_selected = false;
};

// A line edit with a fixed prefix (such as "GHS ") drawn before the text in the hint colour.
class PrefixedLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit PrefixedLineEdit(const QString& prefix, QWidget* parent = nullptr);
    QString prefix() const { return m_prefix; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateMargins();

    QString m_prefix;
};

// A money amount in the key-figure style, right-aligned, shrunk step by step until it fits the
// width it is given (never cut).
class FittedMoneyText : public QWidget {
    Q_OBJECT

public:
    explicit FittedMoneyText(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // The pixel size the text is drawn at for the current width.
    int fittedPixelSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont fittedFont() const;

    QString m_text;
};

} // namespace tallymed
