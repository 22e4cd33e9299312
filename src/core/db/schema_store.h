#pragma once

#include "store_unit.h"

#include <filesystem>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace tallymed {

class PaymentMethodsStore;

// The file's schema: creation, the migrations from the earlier versions, and the integrity checks.
// SQL in schema_sql.h.
class SchemaStore : public StoreUnit {
public:
    static constexpr int schemaVersion = 6;

    SchemaStore(StoreConnection& connection, PaymentMethodsStore& paymentMethods)
        : StoreUnit(connection), m_paymentMethods(paymentMethods) {}

    // Brings a just-opened file to `schemaVersion` in one exclusive transaction, as the
    // connection's open mode allows (a new file gets the whole schema; `read` and `write` take a
    // current file only). Before anything is written it refuses a file that is not a Tallymed
    // database (an empty one is new only to the program) and one from a newer Tallymed, naming
    // both versions. An upgrade whose old rows point nowhere rolls back, leaving the file at its
    // old version, and names the tables. Throws StateError on failure, having changed nothing.
    void migrate();
    // Throws StateError naming the file and the tables when a foreign key dangles.
    void requireNoDanglingReferences();
    // The words of that failure for `tables` of `file`, for a check run elsewhere.
    static std::string danglingReferencesFailure(const std::vector<std::string>& tables,
                                                 const std::filesystem::path& file);
    // Throws StateError when the integrity check is not "ok" or a foreign key dangles.
    void verifyIntegrity();
    // The same checks, with the same messages, on any connection (a backup's in-memory copy).
    static void verifyIntegrity(SQLite::Database& db);

private:
    static std::string foreignKeyFailure(const std::vector<std::string>& tables);
    void createSchema();
    void upgradeSchema(int oldVersion);
    void makeBatchCostPriceNullable();
    void addLocalAuthPaymentsAndAudit();
    void addRefundsAndCashUp();
    // Version 5: accounts on their role's earlier preset get the keys it gained.
    void grantPermissionsAddedInSchema5();
    // Version 4, the register: the table of receipt headers as printed on the day of each sale.
    void addSaleReceiptHeaders();
    void addSaleReceiptNumberIndex();
    // Version 6: the change sync's outbox, flags, inbox and the triggers that fill the outbox.
    void addChangeSync();
    void addColumn(const std::string& table, const std::string& definition);

    PaymentMethodsStore& m_paymentMethods;
};

} // namespace tallymed
