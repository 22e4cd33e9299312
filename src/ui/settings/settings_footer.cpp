/*
 * Lays out a right-aligned pair of buttons and keeps their callbacks apart from the buttons.
 * setActions stores the callbacks, and setBusy decides whether the buttons get them or empty
 * actions.
 */
#include "ui/settings/settings_footer.h"

#include "ui/kit/app_button.h"

#include <QHBoxLayout>

namespace tallymed {

SettingsFooter::SettingsFooter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(12);
    row->addStretch(1);
    m_reopen = new AppButton(QStringLiteral("Reopen Walkthrough"), {}, AppButtonVariant::secondary, AppButtonSize::md,
                             QStringLiteral("checklist"));
    m_reopen->setObjectName(QStringLiteral("reopenWalkthroughButton"));
    m_save = new AppButton(QStringLiteral("Save Settings"), {}, AppButtonVariant::primary, AppButtonSize::md,
                           QStringLiteral("save"));
    m_save->setObjectName(QStringLiteral("saveSettingsButton"));
    row->addWidget(m_reopen);
    row->addWidget(m_save);
}

void SettingsFooter::setActions(std::function<void()> reopenWalkthrough, std::function<void()> save) {
    m_reopenAction = std::move(reopenWalkthrough);
    m_saveAction = std::move(save);
    // Reapplies the current busy state, so actions given during a busy period reach the buttons
    // only after setBusy(false).
    setBusy(m_busy);
}

void SettingsFooter::setBusy(bool busy) {
    m_busy = busy;
    m_save->setText(busy ? QStringLiteral("Saving...") : QStringLiteral("Save Settings"));
    // Both buttons follow the same flag, and this is the only place that hands them their
    // callbacks.
    m_save->setAction(busy ? AppButton::Action() : AppButton::Action(m_saveAction));
    m_reopen->setAction(busy ? AppButton::Action() : AppButton::Action(m_reopenAction));
}

} // namespace tallymed
