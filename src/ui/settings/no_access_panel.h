#pragma once

#include <QWidget>

namespace tallymed {

// What an entry of the settings screen shows to a user without the permission it needs: a lock,
// "Permission required." and who to ask.
class NoAccessPanel : public QWidget {
    Q_OBJECT

public:
    explicit NoAccessPanel(QWidget* parent = nullptr);
};

} // namespace tallymed
