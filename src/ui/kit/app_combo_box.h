#pragma once

#include <QComboBox>

namespace tallymed {

// A drop-down that the mouse wheel never changes: in a drawer or a page that scrolls, a wheel turn
// over it is meant for the page (a role preset changed that way resets a user's permissions without
// anyone noticing). The wheel goes on to the page; a click or the arrow keys still choose.
class AppComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit AppComboBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace tallymed
