// The facade: every member passes its call on to the unit of its area.
#include "app_database.h"

#include "database_file.h"

#include "../models/report_records.h"
#include "../models/sale_cart_line.h"
#include "../util/errors.h"
#include "../util/text.h"
#include "adjustments_store.h"
#include "catalog_store.h"
#include "change_sync_store.h"
#include "cloud_sync_store.h"
#include "payment_methods_store.h"
#include "refunds_store.h"
#include "cash_up_store.h"
#include "reports_store.h"
#include "sales_store.h"
#include "schema_store.h"
#include "settings_keys.h"
#include "stock_store.h"
#include "store_connection.h"

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

namespace tallymed {

// The facade repeats these constants for its callers. Each assert ties its copy to the value the
// owning unit uses, so changing one without the other fails the build instead of letting the two
// values drift apart.
static_assert(AppDatabase::schemaVersion == SchemaStore::schemaVersion);
static_assert(AppDatabase::passwordIterations == UsersStore::passwordIterations);
static_assert(AppDatabase::expiringSoonDays == StockStore::expiringSoonDays);
static_assert(AppDatabase::recentSalesLimit == ReportsStore::recentSalesLimit);
static_assert(AppDatabase::dailySalesDays == ReportsStore::dailySalesDays);

// The connection first: every unit holds a reference to it, and units that use another area hold
// a reference to that unit, so each is declared after what it uses.
struct AppDatabase::Units {
    // Members are built in their declaration order below, not in the order of this list. The list
    // follows that order, and a unit placed above a unit it takes by reference would get a
    // reference to an object not yet built. The connection gets the support directory and
    // AppDatabase::fileName; forFile can change the name afterwards.
    Units(std::filesystem::path supportDirectory, const Clock& clock)
        : connection(std::move(supportDirectory), AppDatabase::fileName, clock), shared(connection),
          paymentMethods(connection), users(connection), setup(connection, paymentMethods),
          schema(connection, paymentMethods), catalog(connection), stock(connection), sales(connection, users),
          reports(connection, stock, setup), cloud(connection, setup, users), refunds(connection, users),
          cashUp(connection), adjustments(connection), changes(connection, cloud) {}

