/*
 * Builds the narrow navigation column: a frame fixed at railWidth holding a one-letter brand label
 * above a SectionList constructed with true, with a stretch below. Its section methods forward to
 * that list, and the list's sectionChosen is re-emitted as the rail's own signal.
 */
#include "ui/shell/navigation_rail.h"

#include "ui/kit/theme.h"
#include "ui/shell/sidebar_item.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallymed {

NavigationRail::NavigationRail(QWidget* parent) : QFrame(parent), m_items(new SectionList(true)) {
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
    layout->addWidget(m_items);
    // Signal-to-signal, so the shell connects to the rail alone and never to the inner list.
    connect(m_items, &SectionList::sectionChosen, this, &NavigationRail::sectionChosen);
    // The stretch after the list keeps the items at the top when the rail is taller than they are.
    layout->addStretch(1);
}

SidebarItem* NavigationRail::itemFor(AppSection section) const { return m_items->itemFor(section); }

std::vector<AppSection> NavigationRail::sections() const { return m_items->sections(); }

void NavigationRail::setSections(const std::vector<AppSection>& sections, AppSection selected) {
    m_items->setSections(sections, selected);
}

void NavigationRail::paintEvent(QPaintEvent*) {
    // This replaces QFrame's painting, so only the flat surface fill is drawn and no frame border.
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(AppTheme::surface));
}

} // namespace tallymed
