#pragma once

#include "ui/shell/app_section.h"

#include <QAbstractButton>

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

} // namespace tallymed