    // Declared first, so it is built before every unit and destroyed after all of them. This keeps
    // the units' references to it valid for their whole life.
    StoreConnection connection;
    // A plain unit with no area of its own. The facade uses it for settings, audit events and row
    // counts.
    StoreUnit shared;
    PaymentMethodsStore paymentMethods;
    UsersStore users;
    // Setup and schema both take the payment-methods unit, which is why paymentMethods is declared
    // above them.
    SetupStore setup;
    SchemaStore schema;
    CatalogStore catalog;
    StockStore stock;
    SalesStore sales;
    // Reports take the stock and setup units, so both are declared above.
    ReportsStore reports;
    // Cloud takes setup and users; both come earlier in the list.
    CloudSyncStore cloud;
    RefundsStore refunds;
    CashUpStore cashUp;
    AdjustmentsStore adjustments;
    // Declared last because it takes the cloud unit, which in turn needs setup and users.
    ChangeSyncStore changes;
};

// m_clock is taken from the connection inside m_units, so m_units must already hold the built
// Units when m_clock is initialized.
AppDatabase::AppDatabase(std::filesystem::path supportDirectory, const Clock& clock)
    : m_units(std::make_unique<Units>(std::move(supportDirectory), clock)), m_clock(m_units->connection.clockRef()) {}

// The reference points into the Units owned by this object. It stays valid only while the
// AppDatabase lives.
AdjustmentsStore& AppDatabase::adjustments() {
    return m_units->adjustments;
}

// This runs before m_units and its units are destroyed, so the connection shuts while every unit
// still exists.
AppDatabase::~AppDatabase() {
    close();
}

// The one-argument form opens in program mode.
std::unique_ptr<AppDatabase> AppDatabase::forFile(const std::filesystem::path& file, const Clock& clock) {
    return forFile(file, OpenMode::program, clock);
}

// A bare file name has no parent, so the directory becomes ".". For example, "data/shop.db" gives
// directory "data" and name "shop.db", while "shop.db" gives "." and "shop.db". The name and mode
// are only recorded here; the file is opened later by initialize.
std::unique_ptr<AppDatabase> AppDatabase::forFile(const std::filesystem::path& file, OpenMode mode,
                                                  const Clock& clock) {
    auto db = std::make_unique<AppDatabase>(file.has_parent_path() ? file.parent_path() : ".", clock);
    db->connection().setFileName(file.filename());
    db->connection().setOpenMode(mode);
    return db;
}

// A const member can still hand out a mutable connection. The units are reached through the
// m_units pointer, and the constness of the AppDatabase does not carry over to what that pointer
// points at.
StoreConnection& AppDatabase::connection() const {
    return m_units->connection;
}

// The new clock goes to the connection, whose now() supplies the time for audit events recorded
// through recordAuditEvent.
void AppDatabase::setClock(const Clock& clock) {
    connection().setClock(clock);
}

const std::filesystem::path& AppDatabase::supportDirectory() const {
    return connection().supportDirectory();
}

// ---- Refunds and the day's cash-up ----

SaleRefundState AppDatabase::loadSaleRefundState(const std::string& pharmacyId, const std::string& saleId) {
    return m_units->refunds.loadSaleRefundState(pharmacyId, saleId);
}

RefundReceiptData AppDatabase::refundSale(const AppUser& cashier, const std::string& deviceCode,
                                          const RefundInput& input, const Pharmacy& pharmacy,
                                          const std::string& pharmacyId) {
    return m_units->refunds.refundSale(cashier, deviceCode, input, pharmacy, pharmacyId);
}

RefundReceiptData AppDatabase::loadRefundReceipt(const std::string& pharmacyId, const std::string& refundId) {
    return m_units->refunds.loadRefundReceipt(pharmacyId, refundId);
}

std::vector<RefundSummary> AppDatabase::listRefunds(const std::string& pharmacyId) {
    return m_units->refunds.listRefunds(pharmacyId);
}

std::vector<RefundSummary> AppDatabase::listRefundsOfDay(const std::string& pharmacyId, const DateTime& day) {
    return m_units->refunds.listRefundsOfDay(pharmacyId, day);
}

CashUpReport AppDatabase::loadCashUp(const std::string& pharmacyId, const std::string& deviceCode,
                                     const DateTime& day) {
    // The cash-up is looked up by pharmacy, device code and day. recordOpeningFloat and closeDay
    // take the same device code alongside the day.
    return m_units->cashUp.loadCashUp(pharmacyId, deviceCode, day);
}

void AppDatabase::recordOpeningFloat(const AppUser& user, const std::string& deviceCode, const DateTime& day,
                                     double amount, const std::string& pharmacyId) {
    m_units->cashUp.recordOpeningFloat(user, deviceCode, day, amount, pharmacyId);
}

CashUpReport AppDatabase::closeDay(const AppUser& user, const std::string& deviceCode, const CloseDayInput& input,
                                   const std::string& pharmacyId) {
    return m_units->cashUp.closeDay(user, deviceCode, input, pharmacyId);
}

// ---- File, schema and migrations ----

void AppDatabase::initialize(OpenChecks checks) {
    auto& store = connection();
    // An open store returns at once, so repeated calls do not re-open the file or re-run
    // migrations.
    if (store.isOpen()) {
        return;
    }
    try {
        store.open();
        // Migrations run straight after the file opens, before the journal change or any check
        // touches the tables.
        m_units->schema.migrate();
        // Only writable modes switch the journal; a read-mode open leaves it as found.
        if (store.openMode() != OpenMode::read) {
            store.useDurableJournal();
        }
        // The dangling-reference check runs only with full checks, and after migration, so it
        // inspects the migrated schema.
        if (checks == OpenChecks::full) {
            m_units->schema.requireNoDanglingReferences();
        }
    } catch (const SQLite::Exception& e) {
        store.close();
        throw StateError(databaseFailureText(store.path(), e.getExtendedErrorCode(), e.getErrorStr()));
    } catch (...) {
        store.close();
        throw;
    }
}

void AppDatabase::close() {
    connection().close();
}

bool AppDatabase::isOpen() const {
    return connection().isOpen();
}

std::string AppDatabase::databaseFilePath() const {
    return connection().filePath();
}

bool AppDatabase::usesInMemoryDatabase() const {
    // Both an empty path and SQLite's special name ":memory:" count as in-memory. Any other path
    // counts as a file, even one not yet created.
    const std::string name = connection().filePath();
    return name.empty() || name == ":memory:";
}

void AppDatabase::verifyIntegrity() {
    // mergeCloudAppendOnlySnapshot also calls this after every merge.
    m_units->schema.verifyIntegrity();
}

// ---- Settings and audit ----

std::optional<std::string> AppDatabase::getSetting(const std::string& key) {
    return m_units->shared.getSetting(key);
}

void AppDatabase::recordAuditEvent(const std::optional<std::string>& actorId, const std::string& details,
                                   const std::string& eventType, const std::string& pharmacyId) {
    // Unlike insertAuditEvent below, which takes the time from the caller, this takes it from the
    // store clock via now(). database() is called first, and its result is not used.
    auto& store = connection();
    store.database();
    m_units->shared.insertAuditEvent(actorId, details, eventType, store.now(), pharmacyId);
}

// ---- Local users ----

std::vector<AppUser> AppDatabase::listUsers(const std::string& pharmacyId) {
    return m_units->users.listUsers(pharmacyId);
}

std::optional<AppUser> AppDatabase::loadUserById(const std::string& userId) {
    return m_units->users.loadUserById(userId);
}

std::optional<AppUser> AppDatabase::loadCurrentUser() {
    return m_units->users.loadCurrentUser();
}

AppUser AppDatabase::createUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId) {
    return m_units->users.createUser(actorId, input, pharmacyId);
}

