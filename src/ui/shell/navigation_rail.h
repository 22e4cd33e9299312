#pragma once

#include "ui/shell/app_section.h"

#include <QFrame>

#include <vector>

namespace tallymed {

class SectionList;
class SidebarItem;

// The compact sidebar of medium-width windows: a navigation rail with the icon and the label of
// every visible section, the selected one marked.
class NavigationRail : public QFrame {
    Q_OBJECT

public:
    static constexpr int railWidth = 88;

    explicit NavigationRail(QWidget* parent = nullptr);

    void setSections(const std::vector<AppSection>& sections, AppSection selected);
    std::vector<AppSection> sections() const;
    SidebarItem* itemFor(AppSection section) const;

signals:
    void sectionChosen(AppSection section);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SectionList* m_items;
};

} // namespace tallymed
