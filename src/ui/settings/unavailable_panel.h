#pragma once

#include <QWidget>

namespace tallymed {

// The stand-in of a settings panel that is not part of this build (cloud sync, backup): it says
// so plainly instead of offering controls that do nothing.
class UnavailablePanel : public QWidget {
    Q_OBJECT

public:
    UnavailablePanel(const QString& iconName, const QString& title, QWidget* parent = nullptr);
};

} // namespace tallymed
