#pragma once

#include "../models/cash_up_records.h"
#include "../models/change_sync_records.h"
#include "../models/entities.h"
#include "../models/refund_records.h"
#include "../util/clock.h"
#include "cursor.h"
#include "row.h"
#include "setup_store.h"
#include "store_connection.h"
#include "users_store.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace tallymed {

// The local store: one SQLite connection to "tallymed.sqlite" in the application-support
// directory given by the creator. Every operation runs on the caller's (UI) thread and throws
// StateError("Database has not been initialized.") while no connection is open. Multi-row
// writes run in one transaction together with their audit event.
//
// The one entry point to the store. The work is done by one unit per area (UsersStore,
// SetupStore, PaymentMethodsStore, CatalogStore, StockStore, SalesStore, ReportsStore,
// SchemaStore, each with its SQL in <area>_sql.h) over one StoreConnection; the members below
// pass the calls on. The program makes one in main() and hands it down; tests make their own.
class AppDatabase {
public:
    static constexpr int schemaVersion = 6;
    static constexpr const char* fileName = "tallymed.sqlite";
    static constexpr int passwordIterations = 60000;
    // Every account, the first administrator included, needs a password of at least this many
    // characters (counted untrimmed).
    static constexpr std::size_t minimumPasswordLength = UsersStore::minimumPasswordLength;
    static constexpr const char* passwordTooShort = UsersStore::passwordTooShort;

    explicit AppDatabase(std::filesystem::path supportDirectory, const Clock& clock = SystemClock::instance());
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // How `initialize` treats the file (see StoreConnection::OpenMode): `program` for the
    // program's own file, `upgrade`, `write` and `read` for the admin tool's commands.
    using OpenMode = StoreConnection::OpenMode;
    // Every mode refuses a file that is not a Tallymed database (an empty one is new only to the
    // program) and one from a newer Tallymed, before writing anything to it.

    // A store over a database file of any name (the admin tool works on copies and exports).
    static std::unique_ptr<AppDatabase> forFile(const std::filesystem::path& file,
                                                const Clock& clock = SystemClock::instance());
    static std::unique_ptr<AppDatabase> forFile(const std::filesystem::path& file, OpenMode mode,
                                                const Clock& clock = SystemClock::instance());

    const Clock& clock() const { return m_clock.get(); }
    void setClock(const Clock& clock);
    const std::filesystem::path& supportDirectory() const;

    // ---- File, schema and migrations ----

    // Opens (creating, configuring and migrating, as the open mode allows) the file; does
    // nothing when already open. The connection runs in WAL mode with synchronous = FULL, so
    // readers never make a sale wait or fail and a committed sale survives a power cut. On
    // failure no connection stays open and a StateError names the file, what is wrong with it
    // and what to do; a failed migration leaves the file at its old version, unchanged.
    //
    // Every check runs on open, but the full foreign-key check reads every row with a reference
    // and grows with the history: `deferForeignKeyCheck` leaves it to the caller, who runs it off
    // the waiting path (DeferredForeignKeyCheck) and refuses the file when it reports. An upgrade
    // still checks before it commits, and a restore opens with the full check.
    enum class OpenChecks { full, deferForeignKeyCheck };
    void initialize(OpenChecks checks = OpenChecks::full);
    void close();
    bool isOpen() const;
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
    // The active user whose username matches without regard to case (full Unicode folding, any
    // pharmacy, first in storage order) and whose password verifies; none otherwise. Every
    // attempt costs one PBKDF2 derivation, whether or not the name exists. A failure is written
    // to the audit log ("auth.sign_in_failed", the name but never the password) and counted
    // per username: from the `freeSignInFailures`-th failure on, the next attempt is refused
    // with a StateError saying how long to wait, a delay that doubles up to
    // `maximumSignInDelay`; a successful sign-in clears the count.
    std::optional<AppUser> authenticateUser(const std::string& password, const std::string& username);
    static constexpr int freeSignInFailures = UsersStore::freeSignInFailures;
    static constexpr std::chrono::seconds maximumSignInDelay = UsersStore::maximumSignInDelay;
    // The wait before the next sign-in attempt of the given failure count is taken.
    static std::chrono::seconds signInDelayAfter(int failures);
    // Sets a new password for a user found by username in any pharmacy (the admin tool's
    // recovery path); writes "users.update" without an actor. Throws "User not found.".
    AppUser resetPassword(const std::string& username, const std::string& password);