AppUser AppDatabase::updateUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId,
                                const std::string& userId) {
    return m_units->users.updateUser(actorId, input, pharmacyId, userId);
}

std::optional<AppUser> AppDatabase::authenticateUser(const std::string& password, const std::string& username) {
    return m_units->users.authenticateUser(password, username);
}

// Static: it works from the failure count alone and needs no open store.
std::chrono::seconds AppDatabase::signInDelayAfter(int failures) {
    return UsersStore::signInDelayAfter(failures);
}

AppUser AppDatabase::resetPassword(const std::string& username, const std::string& password) {
    return m_units->users.resetPassword(username, password);
}

// The hashing and comparison helpers here are static too, forwarded to UsersStore's statics, so
// they can be used without opening a database.
PasswordHash AppDatabase::hashPassword(const std::string& password) {
    return UsersStore::hashPassword(password);
}

std::string AppDatabase::legacyHashPassword(const std::string& password) {
    return UsersStore::legacyHashPassword(password);
}

std::string AppDatabase::pbkdf2Sha256(const std::string& password, const std::string& saltBase64) {
    return UsersStore::pbkdf2Sha256(password, saltBase64);
}

bool AppDatabase::constantTimeEquals(const std::string& a, const std::string& b) {
    return UsersStore::constantTimeEquals(a, b);
}

// ---- Workspace setup ----

std::string AppDatabase::completeSetup(const AdminSetupInput& admin, const std::string& deviceCode,
                                       const PharmacySetupInput& pharmacy) {
    // Setup, pharmacy settings, the walkthrough flag and the cloud-dirty mark all go to the setup
    // unit.
    return m_units->setup.completeSetup(admin, deviceCode, pharmacy);
}

void AppDatabase::updatePharmacySettings(const PharmacySettingsInput& input, const std::string& pharmacyId) {
    m_units->setup.updatePharmacySettings(input, pharmacyId);
}

void AppDatabase::saveLocalDeviceCode(const std::string& deviceCode) {
    m_units->setup.saveLocalDeviceCode(deviceCode);
}

std::optional<Pharmacy> AppDatabase::loadPharmacy() {
    return m_units->setup.loadPharmacy();
}

bool AppDatabase::isSetupComplete() {
    return m_units->setup.isSetupComplete();
}

bool AppDatabase::isWalkthroughComplete() {
    return m_units->setup.isWalkthroughComplete();
}

void AppDatabase::setWalkthroughCompleted(bool completed) {
    m_units->setup.setWalkthroughCompleted(completed);
}

void AppDatabase::markCloudDirty() {
    m_units->setup.markCloudDirty();
}

// ---- Payment methods ----

std::vector<PaymentMethodOption> AppDatabase::listPaymentMethods(const std::string& pharmacyId) {
    return m_units->paymentMethods.listPaymentMethods(pharmacyId);
}

