/*
 * Keeps a workstation's rows in step with the cloud through an outbox and an inbox held in the
 * same database. The triggers built by schemaStatements queue a table name and row key in
 * sync_outbox on each insert or update while sync_state has recording on and applying off, and
 * startChangeRecording seeds the outbox once with every existing row. nextChangePushPage turns a
 * range of the outbox into a JSON body under a push id that is kept in a setting, so a retry
 * resends the same range under the same id, and acknowledgeChangePush then deletes that range.
 * Pulled answers are validated and staged in sync_inbox by stagePulledChanges. They are then
 * merged by applyStagedChanges, or, when joining, they replace every synced table at once through
 * importStagedChanges.
 */
#include "change_sync_store.h"

#include "../util/errors.h"
#include "../util/text.h"
#include "change_sync_sql.h"
#include "cloud_sync_store.h"
#include "settings_keys.h"
#include "snapshot_rows.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace tallymed {

using namespace change_sync_sql;

namespace {

using Json = nlohmann::ordered_json;

// A linear search of changeTables; nullptr marks a name that is not synced, and callers use it to
// skip or reject a row.
const ChangeTable* changeTableNamed(std::string_view name) {
    for (const ChangeTable& table : changeTables) {
        if (name == table.name) {
            return &table;
        }
    }
    return nullptr;
}

// The workstation-only keys as an SQL list; our own constants, never input.
std::string localOnlyKeyList() {
    // Keys a and b give 'a', 'b', ready to sit inside NOT IN (...) in a trigger's WHEN clause or a
    // seeding query.
    std::string list;
    for (const char* key : SettingKey::localOnly) {
        list += (list.empty() ? "'" : ", '") + std::string(key) + "'";
    }
    return list;
}

// Each call seeds a fresh generator from two random_device draws. The masks fix a few bits, and
// snprintf lays out the 128 bits as hex groups of 8-4-4-4-12 digits, which is 36 characters plus
// the terminator inside the 40-byte buffer.
std::string newPushId() {
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
    const std::uint64_t high = (random() & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    const std::uint64_t low = (random() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

// Any value not stored as an integer, including NULL, reads as 0.
std::int64_t integerOf(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    return 0;
}

// The page sent and not acknowledged yet, as kept in "cloud_changes_push_page".
struct SentPage {
    std::string pushId;
    std::int64_t firstSeq = 0;
    std::int64_t lastSeq = 0;
};

// A missing, unparsable or mistyped field makes the stored page count as absent, so the next
// nextChangePushPage call cuts a fresh page instead of failing.
std::optional<SentPage> readSentPage(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const Json json = Json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("push_id") || !json["push_id"].is_string() ||
        !json.contains("first_seq") || !json["first_seq"].is_number_integer() || !json.contains("last_seq") ||
        !json["last_seq"].is_number_integer()) {
        return std::nullopt;
    }
    return SentPage{json["push_id"].get<std::string>(), json["first_seq"].get<std::int64_t>(),
                    json["last_seq"].get<std::int64_t>()};
}

// Writes the three fields under the same names that readSentPage checks for.
std::string sentPageText(const SentPage& page) {
    Json json;
    json["push_id"] = page.pushId;
    json["first_seq"] = page.firstSeq;
    json["last_seq"] = page.lastSeq;
    return json.dump();
}

// A pulled row in local form: flags as 1 or 0, the fields that are no columns here dropped, and
// for a setting the pharmacy id and time the cloud stamps on it.
void localForm(const Json& row, bool setting, std::vector<std::string>& names, std::vector<SqlValue>& values) {
    // names and values are reused buffers. They are cleared here and filled in parallel, one entry
    // per kept field, in the JSON object's order.
    names.clear();
    values.clear();
    for (const auto& [field, value] : row.items()) {
        if (snapshot_rows::isDroppedField(field) || (setting && (field == "pharmacy_id" || field == "updated_at"))) {
            continue;
        }
        names.push_back(field);
        // A value that localValue cannot convert is bound as NULL rather than rejected.
        values.push_back(snapshot_rows::localValue(value).value_or(SqlValue{}));
    }
}

StateError invalidAnswer(const std::string& what) {
    return StateError("Cloud changes answer is invalid: " + what + ".");
}

// True only when the field exists, is a JSON string and equals expected; a number with the same
// digits does not match.
bool textIs(const Json& object, const char* field, const std::string& expected) {
    const auto it = object.find(field);
    return it != object.end() && it->is_string() && it->get<std::string>() == expected;
}

} // namespace

// Each of the 15 synced tables gets an AFTER INSERT trigger and an AFTER UPDATE trigger, so the
// schema has 30 triggers besides the five table, index and row statements; deletes queue nothing.
std::vector<std::string> ChangeSyncStore::schemaStatements() {
    std::vector<std::string> out = {outboxTable, outboxKeyIndex, stateTable, stateRow, inboxTable};
    const std::string localOnly = localOnlyKeyList();
    for (const ChangeTable& table : changeTables) {
        const std::string name(table.name);
        // The WHEN clause reads sync_state at each change, so setting recording or applying takes
        // effect without recreating any trigger; for settings, the workstation-only keys are also
        // excluded.
        std::string when = "(SELECT recording = 1 AND applying = 0 FROM sync_state)";
        if (name == "app_settings") {
            when += " AND NEW.key NOT IN (" + localOnly + ")";
        }
        for (const char* event : {"insert", "update"}) {
            // Deleting the row's old entry before inserting it again gives it a new, higher seq,
            // which keeps a single entry per row at the place of its latest change, as the unique
            // index requires; queued_at is the local time with fractional seconds.
            out.push_back("CREATE TRIGGER IF NOT EXISTS sync_outbox_" + name + "_" + event + " AFTER " +
                          (std::string_view(event) == "insert" ? "INSERT" : "UPDATE") + " ON " + name +
                          " WHEN " + when + " BEGIN DELETE FROM sync_outbox WHERE table_name = '" + name +
                          "' AND row_key = NEW." + table.key +
                          "; INSERT INTO sync_outbox (table_name, row_key, queued_at) VALUES ('" + name + "', NEW." +
                          table.key + ", strftime('%Y-%m-%dT%H:%M:%f', 'now', 'localtime')); END");
        }
    }
    return out;
}

bool ChangeSyncStore::changeRecordingStarted() {
    return getSetting(SettingKey::cloudChangesStarted).has_value();
}

// Runs only once. After cloudChangesStarted is set, a later call queues nothing and returns 0.
std::int64_t ChangeSyncStore::startChangeRecording(const std::string& pharmacyId) {
    std::int64_t queued = 0;
    transaction([&] {
        if (changeRecordingStarted()) {
            return;
        }
        const std::string at = nowTimestamp();
        const std::string localOnly = localOnlyKeyList();
        // The tables are walked parents first and each table's rows by rowid, so the seeded seqs
        // follow the order of changeTables.
        for (const ChangeTable& table : changeTables) {
            const std::string name(table.name);
            // INSERT OR IGNORE leaves any entry already present for a row in place instead of
            // failing on the unique index on table and key.
            std::string sql = "INSERT OR IGNORE INTO sync_outbox (table_name, row_key, queued_at) SELECT '" + name +
                              "', " + table.key + ", ? FROM " + name;
            std::vector<SqlValue> args = {at};
            // The pharmacies table is filtered by its own id, settings only by excluding the
            // workstation-only keys, and every other table by pharmacy_id.
            if (name == "pharmacies") {
                sql += " WHERE id = ?";
                args.emplace_back(pharmacyId);
            } else if (name == "app_settings") {
                sql += " WHERE key NOT IN (" + localOnly + ")";
            } else {
                sql += " WHERE pharmacy_id = ?";
                args.emplace_back(pharmacyId);
            }
            queued += execute(sql + " ORDER BY rowid", args);
        }
        // Recording is switched on and the start time is stored in the same transaction as the
        // seeding, so every later change reaches the outbox through the triggers and none falls
        // between the two.
        execute(setRecording, {std::int64_t{1}});
        setSetting(SettingKey::cloudChangesStarted, at);
    });
    return queued;
}

std::int64_t ChangeSyncStore::pendingChangeCount() {
    return firstInt(query(outboxCount));
}

std::optional<ChangePushPage> ChangeSyncStore::nextChangePushPage(const std::string& pharmacyId,
                                                                  const std::string& deviceCode,
                                                                  std::size_t maxRows) {
    std::optional<ChangePushPage> page;
    // A maxRows of 0 is treated as 1, so a page always holds at least one entry when the outbox
    // has any.
    const std::int64_t limit = static_cast<std::int64_t>(std::max<std::size_t>(maxRows, 1));
    transaction([&] {
        std::vector<Row> rows;
        auto sent = readSentPage(getSetting(SettingKey::cloudChangesPushPage));
        if (sent) {
            // A retry: the same id over the rows of the range still waiting; one changed since
            // the first attempt has moved past the range and goes in a later page.
            rows = query(outboxPage, {sent->firstSeq, sent->lastSeq, std::numeric_limits<std::int64_t>::max()});
            // When every entry of the remembered range has since moved past it, the range is
            // forgotten and a new page is cut below.
            if (rows.empty()) {
                removeSetting(SettingKey::cloudChangesPushPage);
                sent.reset();
            }
        }
        if (!sent) {
            // A new page takes the oldest entries up to the limit. Its first and last seq are
            // stored with a new push id before the body is built, so a failed send is retried as
            // the same page; an empty outbox leaves page empty.
            rows = query(outboxPage, {std::int64_t{0}, std::numeric_limits<std::int64_t>::max(), limit});
            if (rows.empty()) {
                return;
            }
            sent = SentPage{newPushId(), integerOf(*rows.front().find("seq")), integerOf(*rows.back().find("seq"))};
            setSetting(SettingKey::cloudChangesPushPage, sentPageText(*sent));
        }

        ChangePushPage out;
        out.pushId = sent->pushId;
        out.firstSeq = sent->firstSeq;
        out.lastSeq = sent->lastSeq;
        std::string body;
        const AppDatabase::JsonSink sink = [&](std::string_view piece) { body.append(piece); };
        snapshot_rows::SnapshotWriter writer(sink);
        writer.raw("{\"pharmacy_id\":");
        writer.string(pharmacyId);
        writer.raw(",\"device_code\":");
        writer.string(deviceCode);
        writer.raw(",\"app_version\":");
        writer.string(AppDatabase::snapshotAppVersion);
        writer.raw(",\"push_id\":");
        writer.string(out.pushId);
        writer.raw(",\"changes\":[");
        // One statement per table of the page, each row read by key in its current form.
        std::map<std::string, std::unique_ptr<SQLite::Statement>> readers;
        for (const Row& entry : rows) {
            const auto* tableName = std::get_if<std::string>(entry.find("table_name"));
            const ChangeTable* table = tableName ? changeTableNamed(*tableName) : nullptr;
            if (table == nullptr) {
                continue;
            }
            const std::string name(table->name);
            const bool setting = name == "app_settings";
            // Each table's statement is prepared on first use, then reset and rebound for every
            // later entry of the same table.
            auto& reader = readers[name];
            if (!reader) {
                std::string sql = "SELECT * FROM " + name + " WHERE " + table->key + " = ?";
                // pharmacies is keyed by id, so the row key and the pharmacy id are both bound
                // against id, and only this pharmacy's own record can be read.
                if (name == "pharmacies") {
                    sql += " AND id = ?";
                } else if (!setting) {
                    sql += " AND pharmacy_id = ?";
                }
                reader = std::make_unique<SQLite::Statement>(database(), sql);
            }
            SQLite::Statement& st = *reader;
            st.reset();
            st.clearBindings();
            snapshot_rows::bindValue(st, 1, *entry.find("row_key"));
            // A setting's statement has only the key parameter.
            if (!setting) {
                st.bind(2, pharmacyId);
            }
            // A row that is gone (a replaced workspace) has nothing to send; it leaves with the page.
            if (!st.executeStep()) {
                continue;
            }
            // The comma depends on rowCount rather than on the loop position, because skipped
            // entries write nothing.
            writer.raw(out.rowCount == 0 ? "{\"table\":" : ",{\"table\":");
            writer.string(name);
            writer.raw(",\"row\":");
            const int columns = st.getColumnCount();
            for (int i = 0; i < columns; ++i) {
                const std::string column = st.getColumnName(i);
                writer.raw(i == 0 ? "{\"" : ",\"");
                writer.raw(column);
                writer.raw("\":");
                snapshot_rows::writeColumn(writer, st.getColumn(i), snapshot_rows::isFlagColumn(column));
            }
            if (setting) {
                // A setting has no time of its own: it is stamped with when it changed here.
                writer.raw(",\"pharmacy_id\":");
                writer.string(pharmacyId);
                writer.raw(",\"updated_at\":");
                writer.string(std::get<std::string>(*entry.find("queued_at")));
            }
            // Closes both the row object and the change object.
            writer.raw("}}");
            ++out.rowCount;
        }
        writer.raw("]}");
        writer.finish();
        out.body = std::move(body);
        page = std::move(out);
    });
    return page;
}

void ChangeSyncStore::acknowledgeChangePush(const ChangePushPage& page) {
    transaction([&] {
        // Only entries inside the acknowledged range are deleted; a row changed after the page was
        // cut has a seq past lastSeq and stays queued.
        execute(removePage, {page.firstSeq, page.lastSeq});
        const auto sent = readSentPage(getSetting(SettingKey::cloudChangesPushPage));
        // The stored page is forgotten only if it carries this push id, so acknowledging a stale
        // page leaves a newer pending one in place.
        if (sent && sent->pushId == page.pushId) {
            removeSetting(SettingKey::cloudChangesPushPage);
        }
    });
}

std::int64_t ChangeSyncStore::pulledChangeSeq() {
    const auto text = getSetting(SettingKey::cloudChangesPulledSeq);
    std::int64_t seq = 0;
    if (text) {
        // A stored value that is missing, non-numeric, only partly numeric or negative reads as 0;
        // for example "12x" gives 0.
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seq);
        if (error != std::errc{} || end != text->data() + text->size() || seq < 0) {
            seq = 0;
        }
    }
    return seq;
}

PulledChangePage ChangeSyncStore::stagePulledChanges(std::string_view answerJson, const std::string& pharmacyId) {
    const Json answer = Json::parse(answerJson.begin(), answerJson.end(), nullptr, false);
    if (answer.is_discarded()) {
        throw StateError("Cloud changes answer is not valid JSON.");
    }
    if (!answer.is_object()) {
        throw invalidAnswer("not an object");
    }
    // ok may be absent, but when it is present any value other than true rejects the answer.
    if (const auto ok = answer.find("ok"); ok != answer.end() && *ok != true) {
        throw invalidAnswer("it is not marked ok");
    }
    const auto changes = answer.find("changes");
    if (changes == answer.end() || !changes->is_array()) {
        throw invalidAnswer("changes are missing");
    }
    const auto integerField = [&](const char* name) {
        const auto it = answer.find(name);
        // last_seq and head must be integers of 0 or more.
        if (it == answer.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
            throw invalidAnswer(std::string(name) + " is missing");
        }
        return it->get<std::int64_t>();
    };
    PulledChangePage page;
    page.lastSeq = integerField("last_seq");
    page.head = integerField("head");
    if (const auto more = answer.find("more"); more == answer.end() || !more->is_boolean()) {
        throw invalidAnswer("more is missing");
    } else {
        page.more = more->get<bool>();
    }
    // Every change is checked before anything is staged.
    std::size_t number = 0;
    for (const Json& change : *changes) {
        ++number;
        const std::string which = "change " + std::to_string(number);
        if (!change.is_object()) {
            throw invalidAnswer(which + " is not an object");
        }
        const auto seq = change.find("seq");
        // Each change's seq must lie between 1 and last_seq; with a last_seq of 40, a seq of 41 is
        // rejected.
        if (seq == change.end() || !seq->is_number_integer() || seq->get<std::int64_t>() <= 0 ||
            seq->get<std::int64_t>() > page.lastSeq) {
            throw invalidAnswer(which + " has no valid sequence");
        }
        const auto table = change.find("table");
        if (table == change.end() || !table->is_string() || changeTableNamed(table->get<std::string>()) == nullptr) {
            throw invalidAnswer(which + " names no synced table");
        }
        const auto row = change.find("row");
        if (row == change.end() || !row->is_object()) {
            throw invalidAnswer(which + " has no row");
        }
        // Rows must be flat: any array or object value rejects the whole answer.
        for (const auto& [field, value] : row->items()) {
            if (value.is_structured()) {
                throw invalidAnswer(which + " has a field that is not a value");
            }
        }
        const bool pharmacy = table->get<std::string>() == "pharmacies";
        // A pharmacy row is matched by its id and every other row by its pharmacy_id, so a single
        // row from another pharmacy rejects the whole page.
        if (!textIs(*row, pharmacy ? "id" : "pharmacy_id", pharmacyId)) {
            throw invalidAnswer(which + " belongs to another pharmacy");
        }
    }
    // The staged rows and the new pulled seq commit together, so the seq is never advanced without
    // its rows. INSERT OR REPLACE lets a page that is pulled again overwrite the same seqs instead
    // of failing.
    transaction([&] {
        for (const Json& change : *changes) {
            execute(stageRow, {change["seq"].get<std::int64_t>(), change["table"].get<std::string>(),
                               change["row"].dump(-1, ' ', false, Json::error_handler_t::replace)});
            ++page.count;
        }
        setSetting(SettingKey::cloudChangesPulledSeq, std::to_string(page.lastSeq));
    });
    return page;
}

std::int64_t ChangeSyncStore::stagedChangeCount() {
    return firstInt(query(inboxCount));
}

void ChangeSyncStore::requirePharmacy(const std::string& pharmacyId) {
    if (isBlank(pharmacyId)) {
        throw StateError("Cloud changes are missing a pharmacy id.");
    }
}

std::int64_t ChangeSyncStore::applyStagedChanges(const std::string& pharmacyId) {
    requirePharmacy(pharmacyId);
    // Throws unless pharmacyHere finds a row for this pharmacy id; returns the count that
    // mergeChanges reports.
    if (query(pharmacyHere, {pharmacyId}).empty()) {
        throw StateError("Cloud changes are for a different pharmacy.");
    }
    std::int64_t merged = 0;
    transaction([&] {
        // The staged rows by table in the merge's order, each with its sequence.
        CloudMergeInput input{pharmacyId, {}};
        std::vector<std::vector<std::int64_t>> seqs;
        for (const CloudMergeTable& table : cloudMergeTables()) {
            input.tables.emplace_back(table.name, std::vector<Row>{});
            seqs.emplace_back();
        }
        std::vector<std::int64_t> consumed;
        std::vector<std::string> names;
        std::vector<SqlValue> values;
        for (Cursor rows = select(inboxRows); rows.next();) {
            const Row& staged = rows.row();
            const std::int64_t seq = integerOf(*staged.find("seq"));
            const auto* tableName = std::get_if<std::string>(staged.find("table_name"));
            const auto* text = std::get_if<std::string>(staged.find("row_json"));
            std::size_t index = 0;
            // A linear search for the staged row's table among the merge tables; no match, or a
            // missing table name, leaves index at size().
            while (index < input.tables.size() && (tableName == nullptr || input.tables[index].first != *tableName)) {
                ++index;
            }
            const Json row = text ? Json::parse(*text, nullptr, false) : Json();
            // Settings are taken only by a join; a row that cannot be read is no change.
            if (index == input.tables.size() || !row.is_object()) {
                consumed.push_back(seq);
                continue;
            }
            localForm(row, false, names, values);
            // seqs runs parallel to each table's rows, so after the merge a row's seq is found by
            // the same two indexes.
            input.tables[index].second.emplace_back(std::make_shared<const RowColumns>(names), values);
            seqs[index].push_back(seq);
        }
        std::set<const Row*> waiting;
        // mergeChanges fills waiting with the addresses of the rows it could not take yet. Those
        // rows keep their inbox entries for a later call, and every other row is removed; the
        // addresses still match because input is not changed between the merge and this check.
        merged = m_cloud.mergeChanges(input, waiting);
        for (std::size_t t = 0; t < input.tables.size(); ++t) {
            const auto& rows = input.tables[t].second;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (waiting.count(&rows[i]) == 0) {
                    consumed.push_back(seqs[t][i]);
                }
            }
        }
        for (const std::int64_t seq : consumed) {
            execute(removeStaged, {seq});
        }
    });
    return merged;
}

