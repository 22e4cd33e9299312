#pragma once

#include <QAbstractButton>

namespace tallymed {

// A rounded filter chip 44 high on the register: for every chip but "All" a category badge of
// size 24 before the label. The selected chip is filled with the primary colour and has white
// text; the others are white with a thin border.
class CategoryChip : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int chipHeight = 44;

    CategoryChip(const QString& label, bool showBadge, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_showBadge;
    bool m_selected = false;
    bool m_hovered = false;
};

} // namespace tallymed
