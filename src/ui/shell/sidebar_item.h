#pragma once

#include "ui/shell/app_section.h"

#include <QAbstractButton>

#include <vector>

class QVBoxLayout;

namespace tallymed {

// One section in the navigation. The row form (full sidebar) shows the icon and the label on one
// line; the compact form (navigation rail) shows the icon above a small label. The selected item
// is tinted, in the accent colour with a bold label; the others are grey.
class SidebarItem : public QAbstractButton {
    Q_OBJECT

public:
    SidebarItem(AppSection section, bool compact, QWidget* parent = nullptr);

    AppSection section() const { return m_section; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isCompact() const { return m_compact; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppSection m_section;
    bool m_compact;
    bool m_selected = false;
    bool m_hovered = false;
};

// The items of a navigation list (the full sidebar or the rail), one per visible section in a
// column with gaps of 4. The items are rebuilt only when the list of sections changes.
class SectionList : public QWidget {
    Q_OBJECT

public:
    explicit SectionList(bool compact, QWidget* parent = nullptr);

    // Shows these sections with one selected.
    void setSections(const std::vector<AppSection>& sections, AppSection selected);
    const std::vector<AppSection>& sections() const { return m_sections; }
    SidebarItem* itemFor(AppSection section) const;

signals:
    void sectionChosen(AppSection section);

private:
    bool m_compact;
    std::vector<AppSection> m_sections;
    std::vector<SidebarItem*> m_items;
    QVBoxLayout* m_layout;
};

} // namespace tallymed
