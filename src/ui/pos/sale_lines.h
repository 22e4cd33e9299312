#pragma once

#include "core/models/sale_cart_line.h"

#include <QFrame>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tallymed {

class CartController;
class ClampedText;
class EmptyState;
class MoneyText;

// The quantity stepper of a sale line: a bordered group 32 high of "Decrease" (minus), the
// quantity and "Increase" (plus). Decrease sets quantity - 1 (so 1 removes the line); Increase
// sets quantity + 1 and is disabled once the line holds its whole available quantity. The
// quantity can also be typed (Enter or leaving the field applies it; 0 removes the line); a
// number above what is in stock is cut to it and the warning "Only {n} of {name} in stock." says
// so. Anything that is not a whole number puts the line's quantity back.
class QtyStepper : public QFrame {
    Q_OBJECT

public:
    static constexpr int stepperHeight = 32;

    QtyStepper(CartController& cart, QWidget* parent = nullptr);

    void setLine(const SaleCartLine& line);
    QToolButton* decreaseButton() const { return m_decrease; }
    QToolButton* increaseButton() const { return m_increase; }
    QLineEdit* quantityField() const { return m_quantity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTypedQuantity();

    CartController& m_cart;
    SaleCartLine m_line;
    QToolButton* m_decrease;
    QLineEdit* m_quantity;
    QToolButton* m_increase;
};

// One cart line on one row: the name (one line, cut) over "{unit price} - {unit}", then the
// quantity stepper, the line total in bold and a "Remove" icon button.
class SaleLineRow : public QWidget {
    Q_OBJECT

public:
    SaleLineRow(CartController& cart, const SaleCartLine& line, QWidget* parent = nullptr);

    void setLine(const SaleCartLine& line);
    const SaleCartLine& line() const { return m_line; }
    QtyStepper* stepper() const { return m_stepper; }
    QToolButton* removeButton() const { return m_remove; }
    MoneyText* lineTotal() const { return m_total; }
    ClampedText* nameText() const { return m_name; }

private:
    CartController& m_cart;
    SaleCartLine m_line;
    ClampedText* m_name;
    QLabel* m_detail;
    QToolButton* m_remove;
    QtyStepper* m_stepper;
    MoneyText* m_total;
};

// The sale's lines in cart order, following the cart as it changes (rows are updated in place,
// so a stepper keeps working while its own click changes the cart). With an empty cart it shows
// the compact empty state "No items yet". The register's payment panel embeds it edge to edge:
// the rows carry the panel's 20 px side inset themselves.
class SaleLines : public QWidget {
    Q_OBJECT

public:
    SaleLines(CartController& cart, QWidget* parent = nullptr);

    // The rows shown, in cart order.
    std::vector<SaleLineRow*> rows() const;
    EmptyState* emptyState() const { return m_empty; }

private:
    void refresh();

    CartController& m_cart;
    QVBoxLayout* m_rowsLayout;
    EmptyState* m_empty;
    std::vector<SaleLineRow*> m_rows;
    std::vector<QFrame*> m_separators;
};

} // namespace tallymed