    static PasswordHash hashPassword(const std::string& password);
    static std::string legacyHashPassword(const std::string& password);
    static std::string pbkdf2Sha256(const std::string& password, const std::string& saltBase64);
    static bool constantTimeEquals(const std::string& a, const std::string& b);

    // ---- Workspace setup ----

    // Writes the pharmacy, its first administrator, the base settings and the payment methods in
    // one transaction and returns the administrator's id. Throws `passwordTooShort` for a
    // password shorter than `minimumPasswordLength`, before writing anything.
    std::string completeSetup(const AdminSetupInput& admin, const std::string& deviceCode,
                              const PharmacySetupInput& pharmacy);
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
    // The catalog and stock writes check their input here too, because the admin tool and the
    // import reach the store without a form: a blank name, a negative number or a receipt for a
    // product of another pharmacy would corrupt the stock figures every view derives.

    // Inserts one product made from the current time and returns its id. Texts are trimmed, blank
    // optional texts stored as NULL, a blank unit as "unit". Throws StateError for a blank name
    // ("Product name is required."), a negative or non-finite price ("Default selling price must be
    // 0 or more.") or a negative reorder level ("Reorder level must be 0 or more.").
    std::string addProduct(const ProductInput& input, const std::string& pharmacyId);
    // `addProduct` at a given time (id = makeId(now), created_at = updated_at = now); joins the
    // caller's transaction when one is open, so an import can write many rows a microsecond apart.
    std::string insertProduct(const ProductInput& input, TimePoint now, const std::string& pharmacyId);
    // Inserts every input in list order in one transaction, the i-th at the current time plus i
    // microseconds, and returns how many were written (0 at once for an empty list). No duplicate
    // check and no audit event. Any failure (the checks of `addProduct`, the database) rolls back
    // every row of the import.
    std::int64_t importProducts(const std::vector<ProductInput>& inputs, const std::string& pharmacyId);
    // Sets the catalog fields and updated_at of the pharmacy's product that is not deleted; its
    // created_at and batches stay. Throws "Product not found." and the checks of `addProduct`.
    void updateProduct(const ProductInput& input, const std::string& pharmacyId, const std::string& productId);
    // `updateProduct` and, in the same transaction, the new default selling price on every batch a
    // sale would draw from (active, units left, not expired) that has another price, with one
    // "products.reprice" audit event by `userId` when any batch changed. Returns the units
    // repriced. Throws as `updateProduct`; a failure leaves product and batches as they were.
    std::int64_t updateProductAndRepriceStock(const std::string& userId, const ProductInput& input,
                                              const std::string& pharmacyId, const std::string& productId);

    // Inserts one supplier (name trimmed, blank optional texts as NULL) and returns its id; no
    // audit event. Throws "Supplier name is required." for a blank name.
    std::string addSupplier(const SupplierInput& input, const std::string& pharmacyId);
    // The pharmacy's suppliers that are not deleted, by name without regard to case.
    std::vector<Supplier> listSuppliers(const std::string& pharmacyId);

    // Writes one receipt in one transaction: an "active" batch with the full quantity remaining, a
    // "purchase" movement, the "stock.receive" audit event and, for a product whose default price
    // is still 0, that price. Returns the batch id (makeId of now). Throws "Product not found." /
    // "Supplier not found." for ids outside the pharmacy, "Enter a quantity above 0." and "Selling
    // price must be 0 or more." / "Cost price must be 0 or more."; a failure leaves nothing behind.
    std::string receiveStock(const std::string& userId, const StockReceiptInput& input, const std::string& pharmacyId);

