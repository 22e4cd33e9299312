#include "ui/kit/app_combo_box.h"

#include <QWheelEvent>

namespace tallymed {

AppComboBox::AppComboBox(QWidget* parent) : QComboBox(parent) {
    // QComboBox takes the focus from a wheel turn by default; only a click or Tab gives it here.
    setFocusPolicy(Qt::StrongFocus);
}

void AppComboBox::wheelEvent(QWheelEvent* event) {
    // Ignored, the event goes on to the parent, whose scroll area scrolls.
    event->ignore();
}

} // namespace tallymed
