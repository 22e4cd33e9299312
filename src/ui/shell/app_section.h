#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tallymed {

class AppState;

// The sections of the application, in navigation order.
enum class AppSection { dashboard, pos, products, inventory, suppliers, reports, settings };

// Every section in navigation order.
const std::vector<AppSection>& allSections();
// The label shown in the navigation and the top bar ("Sales / POS" for pos).
QString sectionLabel(AppSection section);
// The Material Icons name of the section's navigation icon.
QString sectionIconName(AppSection section);
// The permission keys of which the user must hold at least one to see the section; empty for the
// dashboard, which every signed-in user sees.
const std::vector<std::string>& sectionPermissions(AppSection section);
// Whether the signed-in user may open the section (false for everything but the dashboard when
// nobody is signed in).
bool isSectionVisible(AppSection section, const AppState& state);
// The sections the signed-in user may open, in navigation order; never empty.
std::vector<AppSection> visibleSections(const AppState& state);
// The section a function key selects: F1 dashboard, F2 pos, F3 products, F4 inventory.
std::optional<AppSection> sectionForFunctionKey(int key);

} // namespace tallymed
