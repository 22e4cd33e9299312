#pragma once

#include "store_connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// What every area's unit of the store stands on: a reference to the shared connection, and the
// two kinds of row every area writes beside its own (settings and audit events). An area's unit
// derives from it, so its operations read as plain `query(...)`, `transaction(...)`, `now()`;
// AppDatabase holds one of these too for its own members (see CONTRIBUTING.md, "Adding a store
// area").
class StoreUnit {
public:
    explicit StoreUnit(StoreConnection& connection) : m_store(connection) {}

    StoreConnection& connection() { return m_store; }

    SQLite::Database& database() { return m_store.database(); }
    SQLite::Statement& prepare(const std::string& sql) { return m_store.prepare(sql); }
    Cursor select(const std::string& sql, const std::vector<SqlValue>& args = {}) { return m_store.select(sql, args); }
    std::vector<Row> query(const std::string& sql, const std::vector<SqlValue>& args = {}) {
        return m_store.query(sql, args);
    }
    int execute(const std::string& sql, const std::vector<SqlValue>& args = {}) { return m_store.execute(sql, args); }
    void transaction(const std::function<void()>& work) { m_store.transaction(work); }
    TimePoint now() const { return m_store.now(); }
    std::string nowTimestamp() const { return m_store.nowTimestamp(); }
    static std::int64_t firstInt(const std::vector<Row>& rows) { return StoreConnection::firstInt(rows); }
    // The rows of `table` matching `where`; both are our own constants, never input.
    int count(const std::string& table, const std::string& where, const std::vector<SqlValue>& args);

    // ---- app_settings: one text value per key ----
    std::optional<std::string> getSetting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);
    void removeSetting(const std::string& key);

    // ---- audit_events ----
    // Joins the caller's transaction; an id already taken never makes the caller's write fail.
    void insertAuditEvent(const std::optional<std::string>& actorId, const std::string& details,
                          const std::string& eventType, TimePoint time, const std::string& pharmacyId);

private:
    StoreConnection& m_store;
};

} // namespace tallymed