void AppDatabase::updatePaymentMethods(const std::string& actorId, const std::string& pharmacyId,
                                       const std::vector<PaymentMethodUpdate>& updates) {
    m_units->paymentMethods.updatePaymentMethods(actorId, pharmacyId, updates);
}

// ---- Catalog ----

std::string AppDatabase::addProduct(const ProductInput& input, const std::string& pharmacyId) {
    // insertProduct takes the time from the caller; addProduct leaves the time to the catalog
    // unit.
    return m_units->catalog.addProduct(input, pharmacyId);
}

std::string AppDatabase::insertProduct(const ProductInput& input, TimePoint now, const std::string& pharmacyId) {
    return m_units->catalog.insertProduct(input, now, pharmacyId);
}

void AppDatabase::updateProduct(const ProductInput& input, const std::string& pharmacyId,
                                const std::string& productId) {
    m_units->catalog.updateProduct(input, pharmacyId, productId);
}

std::int64_t AppDatabase::updateProductAndRepriceStock(const std::string& userId, const ProductInput& input,
                                                       const std::string& pharmacyId, const std::string& productId) {
    // Unlike updateProduct, this also takes the acting user's id and returns the catalog unit's
    // 64-bit count.
    return m_units->catalog.updateProductAndRepriceStock(userId, input, pharmacyId, productId);
}

std::string AppDatabase::addSupplier(const SupplierInput& input, const std::string& pharmacyId) {
    return m_units->catalog.addSupplier(input, pharmacyId);
}

std::vector<Supplier> AppDatabase::listSuppliers(const std::string& pharmacyId) {
    return m_units->catalog.listSuppliers(pharmacyId);
}

// ---- Stock ----

std::string AppDatabase::receiveStock(const std::string& userId, const StockReceiptInput& input,
                                      const std::string& pharmacyId) {
    return m_units->stock.receiveStock(userId, input, pharmacyId);
}

std::vector<ProductStock> AppDatabase::listProductsWithStock(const std::string& pharmacyId) {
    return m_units->stock.listProductsWithStock(pharmacyId);
}

std::vector<ProductStock> AppDatabase::listProductsWithStock(const std::string& pharmacyId,
                                                             const std::vector<std::string>& productIds) {
    // This overload passes a list of product ids to narrow the listing.
    return m_units->stock.listProductsWithStock(pharmacyId, productIds);
}

std::optional<StockBatchView> AppDatabase::loadInventoryBatch(const std::string& pharmacyId,
                                                              const std::string& batchId) {
    return m_units->stock.loadInventoryBatch(pharmacyId, batchId);
}

bool AppDatabase::productsInListOrder(const ProductStock& a, const ProductStock& b) {
    // The comparators are exposed so callers can sort lists they already hold in the order the
    // stock unit uses.
    return StockStore::productsInListOrder(a, b);
}

bool AppDatabase::batchesInListOrder(const StockBatchView& a, const StockBatchView& b) {
    return StockStore::batchesInListOrder(a, b);
}

std::vector<std::pair<std::string, std::int64_t>>
AppDatabase::listBatchQuantities(const std::string& pharmacyId, const std::vector<std::string>& productIds) {
    return m_units->stock.listBatchQuantities(pharmacyId, productIds);
}

std::vector<StockBatchView> AppDatabase::listInventoryBatches(const std::string& pharmacyId) {
    return m_units->stock.listInventoryBatches(pharmacyId);
}

std::vector<Row> AppDatabase::lowStockRows(const std::string& pharmacyId) {
    return m_units->stock.lowStockRows(pharmacyId);
}

std::vector<StockAlert> AppDatabase::listLowStock(const std::string& pharmacyId) {
    return m_units->stock.listLowStock(pharmacyId);
}

std::vector<StockAlert> AppDatabase::listExpiringSoon(const std::string& pharmacyId) {
    return m_units->stock.listExpiringSoon(pharmacyId);
}

std::vector<StockAlert> AppDatabase::lowStockFrom(const std::vector<ProductStock>& products) {
    // lowStockFrom and expiringSoonFrom work on lists already loaded, without a query.
    // expiringSoonFrom takes the first and last day of the window from the caller.
    return StockStore::lowStockFrom(products);
}

