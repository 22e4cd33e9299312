/*
 * Shows an empty state with the given icon and title and the fixed text "Not set up in this
 * build.", with a stretch below that keeps it at the top.
 */
#include "ui/settings/unavailable_panel.h"

#include "ui/kit/empty_state.h"

#include <QVBoxLayout>

namespace tallymed {

UnavailablePanel::UnavailablePanel(const QString& iconName, const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("unavailablePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EmptyState(iconName, title, QStringLiteral("Not set up in this build.")));
    layout->addStretch(1);
}

} // namespace tallymed
