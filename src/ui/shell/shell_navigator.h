#pragma once

#include "ui/shell/app_section.h"

namespace tallymed {

// What the shell offers its section screens: the dashboard's and the settings screen's own links
// switch sections through it. A section that is not visible to the signed-in user is ignored.
class ShellNavigator {
public:
    virtual ~ShellNavigator() = default;
    virtual void selectSection(AppSection section) = 0;
    virtual AppSection selectedSection() const = 0;

protected:
    ShellNavigator() = default;
    ShellNavigator(const ShellNavigator&) = default;
    ShellNavigator& operator=(const ShellNavigator&) = default;
};

} // namespace tallymed
