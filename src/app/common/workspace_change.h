#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tallymed {

// The lists a screen can draw from the controller, one entry each in a WorkspaceChange.
enum class WorkspaceList : std::uint8_t {
    users,
    paymentMethods,
    suppliers,
    products,     // products(): ids are product ids
    inventory,    // inventory(): ids are batch ids
    sales,        // recentSales() and todaySales()
    alerts,       // lowStock() and expiringSoon()
    dashboard,    // dashboardMetrics(), onboardingStatus(), dailySalesTotals()
    count_
};

// What one notification of the controller changed in its lists. A list is either untouched,
// patched (only the records whose ids are listed changed in place or were inserted; every other
// record is the one a view already holds, at the same relative order) or reloaded (replaced
// whole: a view starts again from the list). The session, the busy flag and the error are not
// lists: every notification may change them and they are cheap to read again.
class WorkspaceChange {
public:
    // A change that reloads every list: the safe answer when nothing finer is known.
    static WorkspaceChange everything();

    void reload(WorkspaceList list);
    // Marks `id` as changed or inserted in `list`; ignored once the list is reloaded.
    void touch(WorkspaceList list, const std::string& id);
    // Adds what `other` changed to this change (a reload wins over patches).
    void merge(const WorkspaceChange& other);

    bool reloaded(WorkspaceList list) const { return entry(list).reloaded; }
    // Reloaded, or patched with at least one id.
    bool touched(WorkspaceList list) const { return entry(list).reloaded || !entry(list).ids.empty(); }
    // The changed or inserted records of a patched list, without repeats, in the order touched.
    // Empty for an untouched or reloaded list.
    const std::vector<std::string>& ids(WorkspaceList list) const { return entry(list).ids; }
    bool empty() const;

    bool operator==(const WorkspaceChange&) const = default;

private:
    struct Entry {
        bool reloaded = false;
        std::vector<std::string> ids;
        bool operator==(const Entry&) const = default;
    };
    const Entry& entry(WorkspaceList list) const { return m_lists[static_cast<std::size_t>(list)]; }
    Entry& entry(WorkspaceList list) { return m_lists[static_cast<std::size_t>(list)]; }

    std::array<Entry, static_cast<std::size_t>(WorkspaceList::count_)> m_lists;
};

} // namespace tallymed
