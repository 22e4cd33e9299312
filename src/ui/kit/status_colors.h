#pragma once

#include "ui/kit/status_tone.h"

#include <QColor>
#include <QString>

namespace tallymed {

// The colour set of one tone. Kit-internal: screens pass a StatusTone to a control instead of
// picking colours themselves.
struct StatusColors {
    QColor foreground; // text and icon
    QColor background;
    QColor border;
    QString iconName; // the tone's default Material Icons ligature name

    // The fixed colour set of a tone.
    static StatusColors forTone(StatusTone tone);
};

} // namespace tallymed
