/*
 * Fills the widget with a single empty-state block (a lock icon, a heading and a hint to ask an
 * admin), with a stretch below so it sits at the top.
 */
#include "ui/settings/no_access_panel.h"

#include "ui/kit/empty_state.h"

#include <QVBoxLayout>

namespace tallymed {

NoAccessPanel::NoAccessPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("noAccessPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EmptyState(QStringLiteral("lock"), QStringLiteral("Permission required."),
                                     QStringLiteral("Ask an admin to update your local account permissions.")));
    layout->addStretch(1);
}

} // namespace tallymed
