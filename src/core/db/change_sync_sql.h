#pragma once

// The change sync's tables and statements: the outbox the triggers fill, the two flags that switch
// them, the inbox of pulled rows. The triggers themselves are made from `changeTables` in
// change_sync_store.cpp, one pair per table.
namespace tallymed::change_sync_sql {

// A synced table and the column that names one of its rows to the cloud (payment methods by code,
// settings by key: the workstation holds one pharmacy). In the order a full queue takes them,
// parents before children, so a first push never sends a row before what it points at.
struct ChangeTable {
    const char* name;
    const char* key;
};

inline constexpr ChangeTable changeTables[] = {
    {"pharmacies", "id"},     {"users", "id"},           {"app_settings", "key"},     {"suppliers", "id"},
    {"products", "id"},       {"payment_methods", "code"}, {"stock_batches", "id"},   {"sales", "id"},
    {"stock_movements", "id"}, {"sale_items", "id"},       {"refunds", "id"},         {"refund_items", "id"},
    {"cash_floats", "id"},    {"day_closings", "id"},     {"audit_events", "id"},
};

// Each row changed here once, at the place of its last change: a row written again leaves its
// old place and goes to the end.
inline constexpr const char* outboxTable = R"(CREATE TABLE IF NOT EXISTS sync_outbox (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  table_name TEXT NOT NULL,
  row_key TEXT NOT NULL,
  queued_at TEXT NOT NULL
))";
inline constexpr const char* outboxKeyIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_sync_outbox_row ON sync_outbox(table_name, row_key)";

// One row. `recording`: the triggers queue changes (from the first change-sync round on).
// `applying`: rows written now came from the cloud and are not queued back.
inline constexpr const char* stateTable = R"(CREATE TABLE IF NOT EXISTS sync_state (
  recording INTEGER NOT NULL,
  applying INTEGER NOT NULL
))";
inline constexpr const char* stateRow =
    "INSERT INTO sync_state (recording, applying) SELECT 0, 0 WHERE NOT EXISTS (SELECT 1 FROM sync_state)";

// Pulled rows by the cloud's sequence, until they are merged (or imported by a join).
inline constexpr const char* inboxTable = R"(CREATE TABLE IF NOT EXISTS sync_inbox (
  seq INTEGER PRIMARY KEY,
  table_name TEXT NOT NULL,
  row_json TEXT NOT NULL
))";

inline constexpr const char* setApplying = "UPDATE sync_state SET applying = ?";
inline constexpr const char* setRecording = "UPDATE sync_state SET recording = ?";
inline constexpr const char* recording = "SELECT recording FROM sync_state";

inline constexpr const char* outboxCount = "SELECT COUNT(*) FROM sync_outbox";
inline constexpr const char* outboxPage =
    "SELECT seq, table_name, row_key, queued_at FROM sync_outbox WHERE seq >= ? AND seq <= ? ORDER BY seq LIMIT ?";
inline constexpr const char* removePage = "DELETE FROM sync_outbox WHERE seq >= ? AND seq <= ?";
inline constexpr const char* clearOutbox = "DELETE FROM sync_outbox";

inline constexpr const char* inboxCount = "SELECT COUNT(*) FROM sync_inbox";
inline constexpr const char* stageRow = "INSERT OR REPLACE INTO sync_inbox (seq, table_name, row_json) VALUES (?, ?, ?)";
inline constexpr const char* inboxRows = "SELECT seq, table_name, row_json FROM sync_inbox ORDER BY seq";
inline constexpr const char* removeStaged = "DELETE FROM sync_inbox WHERE seq = ?";
inline constexpr const char* clearInbox = "DELETE FROM sync_inbox";

// Under the change sync a batch's count is its ledger, whatever order its rows arrived in: the
// units received and every movement but the receipt's own, never below zero (an overdraw is the
// cloud's movement to record). Read through the product's movement index.
inline constexpr const char* recountBatch =
    "UPDATE stock_batches SET quantity_remaining = max(0, quantity_received + (SELECT COALESCE(SUM(m.quantity), 0) "
    "FROM stock_movements m WHERE m.pharmacy_id = stock_batches.pharmacy_id AND m.product_id = "
    "stock_batches.product_id AND m.batch_id = stock_batches.id AND m.movement_type <> 'purchase')) WHERE id = ? "
    "AND pharmacy_id = ?";

} // namespace tallymed::change_sync_sql
