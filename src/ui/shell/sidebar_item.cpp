/*
 * Draws one navigation entry and manages the column of them. SidebarItem is a QAbstractButton
 * painted by hand, either in a 208x44 row form or in a 72x60 compact form, with its tint driven by
 * the selected, hovered and pressed states. SectionList owns a vertical stack of items and
 * rebuilds it only when the list of sections differs from the stored one. It marks the selected
 * item on every call and re-emits each item's click as sectionChosen with that item's section.
 */
#include "ui/shell/sidebar_item.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>

namespace tallymed {

namespace {

constexpr int rowHeight = 44;
constexpr int compactHeight = 60;

} // namespace

SidebarItem::SidebarItem(AppSection section, bool compact, QWidget* parent)
    : QAbstractButton(parent), m_section(section), m_compact(compact) {
    setObjectName(QStringLiteral("sidebarItem"));
    setText(sectionLabel(section));
    setAccessibleName(sectionLabel(section));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (compact) {
        // The rail's labels are small; the tooltip carries the full text when it is cut.
        setToolTip(sectionLabel(section));
    }
}

// Only a real change repaints and updates the accessible description, so the repeated calls from
// SectionList::setSections cost nothing.
void SidebarItem::setSelected(bool selected) {
    if (m_selected != selected) {
        m_selected = selected;
        setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
        update();
    }
}

QSize SidebarItem::sizeHint() const {
    return m_compact ? QSize(72, compactHeight) : QSize(208, rowHeight);
}

QSize SidebarItem::minimumSizeHint() const {
    return m_compact ? QSize(56, compactHeight) : QSize(120, rowHeight);
}

void SidebarItem::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarItem::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(AppTheme::primary);
    const QColor grey = QColor::fromRgba(AppTheme::muted);
    // Selected items use the primary tint; an unselected item shows the neutral tint only while
    // hovered or pressed.
    const QColor tint = QColor::fromRgba(m_selected ? AppTheme::primaryTint : AppTheme::neutralTint);
    const bool tinted = m_selected || m_hovered || isDown();
    QFont font = AppTheme::font(m_compact ? TextStyle::small : TextStyle::body);
    font.setWeight(m_selected ? QFont::DemiBold : QFont::Medium);

    if (!m_compact) {
        // The half-pixel inset keeps the outline inside the widget's rect.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(hasFocus() ? QPen(QColor::fromRgba(AppTheme::secondary), 2) : QPen(Qt::NoPen));
        painter.setBrush(tinted ? tint : QColor(Qt::transparent));
        painter.drawRoundedRect(box, AppTheme::controlRadius, AppTheme::controlRadius);
        // At the 44-px row height, the 20-px icon sits at y 12 and 12 px from the left; the text
        // starts at x 44 so it clears the icon.
        const QRectF iconRect(12, (height() - 20) / 2.0, 20, 20);
        paintMaterialIcon(painter, iconRect, sectionIconName(m_section), m_selected ? accent : grey);
        painter.setFont(font);
        painter.setPen(m_selected ? accent : grey);
        const QRect textRect = rect().adjusted(44, 0, -12, 0);
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font).elidedText(text(), Qt::ElideRight, textRect.width()));
        return;
    }

    // Compact: a tinted pill behind the icon marks the selection, the label sits below.
    const QRectF pill((width() - 52) / 2.0, 6, 52, 30);
    painter.setPen(hasFocus() ? QPen(QColor::fromRgba(AppTheme::secondary), 2) : QPen(Qt::NoPen));
    painter.setBrush(tinted ? tint : QColor(Qt::transparent));
    painter.drawRoundedRect(pill, 15, 15);
    paintMaterialIcon(painter, pill.adjusted(15, 4, -15, -4), sectionIconName(m_section), m_selected ? accent : grey);
    painter.setFont(font);
    painter.setPen(m_selected ? accent : grey);
    // The label band runs from y 38 to y 56, inside the 60-px compact height, with 2-px side
    // margins.
    const QRect textRect(2, 38, width() - 4, 18);
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, textRect.width()));
}

SectionList::SectionList(bool compact, QWidget* parent)
    : QWidget(parent), m_compact(compact), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
}

void SectionList::setSections(const std::vector<AppSection>& sections, AppSection selected) {
    // An unchanged list keeps the existing items, so only the selection below is updated.
    if (sections != m_sections) {
        for (SidebarItem* item : m_items) {
            // Deleting a widget also removes it from the layout.
            delete item;
        }
        m_items.clear();
        m_sections = sections;
        for (const AppSection section : sections) {
            auto* item = new SidebarItem(section, m_compact, this);
            // The section is captured by value, so each item reports its own section.
            connect(item, &SidebarItem::clicked, this, [this, section] { emit sectionChosen(section); });
            m_layout->addWidget(item);
            m_items.push_back(item);
        }
    }
    for (SidebarItem* item : m_items) {
        // If `selected` is not in the list, no item ends up selected.
        item->setSelected(item->section() == selected);
    }
}

SidebarItem* SectionList::itemFor(AppSection section) const {
    for (SidebarItem* item : m_items) {
        if (item->section() == section) {
            return item;
        }
    }
    // Returns nullptr when the section has no item in the current list.
    return nullptr;
}

} // namespace tallymed
