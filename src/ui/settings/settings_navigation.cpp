/*
 * Builds a vertical list of buttons, one per settings entry in the order of allSettingsEntries,
 * and reports clicks through entrySelected. A click does not select anything by itself:
 * setSelected must be called. It restyles every button, and it gives the selected one the primary
 * colour, a tint, bold text and no focus border.
 */
#include "ui/settings/settings_navigation.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace tallymed {

SettingsNavigation::SettingsNavigation(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsNavigation"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (SettingsEntry entry : allSettingsEntries) {
        // "&" would otherwise mark a mnemonic ("Printer & Receipts", "Users & Roles").
        auto* button = new QPushButton(QString(settingsEntryLabel(entry)).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The accessible name keeps the label without the doubled ampersand.
        button->setAccessibleName(settingsEntryLabel(entry));
        button->setObjectName(QStringLiteral("settingsEntryButton"));
        // The entry's integer value is stored as a dynamic property, so a button can be matched to
        // its entry by that property.
        button->setProperty("settingsEntry", static_cast<int>(entry));
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedHeight(40);
        button->setIconSize(QSize(20, 20));
        connect(button, &QPushButton::clicked, this, [this, entry] { emit entrySelected(entry); });
        column->addWidget(button);
        m_buttons.emplace(entry, button);
    }
    column->addStretch(1);
    // Restyling here gives every button its icon and style before any entry is selected.
    restyle();
}

void SettingsNavigation::setSelected(SettingsEntry entry) {
    // Selecting the current entry again skips restyling all the buttons.
    if (entry == m_selected) {
        return;
    }
    m_selected = entry;
    restyle();
}

void SettingsNavigation::restyle() {
    for (const auto& [entry, button] : m_buttons) {
        const bool selected = entry == m_selected;
        // Icon and text share one colour, so the icon is regenerated each time the state changes.
        const QRgb color = selected ? AppTheme::primary : AppTheme::muted;
        button->setIcon(materialIcon(settingsEntryIconName(entry), QColor::fromRgba(color)));
        // The tint marks the selected entry; a click also gives it the focus, and a focus frame on
        // top of the tint drew it twice. The frame stays for the other entries, which the keyboard
        // reaches with Tab.
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 12px; border: none;"
                                             " outline: none; border-radius: %1px; background: %2; color: %3;"
                                             " font-weight: %4; }"
                                             " QPushButton:hover { background: %5; }"
                                             " QPushButton:focus { border: %6; }")
                                  .arg(AppTheme::controlRadius)
                                  .arg(AppTheme::css(selected ? AppTheme::primaryTint : 0x00000000u),
                                       AppTheme::css(color), selected ? QStringLiteral("600") : QStringLiteral("400"),
                                       AppTheme::css(selected ? AppTheme::primaryTint : AppTheme::neutralTint),
                                       selected
                                           ? QStringLiteral("none")
                                           : QStringLiteral("2px solid %1").arg(AppTheme::css(AppTheme::secondary))));
        // The description marks the selected entry for assistive tools and is cleared on all the
        // others.
        button->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    }
}

} // namespace tallymed