std::vector<StockAlert> AppDatabase::expiringSoonFrom(const std::vector<StockBatchView>& batches,
                                                      const DateTime& firstDay, const DateTime& lastDay) {
    return StockStore::expiringSoonFrom(batches, firstDay, lastDay);
}

std::int64_t AppDatabase::expiredUnitsOnHand(const std::string& pharmacyId, const std::string& productId) {
    return m_units->stock.expiredUnitsOnHand(pharmacyId, productId);
}

std::string AppDatabase::todayIsoDate() const {
    // Both dates are ISO date text computed by the stock unit.
    return m_units->stock.todayIsoDate();
}

std::string AppDatabase::expiringSoonEndIsoDate() const {
    return m_units->stock.expiringSoonEndIsoDate();
}

// ---- Sales and receipts ----

ReceiptData AppDatabase::completeSale(const AppUser& cashier, const std::string& deviceCode,
                                      const std::vector<SaleCartLine>& items, const PaymentInput& payment,
                                      const Pharmacy& pharmacy, const std::string& pharmacyId) {
    // The cart lines, payment, cashier and pharmacy record are forwarded unchanged to the sales
    // unit.
    return m_units->sales.completeSale(cashier, deviceCode, items, payment, pharmacy, pharmacyId);
}

ReceiptData AppDatabase::loadReceipt(const std::string& pharmacyId, const std::string& saleId) {
    return m_units->sales.loadReceipt(pharmacyId, saleId);
}

std::optional<std::string> AppDatabase::findSaleIdByReceiptNumber(const std::string& pharmacyId,
                                                                  const std::string& receiptNumber) {
    return m_units->sales.findSaleIdByReceiptNumber(pharmacyId, receiptNumber);
}

// ---- Dashboard, reports and sales history ----

DashboardMetrics AppDatabase::loadDashboardMetrics(const std::string& pharmacyId) {
    return m_units->reports.loadDashboardMetrics(pharmacyId);
}

DashboardMetrics AppDatabase::loadDashboardMetrics(const std::string& pharmacyId, std::int64_t lowStockCount,
                                                   std::int64_t expiringSoonCount) {
    // This overload takes the low-stock and expiring-soon counts from the caller instead of
    // leaving them to the reports unit. A caller that already holds the alert lists can pass their
    // sizes.
    return m_units->reports.loadDashboardMetrics(pharmacyId, lowStockCount, expiringSoonCount);
}

OnboardingStatus AppDatabase::loadOnboardingStatus(const std::string& pharmacyId) {
    return m_units->reports.loadOnboardingStatus(pharmacyId);
}

std::vector<SaleSummary> AppDatabase::listSales(const std::string& pharmacyId, std::optional<std::int64_t> limit,
                                                std::int64_t offset) {
    // listSales pages by limit and offset, with no limit when limit is empty; listSalesAfter pages
    // from a given sale id.
    return m_units->reports.listSales(pharmacyId, limit, offset);
}

std::int64_t AppDatabase::countCompletedSales(const std::string& pharmacyId) {
    return m_units->reports.countCompletedSales(pharmacyId);
}

std::vector<SaleSummary> AppDatabase::listSalesAfter(const std::string& pharmacyId, const std::string& afterSaleId,
                                                     std::int64_t limit) {
    return m_units->reports.listSalesAfter(pharmacyId, afterSaleId, limit);
}

std::vector<SaleSummary> AppDatabase::listRecentSales(const std::string& pharmacyId) {
    return m_units->reports.listRecentSales(pharmacyId);
}

std::vector<SaleSummary> AppDatabase::listTodaySales(const std::string& pharmacyId) {
    return m_units->reports.listTodaySales(pharmacyId);
}

std::vector<DailySalesTotal> AppDatabase::loadDailySalesTotals(const std::string& pharmacyId) {
    return m_units->reports.loadDailySalesTotals(pharmacyId);
}

// ---- Low-level access ----

std::vector<Row> AppDatabase::query(const std::string& sql, const std::vector<SqlValue>& args) {
    // The low-level members go straight to the connection or the shared unit, bypassing the area
    // units. Nothing here adds checks to the SQL or arguments given.
    return connection().query(sql, args);
}

int AppDatabase::execute(const std::string& sql, const std::vector<SqlValue>& args) {
    return connection().execute(sql, args);
}

