#pragma once

#include <QWidget>

namespace tallymed {

// A 1 px rule in the divider colour: horizontal (full width, between rows and sections) or
// vertical (full height, between panes). The orientation may change with a responsive layout.
class Divider : public QWidget {
    Q_OBJECT

public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    Qt::Orientation orientation() const { return m_orientation; }
    void setOrientation(Qt::Orientation orientation);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation m_orientation;
};

} // namespace tallymed
