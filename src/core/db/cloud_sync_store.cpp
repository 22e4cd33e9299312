#include "cloud_sync_store.h"

#include "../auth/permissions.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/text.h"
#include "cloud_sync_sql.h"
#include "settings_keys.h"
#include "setup_store.h"
#include "users_store.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tallymed {

namespace {

const char* const differentPharmacy = "Cloud snapshot is for a different pharmacy.";
const char* const receiptUnknownProduct = "Cloud stock receipt references a product this workstation does not know.";
const char* const receiptUnknownSupplier = "Cloud stock receipt references a supplier this workstation does not know.";
const char* const receiptUnknownUser = "Cloud stock receipt references a user this workstation does not know.";
const char* const receiptUnknownBatch = "Cloud stock receipt references a stock batch this workstation does not know.";
const char* const receiptNotAddition = "Cloud merge only supports stock receipt additions.";
const char* const saleUnknownCashier = "Cloud sale references a cashier this workstation does not know.";
const char* const saleUnknownProduct = "Cloud sale references a product this workstation does not know.";
const char* const saleUnknownUser = "Cloud sale references a user this workstation does not know.";
const char* const saleUnknownBatch = "Cloud sale references a stock batch this workstation does not know.";
const char* const saleNotDeduction = "Cloud merge only supports completed sale deductions.";
const char* const saleMakesStockNegative =
    "Cloud sale would make local stock negative. Pull manually before continuing.";

const char* const adjustmentUnknownReference =
    "Cloud stock adjustment references a product, user or stock batch this workstation does not know.";
const char* const adjustmentMakesStockNegative =
    "Cloud stock adjustment would make local stock negative. Pull manually before continuing.";

const SqlValue nullValue{};

const SqlValue& field(const Row& row, std::string_view name) {
    const SqlValue* v = row.find(name);
    return v == nullptr ? nullValue : *v;
}

bool isNull(const SqlValue& v) {
    return std::holds_alternative<std::monostate>(v);
}

// A value as text for matching ids and receipt numbers across tables; none for NULL.
std::optional<std::string> keyOf(const SqlValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return std::to_string(*i);
    }
    return std::nullopt;
}

// A quantity truncated to an integer; 0 when missing or not a number.
std::int64_t truncatedQuantity(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&v); d != nullptr && std::isfinite(*d) && std::fabs(*d) < 9.0e18) {
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

bool textEquals(const SqlValue& v, std::string_view text) {
    const auto* s = std::get_if<std::string>(&v);
    return s != nullptr && *s == text;
}

bool contains(const std::set<std::string>& set, const SqlValue& v) {
    const auto key = keyOf(v);
    return key && set.count(*key) > 0;
}

std::string quoted(const std::string& identifier) {
    std::string out = "\"";
    for (const char c : identifier) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    return out + "\"";
}

} // namespace

bool CloudSyncStore::exists(const char* sql, const SqlValue& id, const std::string& pharmacyId) {
    return !isNull(id) && !query(sql, {id, pharmacyId}).empty();
}

const std::vector<std::string>& CloudSyncStore::columnsOf(const char* table) {
    for (const auto& [name, columns] : m_columns) {
        if (name == table) {
            return columns;
        }
    }
    std::vector<std::string> columns;
    for (const Row& r : query(cloud_sync_sql::columnsOf, {std::string(table)})) {
        if (const auto key = keyOf(field(r, "name"))) {
            columns.push_back(*key);
        }
    }
    m_columns.emplace_back(table, std::move(columns));
    return m_columns.back().second;
}

bool CloudSyncStore::insertIgnoring(const char* table, const Row& row) {
    const auto& known = columnsOf(table);
    std::string sql = std::string("INSERT OR IGNORE INTO ") + table + " (";
    std::string marks;
    std::vector<SqlValue> values;
    const auto& names = row.columnNames();
    for (size_t i = 0; i < names.size(); ++i) {
        // Field names come from outside: only the table's own columns reach the SQL text.
        if (std::find(known.begin(), known.end(), names[i]) == known.end()) {
            throw std::runtime_error("table " + std::string(table) + " has no column named " + names[i]);
        }
        sql += (i ? ", " : "") + quoted(names[i]);
        marks += i ? ", ?" : "?";
        values.push_back(row.values()[i]);
    }
    if (names.empty()) {
        return false;
    }
    return execute(sql + ") VALUES (" + marks + ")", values) > 0;
}

