#pragma once

#include "app/app_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// Remembers which revision of one controller list a view has drawn, and says at each `changed()`
// what the view must do to catch up: nothing (the list did not move), patch the records named by
// `ids()` (the list moved by exactly this notification's patch) or start again from the list
// (first draw, a reload, or a change the view did not hear).
class WorkspaceListWatch {
public:
    enum class Step { none, patch, reset };

    explicit WorkspaceListWatch(WorkspaceList list) : m_list(list) {}

    // The step for the notification being delivered; afterwards the view counts as caught up.
    Step next(const AppState& state) {
        const std::uint64_t revision = state.revision(m_list);
        const WorkspaceChange& change = state.lastChange();
        Step step = Step::reset;
        if (m_drawn == revision) {
            step = Step::none;
        } else if (m_drawn && revision == *m_drawn + 1 && !change.reloaded(m_list) && !change.ids(m_list).empty()) {
            step = Step::patch;
        }
        m_drawn = revision;
        return step;
    }
    // Forgets what was drawn: the next step is a reset.
    void invalidate() { m_drawn.reset(); }
    // The records to patch.
    const std::vector<std::string>& ids(const AppState& state) const { return state.lastChange().ids(m_list); }

private:
    WorkspaceList m_list;
    std::optional<std::uint64_t> m_drawn;
};

} // namespace tallymed