void AppDatabase::transaction(const std::function<void()>& work) {
    // markCloudChangesSynced below uses this to write several settings as one unit of work.
    connection().transaction(work);
}

SQLite::Database& AppDatabase::database() {
    return connection().database();
}

SQLite::Statement& AppDatabase::prepare(const std::string& sql) {
    return connection().prepare(sql);
}

Cursor AppDatabase::select(const std::string& sql, const std::vector<SqlValue>& args) {
    return connection().select(sql, args);
}

std::string AppDatabase::nowTimestamp() const {
    return connection().nowTimestamp();
}

void AppDatabase::setSetting(const std::string& key, const std::string& value) {
    m_units->shared.setSetting(key, value);
}

void AppDatabase::removeSetting(const std::string& key) {
    m_units->shared.removeSetting(key);
}

void AppDatabase::insertAuditEvent(const std::optional<std::string>& actorId, const std::string& details,
                                   const std::string& eventType, TimePoint time, const std::string& pharmacyId) {
    m_units->shared.insertAuditEvent(actorId, details, eventType, time, pharmacyId);
}

int AppDatabase::count(const std::string& table, const std::string& where, const std::vector<SqlValue>& args) {
    // The table name and where text are passed as text, with the values bound separately through
    // args.
    return m_units->shared.count(table, where, args);
}

std::int64_t AppDatabase::firstInt(const std::vector<Row>& rows) {
    return StoreConnection::firstInt(rows);
}

std::optional<AppUser> AppDatabase::loadUser(const std::string& userId, const std::string& pharmacyId) {
    return m_units->users.loadUser(userId, pharmacyId);
}

void AppDatabase::seedPaymentMethods(const std::string& pharmacyId) {
    // Both go to the payment-methods unit, the same instance that setup and schema hold.
    m_units->paymentMethods.seedPaymentMethods(pharmacyId);
}

void AppDatabase::ensurePaymentMethods(const std::string& pharmacyId) {
    m_units->paymentMethods.ensurePaymentMethods(pharmacyId);
}

// ---- Cloud merge, account and sync marks ----

std::int64_t AppDatabase::mergeCloudAppendOnlySnapshot(const nlohmann::ordered_json& snapshot) {
    // For a snapshot that is not an object, id is set to end(), so the check below rejects it
    // without calling find on a non-object.
    const auto id = snapshot.is_object() ? snapshot.find("pharmacy_id") : snapshot.end();
    // The id must be present, a string and not blank. For example, {"pharmacy_id": "  "} and an
    // array snapshot both throw this error before the local pharmacy is read.
    if (!snapshot.is_object() || id == snapshot.end() || !id->is_string() || isBlank(id->get<std::string>())) {
        throw StateError("Cloud snapshot is missing a pharmacy id.");
    }
    // The pharmacy first: another pharmacy's snapshot is refused whatever its tables hold.
    const auto local = m_units->setup.loadPharmacy();
    // A store with no pharmacy yet also takes this branch, so nothing can be merged before setup.
    if (!local || local->id != id->get<std::string>()) {
        throw StateError("Cloud snapshot is for a different pharmacy.");
    }
    CloudMergeInput input{id->get<std::string>(), {}};
    // One entry per table, in the order cloudMergeTables lists them, each holding the rows
    // snapshotRows finds under that table's name.
    for (const CloudMergeTable& table : cloudMergeTables()) {
        input.tables.emplace_back(table.name, snapshotRows(snapshot, table.name));
    }
    const std::int64_t merged = m_units->cloud.mergeSnapshot(input);
    // The integrity check runs after the merge. If it throws, the caller gets the exception and
    // not the merged count.
    verifyIntegrity();
    return merged;
}

std::int64_t AppDatabase::mergeCloudAppendOnlySnapshotText(std::string_view snapshotJson) {
    // Parsing with exceptions turned off (no callback, allow_exceptions false) returns a discarded
    // value on bad input. That case becomes a StateError here rather than a JSON library
    // exception.
    nlohmann::ordered_json snapshot = nlohmann::ordered_json::parse(snapshotJson.begin(), snapshotJson.end(), nullptr, false);
    if (snapshot.is_discarded()) {
        throw StateError("Cloud snapshot is not valid JSON.");
    }
    return mergeCloudAppendOnlySnapshot(snapshot);
}