    // Stock is derived from the sellable batches: not deleted, status "active", units left and no
    // expiry date or one on or after today (the store clock's local date).
    // Every product that is not deleted (active or not), by name without regard to case, with its
    // on-hand units, earliest sellable expiry and the first-expiry-first-out batch price (the
    // default price when nothing is sellable).
    std::vector<ProductStock> listProductsWithStock(const std::string& pharmacyId);
    // The same figures for the given products only (each once, in the order given; ids that are
    // not the pharmacy's live products are left out), read by key: what a sale changes.
    std::vector<ProductStock> listProductsWithStock(const std::string& pharmacyId,
                                                    const std::vector<std::string>& productIds);
    // One batch as the inventory list shows it, read by key; none when it is deleted or unknown.
    std::optional<StockBatchView> loadInventoryBatch(const std::string& pharmacyId, const std::string& batchId);
    // The orders of the two lists, for placing one new entry in a loaded list: products by name
    // without regard to case, then id; batches newest receipt first, then product name without
    // regard to case, then id from the largest.
    static bool productsInListOrder(const ProductStock& a, const ProductStock& b);
    static bool batchesInListOrder(const StockBatchView& a, const StockBatchView& b);
    // The id and units left of every batch (not deleted) of the given products, by key.
    std::vector<std::pair<std::string, std::int64_t>> listBatchQuantities(const std::string& pharmacyId,
                                                                          const std::vector<std::string>& productIds);
    // Every batch that is not deleted, depleted and expired ones included, with product and
    // supplier names; newest receipt first, then product name without regard to case.
    std::vector<StockBatchView> listInventoryBatches(const std::string& pharmacyId);
    // Active products with a reorder level above 0 whose on-hand units (`on_hand`) are below it,
    // by name without regard to case: the rows the low-stock list and the dashboard count share.
    std::vector<Row> lowStockRows(const std::string& pharmacyId);
    std::vector<StockAlert> listLowStock(const std::string& pharmacyId);
    // Active batches with units left expiring from today through today + 90 days (both included),
    // soonest first, then product name without regard to case.
    std::vector<StockAlert> listExpiringSoon(const std::string& pharmacyId);
    static constexpr int expiringSoonDays = 90;
    // The two alert lists derived from lists already loaded, with exactly the store's results:
    // `listLowStock` from `listProductsWithStock` (in its order), `listExpiringSoon` from
    // `listInventoryBatches` and the window's first and last day (`todayIsoDate`,
    // `expiringSoonEndIsoDate`). They spare the controller's reload two passes over the batches.
    static std::vector<StockAlert> lowStockFrom(const std::vector<ProductStock>& products);
    static std::vector<StockAlert> expiringSoonFrom(const std::vector<StockBatchView>& batches,
                                                    const DateTime& firstDay, const DateTime& lastDay);
    // Today and the last day of the expiring-soon window, as "YYYY-MM-DD" by the store's clock.
    std::string todayIsoDate() const;
    std::string expiringSoonEndIsoDate() const;
    // The units of a product held in active batches that expired before today: still on hand,
    // never sold. 0 for an unknown product.
    std::int64_t expiredUnitsOnHand(const std::string& pharmacyId, const std::string& productId);

    // ---- Sales and receipts ----

    // Writes one sale in one transaction: the `sales` row with the next receipt number of the day,
    // the first-expiry-first-out deduction of every line (one movement and one item per batch
    // slice) and the "sales.complete" audit event. Returns the receipt with the lines in cart
    // order. Throws StateError for an empty cart, a bad amount, a negative total, cash that does
    // not cover the total or a line the sellable stock cannot serve; on any failure nothing is
    // written. (`SaleCartLine` is in core/models/sale_cart_line.h; the elaborated name keeps this
    // header from needing it.)
    ReceiptData completeSale(const AppUser& cashier, const std::string& deviceCode,
                             const std::vector<struct SaleCartLine>& items, const PaymentInput& payment,
                             const Pharmacy& pharmacy, const std::string& pharmacyId);
    // A stored, completed sale as a receipt: lines regrouped by product and unit price under the
    // products' current names. Throws "Pharmacy not found for receipt.", "Sale receipt not
    // found." or "Cashier not found for receipt.".
    ReceiptData loadReceipt(const std::string& pharmacyId, const std::string& saleId);
    // The id of the pharmacy's sale with this receipt number, or none. Throws StateError when
    // more than one sale carries the number.
    std::optional<std::string> findSaleIdByReceiptNumber(const std::string& pharmacyId,
                                                         const std::string& receiptNumber);

    // ---- Refunds and the day's cash-up (refunds_store.cpp, cash_up_store.cpp) ----