std::int64_t CloudSyncStore::mergeAppendOnly(const CloudMergeInput& in) {
    const auto local = m_setup.loadPharmacy();
    if (!local || local->id != in.pharmacyId) {
        throw StateError(differentPharmacy);
    }
    const std::string& pharmacyId = in.pharmacyId;
    m_columns.clear();

    std::vector<const Row*> newBatches;
    std::set<std::string> newBatchIds;
    for (const Row& batch : in.stockBatches) {
        const SqlValue& id = field(batch, "id");
        if (!isNull(id) && !exists(cloud_sync_sql::batchOfPharmacy, id, pharmacyId)) {
            newBatches.push_back(&batch);
            if (const auto key = keyOf(id)) {
                newBatchIds.insert(*key);
            }
        }
    }
    std::vector<const Row*> newSales;
    std::set<std::string> newSaleIds;
    std::set<std::string> receiptNumbers;
    for (const Row& sale : in.sales) {
        const SqlValue& id = field(sale, "id");
        if (!isNull(id) && !exists(cloud_sync_sql::saleOfPharmacy, id, pharmacyId)) {
            newSales.push_back(&sale);
            if (const auto key = keyOf(id)) {
                newSaleIds.insert(*key);
            }
            if (const auto number = keyOf(field(sale, "receipt_number")); number && !number->empty()) {
                receiptNumbers.insert(*number);
            }
        }
    }
    // Stock adjustments are append-only movements of their own: one unknown here moves its batch
    // here as it moved it there.
    std::vector<const Row*> adjustmentMovements;
    for (const Row& movement : in.stockMovements) {
        if (const SqlValue& id = field(movement, "id"); textEquals(field(movement, "movement_type"), "adjustment") &&
                                                         !isNull(id) &&
                                                         !exists(cloud_sync_sql::movementOfPharmacy, id, pharmacyId)) {
            adjustmentMovements.push_back(&movement);
        }
    }
    if (newBatches.empty() && newSales.empty() && adjustmentMovements.empty()) {
        return 0;
    }

    std::vector<const Row*> receiptMovements;
    std::vector<const Row*> saleMovements;
    for (const Row& movement : in.stockMovements) {
        const SqlValue& type = field(movement, "reference_type");
        const SqlValue& reference = field(movement, "reference_id");
        if (textEquals(type, "stock_batch") && contains(newBatchIds, reference)) {
            receiptMovements.push_back(&movement);
        } else if (textEquals(type, "sale") && contains(newSaleIds, reference)) {
            saleMovements.push_back(&movement);
        }
    }
    std::vector<const Row*> saleItems;
    for (const Row& item : in.saleItems) {
        if (contains(newSaleIds, field(item, "sale_id"))) {
            saleItems.push_back(&item);
        }
    }
    std::vector<const Row*> auditEvents;
    for (const Row& event : in.auditEvents) {
        const auto* details = std::get_if<std::string>(&field(event, "details"));
        if (details == nullptr) {
            continue;
        }
        const auto mentions = [&](const std::set<std::string>& words) {
            return std::any_of(words.begin(), words.end(),
                               [&](const std::string& w) { return details->find(w) != std::string::npos; });
        };
        if (mentions(newSaleIds) || mentions(receiptNumbers)) {
            auditEvents.push_back(&event);
        }
    }

    const auto require = [&](const char* sql, const SqlValue& id, const char* message) {
        if (!exists(sql, id, pharmacyId)) {
            throw StateError(message);
        }
    };
    transaction([&] {
        for (const Row* batch : newBatches) {
            require(cloud_sync_sql::productOfPharmacy, field(*batch, "product_id"), receiptUnknownProduct);
            if (const SqlValue& supplier = field(*batch, "supplier_id"); !isNull(supplier)) {
                require(cloud_sync_sql::supplierOfPharmacy, supplier, receiptUnknownSupplier);
            }
            // A batch arrives with the cloud's units left; a count below zero is no receipt.
            if (truncatedQuantity(field(*batch, "quantity_remaining")) < 0) {
                throw StateError(receiptNotAddition);
            }
            insertIgnoring("stock_batches", *batch);
        }
        for (const Row* movement : receiptMovements) {
            require(cloud_sync_sql::productOfPharmacy, field(*movement, "product_id"), receiptUnknownProduct);
            require(cloud_sync_sql::userOfPharmacy, field(*movement, "created_by"), receiptUnknownUser);
            require(cloud_sync_sql::batchOfPharmacy, field(*movement, "batch_id"), receiptUnknownBatch);
            if (truncatedQuantity(field(*movement, "quantity")) < 1) {
                throw StateError(receiptNotAddition);
            }
            insertIgnoring("stock_movements", *movement);
        }
        for (const Row* sale : newSales) {
            require(cloud_sync_sql::userOfPharmacy, field(*sale, "cashier_id"), saleUnknownCashier);
            insertIgnoring("sales", *sale);
        }
        for (const Row* movement : saleMovements) {
            require(cloud_sync_sql::productOfPharmacy, field(*movement, "product_id"), saleUnknownProduct);
            require(cloud_sync_sql::userOfPharmacy, field(*movement, "created_by"), saleUnknownUser);
            const SqlValue& batchId = field(*movement, "batch_id");
            const auto batch =
                isNull(batchId) ? std::vector<Row>{} : query(cloud_sync_sql::batchOfPharmacy, {batchId, pharmacyId});
            if (batch.empty()) {
                throw StateError(saleUnknownBatch);
            }
            const std::int64_t quantity = truncatedQuantity(field(*movement, "quantity"));
            if (quantity >= 0) {
                throw StateError(saleNotDeduction);
            }
            // A batch that came with this merge already carries the cloud's units left.
            const bool localBatch = !contains(newBatchIds, batchId);
            const std::int64_t remaining = truncatedQuantity(field(batch.front(), "quantity_remaining")) + quantity;
            if (localBatch && remaining < 0) {
                throw StateError(saleMakesStockNegative);
            }
            // The units leave the batch only with a movement actually written, so a movement that
            // is somehow here already is never deducted twice.
            if (insertIgnoring("stock_movements", *movement) && localBatch) {
                execute(cloud_sync_sql::deductBatch, {remaining, field(*movement, "created_at"), batchId, pharmacyId});
            }
        }
        for (const Row* movement : adjustmentMovements) {
            require(cloud_sync_sql::productOfPharmacy, field(*movement, "product_id"), adjustmentUnknownReference);
            require(cloud_sync_sql::userOfPharmacy, field(*movement, "created_by"), adjustmentUnknownReference);
            const SqlValue& batchId = field(*movement, "batch_id");
            const auto batch =
                isNull(batchId) ? std::vector<Row>{} : query(cloud_sync_sql::batchOfPharmacy, {batchId, pharmacyId});
            if (batch.empty()) {
                throw StateError(adjustmentUnknownReference);
            }
            const bool localBatch = !contains(newBatchIds, batchId);
            const std::int64_t remaining =
                truncatedQuantity(field(batch.front(), "quantity_remaining")) + truncatedQuantity(field(*movement, "quantity"));
            if (localBatch && remaining < 0) {
                throw StateError(adjustmentMakesStockNegative);
            }
            if (insertIgnoring("stock_movements", *movement) && localBatch) {
                execute(cloud_sync_sql::deductBatch, {remaining, field(*movement, "created_at"), batchId, pharmacyId});
            }
        }
        for (const Row* item : saleItems) {
            require(cloud_sync_sql::productOfPharmacy, field(*item, "product_id"), saleUnknownProduct);
            require(cloud_sync_sql::batchOfPharmacy, field(*item, "batch_id"), saleUnknownBatch);
            insertIgnoring("sale_items", *item);
        }
        for (const Row* event : auditEvents) {
            insertIgnoring("audit_events", *event);
        }
    });
    return static_cast<std::int64_t>(newBatches.size() + newSales.size() + adjustmentMovements.size());
}