void AppDatabase::markCloudMerged(const std::string& pulledAt, std::int64_t revision) {
    m_units->cloud.markCloudMerged(pulledAt, revision);
}

void AppDatabase::markCloudPushed(const std::string& syncedAt, std::int64_t revision,
                                  const std::optional<std::string>& stillChangedSince) {
    m_units->cloud.markCloudPushed(syncedAt, revision, stillChangedSince);
}

void AppDatabase::markCloudPulled(const std::string& pulledAt, std::int64_t revision) {
    m_units->cloud.markCloudPulled(pulledAt, revision);
}

void AppDatabase::markCloudChangesSynced(const std::optional<std::string>& pushedAt,
                                         const std::optional<std::string>& pulledAt,
                                         const std::optional<std::string>& stillChangedSince) {
    // All marks are written in one transaction, so a failure changes none of them. Example:
    // pushedAt "A" with pulledAt and stillChangedSince both empty sets the last-pushed mark to
    // "A", leaves last-pulled as it was, and removes the dirty mark.
    transaction([&] {
        if (pushedAt) {
            setSetting(SettingKey::cloudLastPushedAt, *pushedAt);
        }
        if (pulledAt) {
            setSetting(SettingKey::cloudLastPulledAt, *pulledAt);
        }
        if (stillChangedSince) {
            setSetting(SettingKey::cloudDirtySince, *stillChangedSince);
        } else {
            removeSetting(SettingKey::cloudDirtySince);
        }
    });
}

void AppDatabase::saveCloudSyncProtocol(const std::string& protocol) {
    // Stored as a plain setting through the shared unit, with no transaction of its own.
    setSetting(SettingKey::cloudSyncProtocol, protocol);
}

void AppDatabase::saveCloudAccountSession(const std::string& accessToken, const std::string& pharmacyId,
                                          const std::string& refreshToken, const std::string& userId) {
    // The tokens and ids go to the cloud unit; the facade keeps no copy of them.
    m_units->cloud.saveCloudAccountSession(accessToken, pharmacyId, refreshToken, userId);
}

AppUser AppDatabase::cacheCloudUser(const std::string& email, const std::string& displayName,
                                    const std::string& password, const std::string& pharmacyId, const std::string& role,
                                    const std::string& userId) {
    return m_units->cloud.cacheCloudUser(email, displayName, password, pharmacyId, role, userId);
}

void AppDatabase::markSetupCompleteFromCloud() {
    m_units->cloud.markSetupCompleteFromCloud();
}

// ---- Change sync ----

bool AppDatabase::changeRecordingStarted() {
    // Change-sync calls are forwarded unchanged. The page nextChangePushPage returns is the one
    // acknowledgeChangePush takes back.
    return m_units->changes.changeRecordingStarted();
}

std::int64_t AppDatabase::startChangeRecording(const std::string& pharmacyId) {
    return m_units->changes.startChangeRecording(pharmacyId);
}

std::int64_t AppDatabase::pendingChangeCount() {
    return m_units->changes.pendingChangeCount();
}

std::optional<ChangePushPage> AppDatabase::nextChangePushPage(const std::string& pharmacyId,
                                                              const std::string& deviceCode, std::size_t maxRows) {
    return m_units->changes.nextChangePushPage(pharmacyId, deviceCode, maxRows);
}

void AppDatabase::acknowledgeChangePush(const ChangePushPage& page) {
    m_units->changes.acknowledgeChangePush(page);
}

std::int64_t AppDatabase::pulledChangeSeq() {
    return m_units->changes.pulledChangeSeq();
}

PulledChangePage AppDatabase::stagePulledChanges(std::string_view answerJson, const std::string& pharmacyId) {
    // The pulled answer arrives as JSON text and is staged first. stagedChangeCount,
    // applyStagedChanges and importStagedChanges then work on what was staged.
    return m_units->changes.stagePulledChanges(answerJson, pharmacyId);
}

std::int64_t AppDatabase::stagedChangeCount() {
    return m_units->changes.stagedChangeCount();
}

std::int64_t AppDatabase::applyStagedChanges(const std::string& pharmacyId) {
    return m_units->changes.applyStagedChanges(pharmacyId);
}

void AppDatabase::importStagedChanges(const std::string& pharmacyId) {
    m_units->changes.importStagedChanges(pharmacyId);
}

} // namespace tallymed
