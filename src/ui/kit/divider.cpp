/*
 * Paints a 1 px rule in the theme's divider colour that fills the widget. The constructor goes
 * through setOrientation, so the thin side is fixed at 1 px and the long side expands.
 */
#include "ui/kit/divider.h"

#include "ui/kit/theme.h"

#include <QPainter>

namespace tallymed {

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), m_orientation(orientation) {
    setObjectName(QStringLiteral("divider"));
    setOrientation(orientation);
}

void Divider::setOrientation(Qt::Orientation orientation) {
    m_orientation = orientation;
    if (orientation == Qt::Vertical) {
        setMinimumSize(1, 0);
        setMaximumSize(1, QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setMinimumSize(0, 1);
        setMaximumSize(QWIDGETSIZE_MAX, 1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Without this the parent layout keeps the old constraints after an orientation switch.
    updateGeometry();
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(AppTheme::divider));
}

} // namespace tallymed
