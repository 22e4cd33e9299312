#include "ui/kit/notice_box.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tallymed {

NoticeBox::NoticeBox(const QString& iconName, const QString& text, int cornerRadius, QWidget* parent)
    : QWidget(parent), m_radius(cornerRadius), m_label(new QLabel(text, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(materialPixmap(iconName, 20, QColor::fromRgba(AppTheme::primary), devicePixelRatioF()));
    icon->setFixedSize(20, 20);
    layout->addWidget(icon, 0, Qt::AlignTop);
    m_label->setWordWrap(true);
    AppTheme::styleText(m_label, TextStyle::body, AppTheme::ink);
    layout->addWidget(m_label, 1);
}

void NoticeBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(AppTheme::divider), 1));
    painter.setBrush(QColor::fromRgba(AppTheme::primaryTint));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

} // namespace tallymed