    // A completed sale's lines as the refund form offers them (grouped by product and unit price,
    // with the units sold and the units refunded so far by every workstation) and its refunds,
    // oldest first. Throws "Sale not found." for a sale that is not the pharmacy's completed one.
    SaleRefundState loadSaleRefundState(const std::string& pharmacyId, const std::string& saleId);
    // Writes one refund in one transaction: the `refunds` row numbered like the day's receipts
    // with an "R" before its sequence ({prefix}-{device}-{YYYYMMDD}-R0001), one item per batch
    // slice of the sale it takes units from, a "refund" movement putting the units back on that
    // batch (or, for a reason whose pack cannot be resold, a "refund" and a "refund_write_off"
    // movement that leave the batch as it was) and the "sales.refund" audit event. The amount is
    // what the customer paid for those units (the sale's discount shared out), the last unit's
    // refund taking whatever is left of the total. The sale itself is never changed. Throws
    // StateError for no lines, a quantity below 1, a reason outside the list, "Other" without a
    // note, a line that is not on the sale or more units than are left to refund; on any failure
    // nothing is written.
    RefundReceiptData refundSale(const AppUser& cashier, const std::string& deviceCode,
                                        const RefundInput& input, const Pharmacy& pharmacy,
                                        const std::string& pharmacyId);
    // A stored refund as its receipt. Throws "Refund not found." or "Cashier not found for receipt.".
    RefundReceiptData loadRefundReceipt(const std::string& pharmacyId, const std::string& refundId);
    // Every refund of the pharmacy, newest first (the export).
    std::vector<RefundSummary> listRefunds(const std::string& pharmacyId);
    // The refunds of one local day, oldest first.
    std::vector<RefundSummary> listRefundsOfDay(const std::string& pharmacyId, const DateTime& day);

    // The day's figures of one register (device code, "T1" when blank): per payment method the
    // completed sales issued on it (told by their receipt numbers) and the refunds it paid, cash
    // always first; the opening float last entered; the cash expected in the drawer. Once the day
    // is closed, the figures frozen by the closing with what was counted, by whom and when: later
    // writes never change a closed day.
    CashUpReport loadCashUp(const std::string& pharmacyId, const std::string& deviceCode, const DateTime& day);
    // Records the register's opening float for the day ("sales.openingFloat"); the last one
    // entered counts. Throws "Opening float must be 0 or more." or, for a closed day, "This day is
    // already closed on this register.".
    void recordOpeningFloat(const AppUser& user, const std::string& deviceCode, const DateTime& day, double amount,
                            const std::string& pharmacyId);
    // Closes the register's day in one transaction: the float when given, the closing row with the
    // figures as they stand, the counted cash and the over/short (counted minus expected), and the
    // "sales.closeDay" audit event; returns the closed report. Throws "Counted cash must be 0 or
    // more.", "Enter the opening float before closing the day.", "This day is already closed on
    // this register." or "A day that has not begun cannot be closed."; nothing is written then.
    CashUpReport closeDay(const AppUser& user, const std::string& deviceCode, const CloseDayInput& input,
                                 const std::string& pharmacyId);

    // ---- Dashboard, reports and sales history ----

    // Each reads the pharmacy's rows only; "today" is the store clock's local day, from midnight
    // (included) to midnight plus 24 hours (excluded), compared as stored timestamp text. Only
    // sales with status "completed" count anywhere.

    // Today's completed sales (sum of totals, 0 when none, and count), the low-stock products,
    // the active batches with units left expiring from today through today + 90 days, and the
    // active products.
    DashboardMetrics loadDashboardMetrics(const std::string& pharmacyId);
    // The same with the two stock counts given by a caller that already holds the low-stock and
    // expiring lists: only the sales and the active products are read.
    DashboardMetrics loadDashboardMetrics(const std::string& pharmacyId, std::int64_t lowStockCount,
                                          std::int64_t expiringSoonCount);
    // Whether a supplier, an active product, a sellable batch and a completed sale exist, and
    // whether the walkthrough is finished.
    OnboardingStatus loadOnboardingStatus(const std::string& pharmacyId);
    // Completed sales newest first, each with the sum of its items' quantities (0 without items).
    // Sales of the same moment follow in the reverse of their storage order, the same on every
    // call, so consecutive pages neither repeat nor skip a sale. No `limit`: every sale from
    // `offset` on. A page is taken from the date
    // index before its items are summed: its cost grows with `offset` + `limit`, not with the
    // history (`listSalesAfter` avoids even the offset).
    std::vector<SaleSummary> listSales(const std::string& pharmacyId, std::optional<std::int64_t> limit = std::nullopt,
                                       std::int64_t offset = 0);
    // The `limit` completed sales that follow the sale `afterSaleId` in `listSales` order: the
    // same pages as `listSales` with the offset of the sales already loaded, found by the date
    // index alone however deep the page lies. Throws "Sale not found." for an id outside the
    // pharmacy.
    std::vector<SaleSummary> listSalesAfter(const std::string& pharmacyId, const std::string& afterSaleId,
                                            std::int64_t limit);
    // How many sales `listSales` lists in all.
    std::int64_t countCompletedSales(const std::string& pharmacyId);
    static constexpr std::int64_t recentSalesLimit = 10;
    // The `recentSalesLimit` newest completed sales.
    std::vector<SaleSummary> listRecentSales(const std::string& pharmacyId);
    // Today's completed sales, newest first.
    std::vector<SaleSummary> listTodaySales(const std::string& pharmacyId);
    static constexpr int dailySalesDays = 14;
    // The dashboard chart: one entry per local day for the `dailySalesDays` days ending today,
    // oldest first and today last, with the completed sales' total and count (zero for a day
    // without sales). (`DailySalesTotal` is in core/models/report_records.h.)
    std::vector<struct DailySalesTotal> loadDailySalesTotals(const std::string& pharmacyId);

