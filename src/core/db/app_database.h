#pragma once

#include "../models/entities.h"
#include "../util/clock.h"
#include "row.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace tallymed {

// A password hash as stored in `users` (version 2 when made now).
struct PasswordHash {
    std::string passwordHash;
    std::string passwordSalt;
    int passwordHashVersion = 2;
};

// The local store: one SQLite connection to "tallymed.sqlite" in the application-support
// directory given by the creator. Every operation runs on the caller's (UI) thread and throws
// StateError("Database has not been initialized.") while no connection is open. Multi-row
// writes run in one transaction together with their audit event.
class AppDatabase {
public:
    static constexpr int schemaVersion = 3;
    static constexpr const char* fileName = "tallymed.sqlite";
    static constexpr int passwordIterations = 60000;

    explicit AppDatabase(std::filesystem::path supportDirectory, const Clock& clock = SystemClock::instance());
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // The program's one store; `configureInstance` must run once before the first `instance()`.
    static void configureInstance(std::filesystem::path supportDirectory);
    static AppDatabase& instance();

    const Clock& clock() const { return m_clock; }
    void setClock(const Clock& clock) { m_clock = std::cref(clock); }
    const std::filesystem::path& supportDirectory() const { return m_supportDirectory; }

    // ---- File, schema and migrations ----

    // Opens (creating, configuring and migrating) the file; does nothing when already open.
    // On failure no connection stays open and the error is passed on.
    void initialize();
    void close();
    bool isOpen() const { return m_db != nullptr; }
    std::string databaseFilePath() const;
    bool usesInMemoryDatabase() const;
    // Throws StateError when the integrity check is not "ok" or a foreign key dangles.
    void verifyIntegrity();

    // ---- Settings and audit ----

    std::optional<std::string> getSetting(const std::string& key);
    void recordAuditEvent(const std::optional<std::string>& actorId, const std::string& details,
                          const std::string& eventType, const std::string& pharmacyId);

    // ---- Local users ----

    std::vector<AppUser> listUsers(const std::string& pharmacyId);
    std::optional<AppUser> loadUserById(const std::string& userId);
    std::optional<AppUser> loadCurrentUser();
    AppUser createUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId);
    AppUser updateUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId,
                       const std::string& userId);
    std::optional<AppUser> authenticateUser(const std::string& password, const std::string& username);
    // Sets a new password for a user found by username in any pharmacy (the admin tool's
    // recovery path); writes "users.update" without an actor. Throws "User not found.".
    AppUser resetPassword(const std::string& username, const std::string& password);

    static PasswordHash hashPassword(const std::string& password);
    static std::string legacyHashPassword(const std::string& password);
    static std::string pbkdf2Sha256(const std::string& password, const std::string& saltBase64);
    static bool constantTimeEquals(const std::string& a, const std::string& b);

    // ---- Workspace setup ----

    void completeSetup(const AdminSetupInput& admin, const std::string& deviceCode, const PharmacySetupInput& pharmacy);
    void updatePharmacySettings(const PharmacySettingsInput& input, const std::string& pharmacyId);
    void saveLocalDeviceCode(const std::string& deviceCode);
    std::optional<Pharmacy> loadPharmacy();
    bool isSetupComplete();
    bool isWalkthroughComplete();
    void setWalkthroughCompleted(bool completed);
    // The cloud copy has local changes: writes "cloud_dirty_since" only when absent.
    void markCloudDirty();

    // ---- Payment methods ----

    std::vector<PaymentMethodOption> listPaymentMethods(const std::string& pharmacyId);
    void updatePaymentMethods(const std::string& actorId, const std::string& pharmacyId,
                              const std::vector<PaymentMethodUpdate>& updates);

    // ---- Catalog and stock (products, suppliers, receiving, stock views) ----
    // @catalog-declarations

    // ---- Sales and receipts ----
    // @sales-declarations

    // ---- Dashboard, reports and sales history ----
    // @reports-declarations

    // ---- Low-level access for tools and tests (parameters are always bound) ----

    std::vector<Row> query(const std::string& sql, const std::vector<SqlValue>& args = {});
    // Runs one statement; returns the number of rows it changed.
    int execute(const std::string& sql, const std::vector<SqlValue>& args = {});
    // Runs `work` inside one transaction: commits when it returns, rolls back when it throws.
    void transaction(const std::function<void()>& work);

private:
    SQLite::Database& database();
    SQLite::Statement& prepare(const std::string& sql);
    std::string nowTimestamp() const;

    void createSchema();
    void upgradeSchema(int oldVersion);
    void makeBatchCostPriceNullable();
    void addLocalAuthPaymentsAndAudit();
    void addColumn(const std::string& table, const std::string& definition);

    void setSetting(const std::string& key, const std::string& value);
    void removeSetting(const std::string& key);
    void insertAuditEvent(const std::optional<std::string>& actorId, const std::string& details,
                          const std::string& eventType, TimePoint time, const std::string& pharmacyId);
    int count(const std::string& table, const std::string& where, const std::vector<SqlValue>& args);
    static std::int64_t firstInt(const std::vector<Row>& rows);

    std::optional<AppUser> loadUser(const std::string& userId, const std::string& pharmacyId);
    bool verifyPassword(const Row& userRow, const std::string& password);

    void seedPaymentMethods(const std::string& pharmacyId);
    void ensurePaymentMethods(const std::string& pharmacyId);

    std::filesystem::path m_supportDirectory;
    std::reference_wrapper<const Clock> m_clock;
    std::unique_ptr<SQLite::Database> m_db;
    std::map<std::string, std::unique_ptr<SQLite::Statement>> m_statements;
    int m_transactionDepth = 0;
};

// The receipt prefix for a pharmacy name: the override's letters and digits upper-cased, or
// else the initials of the name's words; "TMD" when nothing remains; at most 8 characters.
std::string receiptPrefixForName(const std::string& name, const std::optional<std::string>& override = std::nullopt);

} // namespace tallymed
