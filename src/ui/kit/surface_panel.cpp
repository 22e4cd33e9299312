/*
 * Paints a rounded card behind a vertical layout. The layout's four margins are the panel's
 * padding, and its items sit 12 px apart, so content added through addWidget or contentLayout() is
 * inset by the padding.
 */
#include "ui/kit/surface_panel.h"

#include "ui/kit/rounded_panel.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tallymed {

SurfacePanel::SurfacePanel(int padding, QWidget* parent) : QFrame(parent), m_layout(new QVBoxLayout(this)) {
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_layout->setSpacing(12);
    setPadding(padding);
}

void SurfacePanel::addWidget(QWidget* widget, int stretch) {
    m_layout->addWidget(widget, stretch);
}

void SurfacePanel::setPadding(int padding) {
    m_layout->setContentsMargins(padding, padding, padding, padding);
}

void SurfacePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole rect is repainted on every paint event by passing the surface fill, the divider
    // outline and the card radius to paintRoundedPanel.
    paintRoundedPanel(painter, QRectF(rect()), QColor::fromRgba(AppTheme::surface), QColor::fromRgba(AppTheme::divider),
                      AppTheme::cardRadius);
}

} // namespace tallymed
