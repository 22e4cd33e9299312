#pragma once

#include "ui/settings/settings_entry.h"

#include <QWidget>

#include <map>

class QPushButton;

namespace tallymed {

// The settings screen's own navigation: the eight entries as rows, the selected one bold in the
// accent colour on a tinted background. Clicking a row emits entrySelected(); the screen decides
// and calls setSelected().
class SettingsNavigation : public QWidget {
    Q_OBJECT

public:
    explicit SettingsNavigation(QWidget* parent = nullptr);

    void setSelected(SettingsEntry entry);
    SettingsEntry selected() const { return m_selected; }
    QPushButton* button(SettingsEntry entry) const { return m_buttons.at(entry); }

signals:
    void entrySelected(SettingsEntry entry);

private:
    void restyle();

    SettingsEntry m_selected = SettingsEntry::pharmacyProfile;
    std::map<SettingsEntry, QPushButton*> m_buttons;
};

} // namespace tallymed