    // ---- Cloud snapshot (snapshot.cpp) ----
    // A snapshot is the whole business data of one pharmacy as one JSON object. Years of history
    // make it hundreds of megabytes, so it is written and read as a stream of text: the store never
    // holds it as a JSON tree.

    // Receives the snapshot text in pieces, in order.
    using JsonSink = std::function<void(std::string_view)>;
    static constexpr const char* snapshotAppVersion = "1.0.0+1";

    // Writes the pharmacy's snapshot as compact JSON to `sink`: "pharmacy_id", "device_code",
    // "platform", "app_version", "base_revision" (null when none), then the tables, each row keyed
    // by its columns in table order, flag columns as booleans, settings without the local-only
    // keys and with "pharmacy_id" and one "updated_at" (the export time) added.
    void writeCloudSnapshot(const JsonSink& sink, std::optional<std::int64_t> baseRevision,
                            const std::string& deviceCode, const std::string& pharmacyId, const std::string& platform);
    // The same snapshot as one text, and as a JSON object (for small data sets and tests).
    std::string exportCloudSnapshotText(std::optional<std::int64_t> baseRevision, const std::string& deviceCode,
                                        const std::string& pharmacyId, const std::string& platform);
    nlohmann::ordered_json exportCloudSnapshot(std::optional<std::int64_t> baseRevision, const std::string& deviceCode,
                                               const std::string& pharmacyId, const std::string& platform);

    // Replaces every local row (of every pharmacy) with the snapshot's rows in one transaction,
    // keeping this workstation's device code and cloud session and sync settings; afterwards
    // "cloud_dirty_since" is gone and `verifyIntegrity` has passed. The text is read as a stream.
    // Throws StateError "Cloud snapshot is missing a pharmacy id.", "Cloud snapshot does not
    // include its pharmacy record.", "Cloud snapshot field {table} is invalid." or "Cloud snapshot
    // is not valid JSON."; an unknown column or a broken constraint throws the database's error.
    // On any failure nothing is changed.
    void importCloudSnapshotText(std::string_view snapshotJson);
    void importCloudSnapshot(const nlohmann::ordered_json& snapshot);

    // The rows of one snapshot table in local form ("app_version" and "last_seen_at" dropped, flag
    // booleans as 1 or 0); none when the key is missing or null; entries that are not objects are
    // skipped. Throws "Cloud snapshot field {table} is invalid." when it is not a list.
    static std::vector<Row> snapshotRows(const nlohmann::ordered_json& snapshot, const std::string& table);
    // Settings that belong to this workstation and never travel in a snapshot.
    static bool localOnlySetting(std::string_view key);

    // ---- Cloud merge, account and sync marks (cloud_sync_store.cpp) ----

