#pragma once

#include "../models/entities.h"
#include "row.h"
#include "store_unit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

class SetupStore;
class UsersStore;

// The tables of a pulled snapshot that the append-only merge reads, in local form
// (AppDatabase::snapshotRows), with the snapshot's pharmacy id.
struct CloudMergeInput {
    std::string pharmacyId;
    std::vector<Row> stockBatches;
    std::vector<Row> sales;
    std::vector<Row> stockMovements;
    std::vector<Row> saleItems;
    std::vector<Row> auditEvents;
};

// The cloud side of the store: the append-only merge of another workstation's sales and stock
// receipts, the cloud account session, the sync marks, and the local account and finished setup of
// a workstation that joins from the cloud. SQL in cloud_sync_sql.h.
class CloudSyncStore : public StoreUnit {
public:
    CloudSyncStore(StoreConnection& connection, SetupStore& setup, UsersStore& users)
        : StoreUnit(connection), m_setup(setup), m_users(users) {}

    // Copies the snapshot's new batches (with their receipt movements) and new sales (with their
    // movements, items and audit events) in one transaction and returns new batches plus new
    // sales; 0 when nothing is new, with nothing written. The caller checks integrity after.
    std::int64_t mergeAppendOnly(const CloudMergeInput& input);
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
    bool exists(const char* sql, const SqlValue& id, const std::string& pharmacyId);
    // Inserts a snapshot row with IGNORE; its field names must be columns of `table`. Returns
    // whether a row was written.
    bool insertIgnoring(const char* table, const Row& row);
    const std::vector<std::string>& columnsOf(const char* table);

    SetupStore& m_setup;
    UsersStore& m_users;
    std::vector<std::pair<std::string, std::vector<std::string>>> m_columns;
};

} // namespace tallymed
