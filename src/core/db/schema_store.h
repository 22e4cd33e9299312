#pragma once

#include "store_unit.h"

#include <string>

namespace SQLite {
class Database;
}

namespace tallymed {

class PaymentMethodsStore;

// The file's schema: creation, the migrations from versions 1 and 2, and the integrity checks.
// SQL in schema_sql.h.
class SchemaStore : public StoreUnit {
public:
    static constexpr int schemaVersion = 3;

    SchemaStore(StoreConnection& connection, PaymentMethodsStore& paymentMethods)
        : StoreUnit(connection), m_paymentMethods(paymentMethods) {}

    // Brings a just-opened file to `schemaVersion` in one exclusive transaction (a new file gets
    // the whole schema) and checks its foreign keys. Throws on failure, having changed nothing.
    void migrate();
    // Throws StateError when the integrity check is not "ok" or a foreign key dangles.
    void verifyIntegrity();
    // The same checks, with the same messages, on any connection (a backup's in-memory copy).
    static void verifyIntegrity(SQLite::Database& db);

private:
    void createSchema();
    void upgradeSchema(int oldVersion);
    void makeBatchCostPriceNullable();
    void addLocalAuthPaymentsAndAudit();
    void addColumn(const std::string& table, const std::string& definition);

    PaymentMethodsStore& m_paymentMethods;
};

} // namespace tallymed