// Replaces every synced table with the staged rows. It keeps the keptOnImport settings and
// finishes with an empty inbox and outbox and with recording on.
void ChangeSyncStore::importStagedChanges(const std::string& pharmacyId) {
    requirePharmacy(pharmacyId);
    std::vector<std::pair<std::string, std::string>> kept;
    // The kept settings are read before the transaction, because the settings table is wiped
    // inside it.
    for (const char* key : SettingKey::keptOnImport) {
        if (auto value = getSetting(key)) {
            kept.emplace_back(key, std::move(*value));
        }
    }
    auto& db = database();
    transaction([&] {
        // Rows come in the cloud's order, a child possibly before its parent: references are
        // checked once, at the commit, and a dangling one aborts it.
        db.exec("PRAGMA defer_foreign_keys = ON");
        // With applying set before any write, the triggers queue none of the inserts below.
        execute(setApplying, {std::int64_t{1}});
        // Tables are emptied children first, the reverse of changeTables.
        for (auto table = std::rbegin(changeTables); table != std::rend(changeTables); ++table) {
            db.exec(std::string("DELETE FROM ") + table->name);
        }
        snapshot_rows::RowInserter inserter(db);
        std::vector<std::string> names;
        std::vector<SqlValue> values;
        bool pharmacyArrived = false;
        {
            SQLite::Statement staged(db, inboxRows);
            while (staged.executeStep()) {
                const ChangeTable* table = changeTableNamed(staged.getColumn(1).getString());
                const Json row = Json::parse(staged.getColumn(2).getString(), nullptr, false);
                if (table == nullptr || !row.is_object()) {
                    continue;
                }
                const std::string_view name(table->name);
                const bool setting = name == "app_settings";
                // Settings without a text key, and settings whose key is workstation-only, are
                // skipped, so the cloud's copy cannot overwrite those values.
                if (setting && (!row.contains("key") || !row["key"].is_string() ||
                                AppDatabase::localOnlySetting(row["key"].get<std::string>()))) {
                    continue;
                }
                localForm(row, setting, names, values);
                inserter.insert(table->name, names, values);
                pharmacyArrived = pharmacyArrived || (name == "pharmacies" && textIs(row, "id", pharmacyId));
            }
        }
        // The import is refused unless this pharmacy's own record was among the rows, and the
        // throw rolls back the wipe as well.
        if (!pharmacyArrived) {
            throw StateError("Cloud changes do not include their pharmacy record.");
        }
        // The workstation's own values win over whatever the cloud carried.
        for (const auto& [key, value] : kept) {
            // These writes happen while applying is still on, so none of them is queued.
            setSetting(key, value);
        }
        m_cloud.markSetupCompleteFromCloud();
        // Both queues and the stored push page are dropped, recording restarts with a new start
        // time and applying is switched off, all in the same commit as the import.
        execute(clearInbox);
        execute(clearOutbox);
        removeSetting(SettingKey::cloudChangesPushPage);
        setSetting(SettingKey::cloudChangesStarted, nowTimestamp());
        execute(setRecording, {std::int64_t{1}});
        execute(setApplying, {std::int64_t{0}});
    });
}

} // namespace tallymed
