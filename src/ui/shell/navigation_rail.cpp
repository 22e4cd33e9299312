#include "ui/shell/navigation_rail.h"

#include "ui/kit/theme.h"
#include "ui/shell/sidebar_item.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallymed {

NavigationRail::NavigationRail(QWidget* parent) : QFrame(parent), m_itemLayout(new QVBoxLayout) {
    setObjectName(QStringLiteral("navigationRail"));
    setFixedWidth(railWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 16, 8, 16);
    layout->setSpacing(0);
    // The brand mark shrinks to its first letter where the full word has no room.
    auto* brand = new QLabel(QStringLiteral("T"));
    brand->setObjectName(QStringLiteral("railBrandLabel"));
    brand->setToolTip(QStringLiteral("TALLYMED"));
    QFont brandFont = AppTheme::font(TextStyle::drawerTitle);
    brandFont.setWeight(QFont::Bold);
    AppTheme::styleText(brand, TextStyle::drawerTitle, AppTheme::primary);
    brand->setFont(brandFont);
    brand->setAlignment(Qt::AlignHCenter);
    layout->addWidget(brand);
    layout->addSpacing(16);
    m_itemLayout->setContentsMargins(0, 0, 0, 0);
    m_itemLayout->setSpacing(4);
    layout->addLayout(m_itemLayout);
    layout->addStretch(1);
}

SidebarItem* NavigationRail::itemFor(AppSection section) const {
    for (SidebarItem* item : m_items) {
        if (item->section() == section) {
            return item;
        }
    }
    return nullptr;
}

void NavigationRail::setSections(const std::vector<AppSection>& sections, AppSection selected) {
    if (sections != m_sections) {
        for (SidebarItem* item : m_items) {
            delete item;
        }
        m_items.clear();
        m_sections = sections;
        for (const AppSection section : sections) {
            auto* item = new SidebarItem(section, true, this);
            connect(item, &SidebarItem::clicked, this, [this, section] { emit sectionChosen(section); });
            m_itemLayout->addWidget(item);
            m_items.push_back(item);
        }
    }
    for (SidebarItem* item : m_items) {
        item->setSelected(item->section() == selected);
    }
}

void NavigationRail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(AppTheme::surface));
}

} // namespace tallymed