void CloudSyncStore::markCloudMerged(const std::string& pulledAt, std::int64_t revision) {
    transaction([&] {
        setSetting(SettingKey::cloudLastPulledAt, pulledAt);
        setSetting(SettingKey::cloudRevision, std::to_string(revision));
    });
}

void CloudSyncStore::markCloudPushed(const std::string& syncedAt, std::int64_t revision,
                                     const std::optional<std::string>& stillChangedSince) {
    transaction([&] {
        setSetting(SettingKey::cloudLastPushedAt, syncedAt);
        setSetting(SettingKey::cloudRevision, std::to_string(revision));
        if (stillChangedSince) {
            setSetting(SettingKey::cloudDirtySince, *stillChangedSince);
        } else {
            removeSetting(SettingKey::cloudDirtySince);
        }
    });
}

void CloudSyncStore::markCloudPulled(const std::string& pulledAt, std::int64_t revision) {
    transaction([&] {
        setSetting(SettingKey::cloudLastPulledAt, pulledAt);
        setSetting(SettingKey::cloudRevision, std::to_string(revision));
        removeSetting(SettingKey::cloudDirtySince);
    });
}

void CloudSyncStore::saveCloudAccountSession(const std::string& accessToken, const std::string& pharmacyId,
                                             const std::string& refreshToken, const std::string& userId) {
    transaction([&] {
        setSetting(SettingKey::cloudAccessToken, trim(accessToken));
        if (const std::string refresh = trim(refreshToken); !refresh.empty()) {
            setSetting(SettingKey::cloudRefreshToken, refresh);
        }
        setSetting(SettingKey::cloudUserId, trim(userId));
        setSetting(SettingKey::cloudPharmacyId, trim(pharmacyId));
        removeSetting(SettingKey::cloudSyncKey);
    });
}