    // Copies into this workstation, in one transaction, what another workstation of the pharmacy
    // can have added without touching anything here: the snapshot's batches and sales unknown
    // locally, with the batches' receipt movements and the sales' stock movements, items and audit
    // events (rows written with IGNORE). A remote sale takes its units from a batch this workstation
    // already held; a batch that arrives in the merge already carries the cloud's units left.
    // Returns new batches plus new sales; 0 means nothing was new and nothing was written.
    // Afterwards `verifyIntegrity` has passed. Throws StateError "Cloud snapshot is missing a
    // pharmacy id.", "Cloud snapshot is for a different pharmacy.", one of the reference and
    // quantity checks ("Cloud sale references a cashier this workstation does not know.", "Cloud
    // sale would make local stock negative. Pull manually before continuing.", ...), "Cloud
    // snapshot field {table} is invalid."; a field that is no column throws the database's error.
    // On any failure nothing is changed.
    std::int64_t mergeCloudAppendOnlySnapshot(const nlohmann::ordered_json& snapshot);
    // The same from the snapshot's text, reading only the five tables the merge uses.
    std::int64_t mergeCloudAppendOnlySnapshotText(std::string_view snapshotJson);
    // "cloud_last_pulled_at" and "cloud_revision" in one transaction; "cloud_dirty_since" stays, so
    // the workstation remains changed until its next push succeeds.
    void markCloudMerged(const std::string& pulledAt, std::int64_t revision);
    // "cloud_last_pushed_at" and "cloud_revision", and "cloud_dirty_since" removed, in one
    // transaction. `stillChangedSince` keeps the workstation changed instead (as of that time): a
    // change made while the push was on its way is not in the pushed snapshot.
    void markCloudPushed(const std::string& syncedAt, std::int64_t revision,
                         const std::optional<std::string>& stillChangedSince = std::nullopt);
    // "cloud_last_pulled_at" and "cloud_revision", and "cloud_dirty_since" removed.
    void markCloudPulled(const std::string& pulledAt, std::int64_t revision);
    // After an exchange of changes, in one transaction: "cloud_last_pushed_at" and
    // "cloud_last_pulled_at" when given, and "cloud_dirty_since" removed, or kept as of
    // `stillChangedSince` while changes wait in the outbox. The snapshot revision is left alone.
    void markCloudChangesSynced(const std::optional<std::string>& pushedAt, const std::optional<std::string>& pulledAt,
                                const std::optional<std::string>& stillChangedSince);
    // "cloud_sync_protocol": the exchanges the cloud last announced.
    void saveCloudSyncProtocol(const std::string& protocol);
    // The linked cloud account: access token, refresh token (only when not blank), user and
    // pharmacy ids, each trimmed, in one transaction; the earlier scheme's "cloud_sync_key" goes.
    void saveCloudAccountSession(const std::string& accessToken, const std::string& pharmacyId,
                                 const std::string& refreshToken, const std::string& userId);
    // The local account of a cloud user (id = the cloud user id): name (the display name, else the
    // e-mail), username (the e-mail), a fresh hash of the cloud password, the role's preset
    // permissions, active, signed in now; updated in place or inserted, with "auth.cloud_sign_in".
    AppUser cacheCloudUser(const std::string& email, const std::string& displayName, const std::string& password,
                           const std::string& pharmacyId, const std::string& role, const std::string& userId);
    // Setup finished from a cloud snapshot: "setup_completed" true, "walkthrough_completed" false,
    // "currency" GHS when none, the pharmacy's updated_at now; one transaction.
    void markSetupCompleteFromCloud();

    // ---- Change sync (change_sync_store.cpp) ----
    // Under the change sync only what changed travels. Triggers queue every written row of the
    // synced tables in the outbox (in the write's own transaction, once recording has started and
    // unless the rows come from the cloud); pulled rows wait in the inbox until merged.

    // Whether the first full queue was made ("cloud_changes_started").
    bool changeRecordingStarted();
    // Queues every synced row of the pharmacy, sets recording on and "cloud_changes_started"; one
    // transaction; returns the rows queued; 0 and nothing written when already started.
    std::int64_t startChangeRecording(const std::string& pharmacyId);
    // The outbox rows waiting to be pushed.
    std::int64_t pendingChangeCount();
    // The next page to push (the oldest `maxRows` outbox rows in their current form, as the
    // push-changes request body), or the page sent before and not acknowledged, with the same push
    // id; none when nothing waits.
    std::optional<ChangePushPage> nextChangePushPage(const std::string& pharmacyId, const std::string& deviceCode,
                                                     std::size_t maxRows = 500);
    // The cloud took the page: its outbox rows leave; a row changed again since stays queued.
    void acknowledgeChangePush(const ChangePushPage& page);
    // "cloud_changes_pulled_seq", 0 when absent.
    std::int64_t pulledChangeSeq();
    // Parses a pull-changes answer, stages its rows and moves the cursor in one transaction; a
    // malformed answer (or a row of another pharmacy) throws StateError and stages nothing.
    PulledChangePage stagePulledChanges(std::string_view answerJson, const std::string& pharmacyId);
    // The pulled rows not merged yet.
    std::int64_t stagedChangeCount();
    // Merges the staged rows (parents first; rows whose references are missing stay staged) in one
    // transaction, not queued back; returns the merged records as the snapshot merge counts them.
    std::int64_t applyStagedChanges(const std::string& pharmacyId);
    // Join: replaces every local row by the staged rows (this workstation's own settings kept,
    // setup marked as from the cloud), inbox and outbox emptied, recording on,
    // "cloud_changes_started" set. One transaction; on failure nothing is changed.
    void importStagedChanges(const std::string& pharmacyId);

