#pragma once

#include "../models/change_sync_records.h"
#include "store_unit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallymed {

class CloudSyncStore;

// The change sync's side of the store: the outbox that triggers fill as rows are written (once
// recording has started), its pages for the push and their acknowledgement, the inbox of pulled
// rows, their merge and the import of a joined workspace. SQL in change_sync_sql.h.
class ChangeSyncStore : public StoreUnit {
public:
    ChangeSyncStore(StoreConnection& connection, CloudSyncStore& cloud) : StoreUnit(connection), m_cloud(cloud) {}

    // The statements that give a file the outbox, the flags, the inbox and the triggers; each may
    // run again on a file that has them.
    static std::vector<std::string> schemaStatements();

    bool changeRecordingStarted();
    // Queues every synced row of the pharmacy (parents first), sets recording on and
    // "cloud_changes_started"; one transaction. Returns the rows queued; 0 and nothing written
    // when already started.
    std::int64_t startChangeRecording(const std::string& pharmacyId);
    std::int64_t pendingChangeCount();
    // The oldest `maxRows` outbox rows in their current form, or the page sent before and not yet
    // acknowledged (same push id, its rows that have not changed since); none when nothing waits.
    std::optional<ChangePushPage> nextChangePushPage(const std::string& pharmacyId, const std::string& deviceCode,
                                                     std::size_t maxRows);
    // The page's outbox rows leave (a row changed since sits past the page and stays).
    void acknowledgeChangePush(const ChangePushPage& page);
    std::int64_t pulledChangeSeq();
    // Parses a pull-changes answer, stages its rows and moves the cursor in one transaction; a
    // malformed answer throws std::runtime_error and stages nothing.
    PulledChangePage stagePulledChanges(std::string_view answerJson, const std::string& pharmacyId);
    std::int64_t stagedChangeCount();
    // Merges the staged rows by the snapshot merge's rules, in one transaction with `applying`
    // set; rows whose references are not here yet stay staged. Returns the merged records.
    std::int64_t applyStagedChanges(const std::string& pharmacyId);
    // A join: every local row replaced by the staged rows, this workstation's own settings kept,
    // setup marked as from the cloud; inbox and outbox emptied, recording on. One transaction.
    void importStagedChanges(const std::string& pharmacyId);

private:
    void requirePharmacy(const std::string& pharmacyId);

    CloudSyncStore& m_cloud;
};

} // namespace tallymed