AppUser CloudSyncStore::cacheCloudUser(const std::string& email, const std::string& displayName,
                                       const std::string& password, const std::string& pharmacyId,
                                       const std::string& role, const std::string& userId) {
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    const PasswordHash hash = UsersStore::hashPassword(password);
    const std::string presetRole = normalizeRole(role);
    const std::string permissions = permissionsToJson(UserRolePreset::permissionsFor(presetRole));
    const std::string name = trim(isBlank(displayName) ? email : displayName);
    const std::string username = trim(email);
    transaction([&] {
        const int updated =
            execute(cloud_sync_sql::updateCloudUser,
                    {name, username, hash.passwordHash, hash.passwordSalt, std::int64_t{hash.passwordHashVersion},
                     presetRole, permissions, ts, ts, userId, pharmacyId});
        if (updated == 0) {
            execute(cloud_sync_sql::insertCloudUser,
                    {userId, pharmacyId, name, username, hash.passwordHash, hash.passwordSalt,
                     std::int64_t{hash.passwordHashVersion}, presetRole, permissions, ts, ts, ts});
        }
        insertAuditEvent(userId, "Cloud user signed in", "auth.cloud_sign_in", t, pharmacyId);
    });
    auto user = m_users.loadUser(userId, pharmacyId);
    if (!user) {
        throw StateError("User not found.");
    }
    return *user;
}

void CloudSyncStore::markSetupCompleteFromCloud() {
    transaction([&] {
        setSetting(SettingKey::setupCompleted, "true");
        setSetting(SettingKey::walkthroughCompleted, "false");
        if (!getSetting(SettingKey::currency)) {
            setSetting(SettingKey::currency, "GHS");
        }
        execute(cloud_sync_sql::touchFirstPharmacy, {nowTimestamp()});
    });
}

} // namespace tallymed