    // ---- Backup and restore ----

    // Rows counted for a backup's manifest: "products" (not deleted), "sales" and "users" of the
    // pharmacy.
    std::map<std::string, std::int64_t> backupCounts(const std::string& pharmacyId);
    // A consistent copy of the whole database as one block of bytes, taken with SQLite's online
    // backup under one read transaction, so a write in between (from this or another process)
    // can never leave a half-changed page in it; the same in rollback and WAL journal modes.
    // The copy passes `verifyIntegrity`'s checks before it is handed out (they run on the copy,
    // so they check exactly these bytes), and fails with their messages otherwise.
    std::vector<std::uint8_t> backupSnapshot();
    // Replaces the live database file with `source` and reopens the store on it (creating missing
    // tables and upgrading an older schema). The source is first copied under a temporary name
    // beside the live file and flushed; the live file (with any journal) is renamed aside, the
    // copy renamed into its place and the store reopened and checked; only then is the old file
    // deleted. A failure at any step puts the old file back and reopens it, so the store is left
    // open on a working database, and the failure is passed on. Throws "In-memory databases
    // cannot be replaced from backup." and "Database has not been initialized." first.
    void replaceDatabaseFile(const std::filesystem::path& source);
    // Tests only: called with the name of each step of `replaceDatabaseFile` as it is reached
    // ("copied", "closed", "swapped", "reopened"); a throw there fails the replacement at that step.
    void setReplaceStepHook(std::function<void(const std::string& step)> hook) { m_replaceStepHook = std::move(hook); }

    // ---- Stock adjustments, counts, expired stock and stock reports ----

    // The area's unit itself: its operations and their contracts are in adjustments_store.h.
    class AdjustmentsStore& adjustments();

    // ---- Low-level access for tools and tests (parameters are always bound) ----

    std::vector<Row> query(const std::string& sql, const std::vector<SqlValue>& args = {});
    // Runs one statement; returns the number of rows it changed.
    int execute(const std::string& sql, const std::vector<SqlValue>& args = {});
    // Runs `work` inside one transaction: commits when it returns, rolls back when it throws.
    void transaction(const std::function<void()>& work);

private:
    struct Units;

    // The connection part's helpers, for operations written as AppDatabase members before their
    // area gets a unit of its own (see CONTRIBUTING.md, "Adding a store area").
    SQLite::Database& database();
    SQLite::Statement& prepare(const std::string& sql);
    Cursor select(const std::string& sql, const std::vector<SqlValue>& args = {});
    std::string nowTimestamp() const;
    void setSetting(const std::string& key, const std::string& value);
    void removeSetting(const std::string& key);
    void insertAuditEvent(const std::optional<std::string>& actorId, const std::string& details,
                          const std::string& eventType, TimePoint time, const std::string& pharmacyId);
    int count(const std::string& table, const std::string& where, const std::vector<SqlValue>& args);
    static std::int64_t firstInt(const std::vector<Row>& rows);
    std::optional<AppUser> loadUser(const std::string& userId, const std::string& pharmacyId);
    void seedPaymentMethods(const std::string& pharmacyId);
    void ensurePaymentMethods(const std::string& pharmacyId);
    StoreConnection& connection() const;

    std::unique_ptr<Units> m_units;
    // The store's clock, as the members used to hold it.
    const std::reference_wrapper<const Clock>& m_clock;
    std::function<void(const std::string& step)> m_replaceStepHook;
};

} // namespace tallymed
