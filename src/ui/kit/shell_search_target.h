#pragma once

#include <QString>

namespace tallymed {

// A section screen that narrows its own list by the text of the shell's top-bar search field. The
// shell hands it the text on every edit and when the screen is created, so the search the user
// typed follows them between such screens; a section that is not one sends Enter on to the
// products list.
class ShellSearchTarget {
public:
    virtual ~ShellSearchTarget() = default;
    virtual void applyShellSearch(const QString& text) = 0;
};

} // namespace tallymed
