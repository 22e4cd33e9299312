#pragma once

#include "../models/entities.h"
#include "row.h"
#include "store_unit.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

namespace tallymed {

class SetupStore;
class UsersStore;

// The tables of a pulled snapshot, in local form (AppDatabase::snapshotRows), by table name, with
// the snapshot's pharmacy id. A table the snapshot does not carry is simply absent.
struct CloudMergeInput {
    std::string pharmacyId;
    std::vector<std::pair<std::string, std::vector<Row>>> tables;

    const std::vector<Row>& rowsOf(std::string_view table) const;
};

// How the merge treats one snapshot table.
enum class CloudMergeKind {
    // Both registers edit these: a record unknown here is inserted, one held on both sides takes
    // the newer "updated_at" (a tie goes to the cloud); a deletion is an edit of "deleted_at".
    versioned,
    // Stock batches: new ones arrive with the cloud's units left; for a batch held here only the
    // fields other than the count follow the newer edit, the count moves with the movements.
    stockBatches,
    // Movements: new rows are inserted and move the count of a batch this workstation held.
    stockMovements,
    // Written once by the register that made them: new rows are inserted, nothing is changed.
    appendOnly,
    // Append-only records in their own right (a refund, a cash float, a day's closing): inserted
    // like appendOnly, and each new one counts among the merged records.
    appendOnlyRecord,
};

struct CloudMergeTable {
    const char* name;
    std::vector<const char*> key;
    CloudMergeKind kind;
};

// Parents before children, so every reference of a merged row is already here when it arrives.
// New append-only tables join the list after the rows they refer to.
const std::vector<CloudMergeTable>& cloudMergeTables();

// Why a batch's count went below zero when two registers sold the same units.
inline constexpr const char* oversoldReason = "oversold across registers";
inline constexpr const char* oversoldMovementType = "oversold";

// The cloud side of the store: the append-only merge of another workstation's sales and stock
// receipts, the cloud account session, the sync marks, and the local account and finished setup of
// a workstation that joins from the cloud. SQL in cloud_sync_sql.h.
class CloudSyncStore : public StoreUnit {
public:
    CloudSyncStore(StoreConnection& connection, SetupStore& setup, UsersStore& users)
        : StoreUnit(connection), m_setup(setup), m_users(users) {}

    // Merges a pulled snapshot into this workstation in one transaction (see CloudMergeKind) and
    // returns the records inserted or changed, movements, sale items and audit events not
    // counted; 0 when nothing differs, with nothing written. The caller checks integrity after.
    std::int64_t mergeSnapshot(const CloudMergeInput& input);
    // The same rules for rows pulled as changes, with two differences: a row whose references are
    // not here yet (or that this file cannot take yet) is left out and added to `waiting` instead
    // of failing the merge, and every batch the merge touched gets its count from its ledger
    // (never below zero, no "oversold" movement: the cloud records overdraws). The transaction is
    // the caller's when one is open.
    std::int64_t mergeChanges(const CloudMergeInput& input, std::set<const Row*>& waiting);
    void markCloudMerged(const std::string& pulledAt, std::int64_t revision);
    void markCloudPushed(const std::string& syncedAt, std::int64_t revision,
                         const std::optional<std::string>& stillChangedSince);
    void markCloudPulled(const std::string& pulledAt, std::int64_t revision);
    void saveCloudAccountSession(const std::string& accessToken, const std::string& pharmacyId,
                                 const std::string& refreshToken, const std::string& userId);
    AppUser cacheCloudUser(const std::string& email, const std::string& displayName, const std::string& password,
                           const std::string& pharmacyId, const std::string& role, const std::string& userId);
    void markSetupCompleteFromCloud();

private:
    std::int64_t merge(const CloudMergeInput& input, std::set<const Row*>* waiting);
    // The first reference of a pulled change that is not here yet, as the merge's message; none
    // when every one is.
    const char* missingChangeReference(const char* table, const Row& row, const std::string& pharmacyId);
    const char* missingReference(const char* table, const Row& row, const std::string& pharmacyId);
    bool exists(const char* sql, const SqlValue& id, const std::string& pharmacyId);
    // Inserts a snapshot row with IGNORE; its field names must be columns of `table`. Returns
    // whether a row was written.
    bool insertIgnoring(const char* table, const Row& row);
    // Writes the row's fields, except the key's and `skip`, over the stored row with that key.
    void updateFrom(const char* table, const std::vector<const char*>& key, const Row& row,
                    const std::vector<std::string>& skip);
    std::optional<Row> storedRow(const CloudMergeTable& table, const Row& row, const std::string& pharmacyId);
    void checkReferences(const char* table, const Row& row, const std::string& pharmacyId);
    const std::vector<std::string>& columnsOf(const char* table);

    SetupStore& m_setup;
    UsersStore& m_users;
    std::vector<std::pair<std::string, std::vector<std::string>>> m_columns;
};

} // namespace tallymed
