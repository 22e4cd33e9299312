/*
 * Builds a checkable rounded pill whose colours all come from one stylesheet with checked,
 * disabled and hover rules. restyle() keeps a check icon in step with the checked state, and it
 * runs at construction and from checkStateSet().
 */
#include "ui/settings/selectable_chip.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

namespace tallymed {

SelectableChip::SelectableChip(const QString& label, QWidget* parent) : QPushButton(label, parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(chipHeight);
    setIconSize(QSize(16, 16));
    // %2 is half of chipHeight (16 for 32), which makes both ends of the pill fully round.
    setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: %2px; background: %3; color: %4;"
                                 " padding: 0 12px; font-size: 13px; }"
                                 " QPushButton:checked { border-color: %5; background: %6; color: %7;"
                                 " font-weight: 600; }"
                                 " QPushButton:disabled { color: %8; }"
                                 " QPushButton:hover:enabled { border-color: %9; }")
                      .arg(AppTheme::css(AppTheme::divider))
                      .arg(chipHeight / 2)
                      .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::ink),
                           AppTheme::css(AppTheme::secondary), AppTheme::css(AppTheme::primaryTint),
                           AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::hint),
                           AppTheme::css(AppTheme::strongBorder)));
    restyle();
}

void SelectableChip::checkStateSet() {
    QPushButton::checkStateSet();
    restyle();
}

void SelectableChip::restyle() {
    // An unchecked chip gets an empty icon, so no check mark is drawn before its label.
    setIcon(isChecked() ? materialIcon(QStringLiteral("check"), QColor::fromRgba(AppTheme::primary)) : QIcon());
}

} // namespace tallymed
