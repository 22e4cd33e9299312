/*
 * Tracks, for each list, whether it was reloaded or which ids were patched. Once a list is
 * reloaded, its ids are dropped and later touches are ignored, so a reload wins in merge whichever
 * side had it.
 */
#include "workspace_change.h"

#include <algorithm>

namespace tallymed {

WorkspaceChange WorkspaceChange::everything() {
    WorkspaceChange change;
    for (Entry& e : change.m_lists) {
        e.reloaded = true;
    }
    return change;
}

void WorkspaceChange::reload(WorkspaceList list) {
    Entry& e = entry(list);
    e.reloaded = true;
    e.ids.clear();
}

void WorkspaceChange::touch(WorkspaceList list, const std::string& id) {
    Entry& e = entry(list);
    // The linear search keeps ids unique in first-touched order: touching a, b, a leaves [a, b].
    if (e.reloaded || std::find(e.ids.begin(), e.ids.end(), id) != e.ids.end()) {
        return;
    }
    e.ids.push_back(id);
}

void WorkspaceChange::merge(const WorkspaceChange& other) {
    // Index i converts back to the enum because m_lists is sized by count_ and laid out in enum
    // order.
    for (std::size_t i = 0; i < m_lists.size(); ++i) {
        const auto list = static_cast<WorkspaceList>(i);
        if (other.m_lists[i].reloaded) {
            reload(list);
        }
        for (const std::string& id : other.m_lists[i].ids) {
            touch(list, id);
        }
    }
}

bool WorkspaceChange::empty() const {
    return std::none_of(m_lists.begin(), m_lists.end(), [](const Entry& e) { return e.reloaded || !e.ids.empty(); });
}

} // namespace tallymed
