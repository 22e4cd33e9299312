#pragma once

#include "adjustments/adjustments_controller.h"
#include "backup/backup_controller.h"
#include "cash_up/cash_up_controller.h"
#include "catalog/catalog_controller.h"
#include "cloud/cloud_sync_controller.h"
#include "cloud_config.h"
#include "common/operation_runner.h"
#include "common/session.h"
#include "common/workspace_change.h"
#include "common/workspace_host.h"
#include "importing/product_import_controller.h"
#include "refunds/refunds_controller.h"
#include "reports/reports_controller.h"
#include "reports/sales_export_controller.h"
#include "sales/sales_controller.h"
#include "settings/settings_controller.h"
#include "top_level_route.h"

#include "core/db/app_database.h"
#include "core/db/deferred_foreign_key_check.h"
#include "core/models/entities.h"
#include "core/models/report_records.h"
#include "core/models/sale_cart_line.h"
#include "core/util/clock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <array>
#include <utility>
#include <vector>

namespace tallymed {

// The application's front controller: it holds the session (pharmacy, signed-in user, device
// code, setup flag) and passes every operation on to the controller of its area:
//
//     src/app/common/    the session, the guards and busy/error wrapper (OperationRunner), the
//                        change description (WorkspaceChange) and what controllers ask of this front
//     src/app/catalog/   CatalogController: products, suppliers, stock receipts, stock lists, alerts
//     src/app/sales/     SalesController: sales, receipts, the sales lists
//     src/app/reports/   ReportsController: dashboard figures, checklist flags, sales chart
//     src/app/settings/  SettingsController: setup, pharmacy profile, users, payment methods
//     src/app/cloud/     CloudSyncController: cloud account and sync state, dirty mark, sync timer
//     src/app/backup/, src/app/importing/   the backup and the product-import controllers, built
//                        the same way and passed on to from here
//
// Screens never call the store or a controller directly; each action calls one operation here.
// Every change ends with one `changed()` signal; `lastChange()` says during it which lists moved
// and which of their records, and `revision()` counts each list's changes, so a view can patch
// its rows instead of starting again.
//
// Error style: failures are exceptions. A precondition failure is a StateError whose what()
// is the message for the screen. Guards (pharmacy, user, permission, other preconditions) run
// before the busy/error wrapper: their failure reaches the caller without touching `busy()`
// or `errorMessage()` and without a signal. A failure inside the wrapper sets
// `errorMessage()` to its friendly text, clears `busy()`, emits `changed()` and is rethrown
// unchanged, so the caller can still tell its type.
//
// Async style: store operations are synchronous on the UI thread, so almost every operation
// here is synchronous and throws. Operations that talk to the network (today `signIn`; later
// the cloud operations) take a `Completion` instead of throwing. It is called exactly once, on
// the UI thread, from the event loop after the operation has returned (never from inside the
// call, even when no network was needed), with a null exception_ptr on success or with the
// failure the synchronous style would have thrown. `errorMessage()` already holds its friendly
// text when the completion runs; rethrow the pointer to react to a specific error type.
//
// Adding an operation: see CONTRIBUTING.md ("Adding an operation").
class AppState : public QObject, private WorkspaceHost {
    Q_OBJECT

public:
    // Called once when an asynchronous operation ends; see "Async style" above.
    using Completion = std::function<void(std::exception_ptr error)>;

    // What the login screen (and later the cloud sign-in) passes to `signIn`.
    struct SignInRequest {
        std::string username;
        std::string password;
        bool replaceLocalWorkspace = false;
        std::optional<std::string> selectedPharmacyId;
    };

    static constexpr std::chrono::milliseconds cloudSyncDelay = CloudSyncController::syncDelay;
    static constexpr std::chrono::milliseconds cloudRetryDelay = CloudSyncController::retryDelay;

    // `database` and `clock` must outlive the controller. The store is opened by `initialize`.
    explicit AppState(AppDatabase& database, const Clock& clock = SystemClock::instance(),
                      CloudConfig cloudConfig = CloudConfig::fromBuild(), QObject* parent = nullptr);
    ~AppState() override;

    // ---- Start-up and routing ----

    // Opens (creating and migrating) the store, loads the setup state (keeping nobody signed
    // in), marks the controller ready, schedules automatic sync and notifies. On failure the
    // controller stays not ready, `startupError()` holds the error's text, listeners are notified
    // so the error screen can show, and the failure is rethrown. Run it once.
    void initialize();
    bool isReady() const { return m_session.isReady; }
    // True while the full foreign-key check of the file `initialize` opened still runs behind the
    // screens. Should it find a reference that points nowhere, the controller closes the store,
    // is no longer ready and shows the start-up error with the words of the check on open.
    bool foreignKeyCheckRunning() const { return m_foreignKeyCheck.running(); }
    // The start-up failure in words: a StateError's message (the store's name the file, what is
    // wrong and what to do), else the error's own text.
    const std::optional<std::string>& startupError() const { return m_session.startupError; }
    // The top-level screen for the current state; the UI switches pages on it after every
    // `changed()`.
    TopLevelRoute route() const;

    // ---- Session and status ----

    bool busy() const { return m_runner.busy(); }
    // Friendly text of the last failed wrapped operation; cleared when the next one starts.
    const std::optional<std::string>& errorMessage() const { return m_runner.errorMessage(); }
    // Set when a write was saved but the lists on screen could not be reloaded after it (the write
    // itself is reported as done), or the reload for a new day failed; cleared when the next
    // wrapped operation starts.
    const std::optional<std::string>& reloadFailure() const { return m_runner.reloadFailure(); }
    const std::optional<Pharmacy>& pharmacy() const { return m_session.pharmacy; }
    const std::optional<AppUser>& currentUser() const { return m_session.currentUser; }
    const std::string& deviceCode() const { return m_session.deviceCode; }
    bool setupComplete() const { return m_session.setupComplete; }
    // The clock every "now" and "today" of the screens comes from (a manual one in tests).
    const Clock& clock() const { return m_clock.get(); }

    // ---- Permissions ----

    // False when nobody is signed in; otherwise whether the signed-in user's own set holds it.
    bool hasPermission(const std::string& key) const { return m_runner.hasPermission(key); }
    bool hasAnyPermission(const std::vector<std::string>& keys) const { return m_runner.hasAnyPermission(keys); }

    // ---- Workspace lists (replaced whole on every reload; a reference stays valid until the
    // next `changed()`) ----

    const std::vector<AppUser>& users() const { return m_settings.users(); }
    const std::vector<PaymentMethodOption>& paymentMethods() const { return m_settings.paymentMethods(); }
    // The enabled methods whose permission the signed-in user holds, in list order; none when
    // nobody is signed in.
    std::vector<PaymentMethodOption> availablePaymentMethods() const { return m_settings.availablePaymentMethods(); }
    const std::vector<Supplier>& suppliers() const { return m_catalog.suppliers(); }
    const std::vector<ProductStock>& products() const { return m_catalog.products(); }
    // The products whose product is active, in list order.
    std::vector<ProductStock> activeProducts() const { return m_catalog.activeProducts(); }
    // True when some active product has stock on hand.
    bool hasSellableStock() const { return m_catalog.hasSellableStock(); }
    // The units of a product on hand in batches that have expired (not counted in its on-hand
    // figure): what tells "out of stock" from "everything left has expired". Guards: a pharmacy.
    // Read-only: no wrapper, no signal.
    std::int64_t expiredUnitsOnHand(const std::string& productId) { return m_catalog.expiredUnitsOnHand(productId); }
    const StockBatchList& inventory() const { return m_catalog.inventory(); }
    // Whether products and inventory are in memory: not right after sign-in, which draws the
    // dashboard from the store and reads them a moment later or when a screen asks first.
    bool catalogListsLoaded() const { return m_catalog.listsLoaded(); }
    const std::vector<SaleSummary>& recentSales() const { return m_sales.recentSales(); }
    const std::vector<SaleSummary>& todaySales() const { return m_sales.todaySales(); }
    const std::vector<StockAlert>& lowStock() const { return m_catalog.lowStock(); }
    const std::vector<StockAlert>& expiringSoon() const { return m_catalog.expiringSoon(); }
    const DashboardMetrics& dashboardMetrics() const { return m_reports.dashboardMetrics(); }
    const OnboardingStatus& onboardingStatus() const { return m_reports.onboardingStatus(); }
    // The dashboard chart: completed sales per day for the last `AppDatabase::dailySalesDays`
    // days, today last. Like the dashboard figures it is kept through sign-out.
    const std::vector<DailySalesTotal>& dailySalesTotals() const { return m_reports.dailySalesTotals(); }

    // Reloads every workspace list for the loaded pharmacy. Does nothing unless setup is
    // complete, a pharmacy is loaded and a user is signed in. Does not notify (its callers do);
    // a failure part way leaves the lists loaded so far replaced and the rest as they were.
    void refreshWorkspace() override;
    // When the clock's local day is no longer the day of the last reload, reloads the workspace
    // and notifies: "today", the expiry statuses and the alerts all move with the date. A timer
    // calls it every half minute; it does nothing while nobody is signed in or a write runs.
    void refreshIfNewDay();

    // ---- Sign-in ----

    // Signs a user in (see "Async style"). Local path (no pharmacy chosen, no replacement
    // asked): the store checks the password; on success the user is signed in, the workspace
    // is reloaded and a sync scheduled. Otherwise a username without "@" fails with "Invalid
    // username or password."; one with "@" goes to the cloud sign-in (the join of
    // `joinCloudWorkspace` without a device code) in a build with cloud settings and fails with
    // "Invalid username or password." in one without. A local sign-in with an e-mail renews the
    // cloud session in the background; its outcome is the cloud status, never the sign-in's.
    void signIn(const SignInRequest& request, Completion done);
    // Cancels the sync timer, signs the user out, clears the last error and empties the nine
    // workspace lists. The pharmacy, setup flag, device code, dashboard figures, onboarding
    // flags and cloud state stay. Never fails.
    void signOut();

    // ---- Workspace setup and settings ----

    // Creates the pharmacy, the first administrator, the base settings and the payment methods,
    // then signs that administrator in. No guards: the wizard is only reachable before setup.
    void completeSetup(const AdminSetupInput& admin, const std::string& deviceCode, const PharmacySetupInput& pharmacy);
    // Guards: a pharmacy; "settings.editProfile". Reloads the setup state afterwards.
    void updateSettings(const PharmacySettingsInput& input);
    // No guards. Marks the getting-started walkthrough finished.
    void finishWalkthrough();
    // Guards: "settings.view". Shows the getting-started walkthrough again.
    void reopenWalkthrough();

    // ---- Users ----

    // Guards: a pharmacy; a signed-in user; "settings.manageUsers".
    void createUser(const UserInput& input);
    // Guards: as `createUser`, then the self-edit rule: a change of one's own account must keep
    // it active and keep both "settings.manageUsers" and "backup.restore", else "You cannot
    // remove your own user-management or restore access.". A change of oneself replaces
    // `currentUser()` so new permissions apply at once.
    void updateUser(const std::string& userId, const UserInput& input);

    // ---- Payment methods ----

    // Guards: a pharmacy; a signed-in user; "settings.managePayments".
    void updatePaymentMethods(const std::vector<PaymentMethodUpdate>& updates);

    // ---- Catalog and stock ----

    // Guards, in order: a pharmacy; "products.manage". Inside the wrapper the store inserts the
    // product, the cloud copy is marked dirty and the workspace reloaded. Throws the store's
    // checks (blank name, negative price or reorder level) as StateErrors.
    void addProduct(const ProductInput& input);
    // Guards as `addProduct`. Throws "Product not found." for an id outside the pharmacy. With
    // `repriceStock` the batches on hand take the new default price in the same write (a signed-in
    // user is then required too), so the register charges it from the next sale.
    void updateProduct(const ProductInput& input, const std::string& productId, bool repriceStock = false);
    // An empty list gives 0 before any guard. Guards, in order: a pharmacy; "products.import".
    // Inside the wrapper the store writes every input in one transaction (all or none), the cloud
    // copy is marked dirty and the workspace reloaded. Returns the number of products written.
    std::int64_t importProducts(const std::vector<ProductInput>& inputs);
    // Reads a chosen workbook (its bytes and file name) into the rows an import would write and
    // the rows that need fixing. Read-only: no guard, `busy()` and `errorMessage()` untouched,
    // no signal. Throws a StateError with the parser's message for a workbook it cannot use.
    ProductImportPreview previewProductImport(const QByteArray& bytes, const QString& fileName) const;
    // The largest workbook file `previewProductImport` is given, and the message for one that
    // cannot be read.
    static qint64 maxImportWorkbookBytes() { return ProductImportController::maxWorkbookBytes(); }
    static QString unreadableWorkbookMessage() { return ProductImportController::unreadableMessage(); }
    // Guards, in order: a pharmacy; "suppliers.manage".
    void addSupplier(const SupplierInput& input);
    // Guards, in order: a pharmacy; a signed-in user; "inventory.receive". The store writes the
    // batch, its movement and audit event in one transaction with the user as actor; the reload
    // shows the new stock in every list.
    void receiveStock(const StockReceiptInput& input);

    // ---- Stock adjustments, counts and expired stock (see AdjustmentsController) ----

    // Guards, in order: a pharmacy; a signed-in user; "inventory.adjust". The store writes the
    // adjustment movement, the batch's new units and the "inventory.adjust" audit event in one
    // transaction; the cloud copy is marked dirty and the workspace reloaded. Throws the store's
    // refusals ("Stock cannot go below zero.", ...) as StateErrors, having written nothing.
    void adjustStock(const StockAdjustmentInput& input);
    // Guards as `adjustStock`. Puts right a receipt's expiry date or cost ("inventory.correct_receipt").
    void correctBatch(const BatchCorrectionInput& input);
    // Guards as `adjustStock`. Writes off every unit left of the given expired batches ("Expired")
    // in one transaction; returns how many batches were written off.
    std::int64_t writeOffExpired(const std::vector<std::string>& batchIds);
    // Guards as `adjustStock`. Posts a stock count's differences as "Count correction"
    // adjustments in one transaction (all or none); returns how many were posted.
    std::int64_t postCount(const std::vector<CountLine>& lines, const std::optional<std::string>& note);
    // Read-only (no wrapper, no signal). Guards: "inventory.adjust"; a pharmacy.
    std::vector<BatchOnHand> countSheet(const CountSelection& selection);
    std::vector<CountDifference> countDifferences(const std::vector<CountLine>& lines);
    // Read-only. Guards: "reports.view" ("inventory.viewCost" too for the valuation); a pharmacy.
    StockValuation stockValuation(const DateTime& day);
    std::vector<AdjustmentReasonTotal> adjustmentsByReason(const DateTime& firstDay, const DateTime& lastDay);
    // The loaded batches past expiry (before the workspace's day) with units left, soonest first.
    const std::vector<BatchOnHand>& expiredBatches() const;

    // ---- Sales and receipts ----

    // Records one sale from the cart's lines and the payment and returns its receipt. Guards, in
    // order: a pharmacy; a signed-in user; "pos.sell"; "pos.discount" when the discount is above
    // 0; the payment method's permission (a code outside the known methods needs
    // "payments.acceptCash"). Inside the wrapper the store writes the sale in one transaction,
    // the cloud copy is marked dirty and the workspace reloaded, so stock figures already show
    // the sale when the receipt comes back. Store failures (empty cart, negative total, cash
    // short, insufficient stock) are StateErrors that leave nothing written.
    ReceiptData completeSale(const std::vector<SaleCartLine>& lines, const PaymentInput& payment);
    // A stored, completed sale of the loaded pharmacy as a receipt. Guards, in order: "reports.view"
    // or "pos.viewSales" ("You do not have permission to access this area."); a pharmacy. Read-only:
    // `busy()` and `errorMessage()` are not touched and no signal is emitted. Throws the store's
    // "Sale receipt not found." and "Cashier not found for receipt.".
    ReceiptData loadReceipt(const std::string& saleId);
    // Completed sales of the loaded pharmacy, newest first: `limit` of them (none: all) from
    // `offset`. Guards, in order: "reports.view" or "pos.viewSales" ("You do not have permission
    // to access this area."); a pharmacy. Read-only like `loadReceipt`: no wrapper, no signal.
    std::vector<SaleSummary> listSales(std::optional<std::int64_t> limit = std::nullopt, std::int64_t offset = 0);

    // ---- Refunds and the day's cash-up (see RefundsController, CashUpController) ----

    // A completed sale's lines with the units left to refund, and its refunds. Guards, in order:
    // "reports.view" or "pos.viewSales"; a pharmacy. Read-only: no wrapper, no signal. Throws the
    // store's "Sale not found.".
    SaleRefundState loadSaleRefundState(const std::string& saleId);
    // The id of the sale with this receipt number (the register's receipt on screen); guards and
    // read-only as `loadSaleRefundState`. Throws "Sale not found.".
    std::string saleIdForReceipt(const std::string& receiptNumber);
    // Refunds units of a completed sale on this register. Guards, in order: a pharmacy; a
    // signed-in user; "pos.refund". Inside the wrapper the store writes the refund in one
    // transaction (stock back to its batches or written off, "sales.refund"), then the cloud copy
    // is marked dirty and the workspace reloaded. Store refusals (no reason, "Other" without a
    // note, more than is left to refund) are StateErrors that leave nothing written.
    RefundReceiptData refundSale(const RefundInput& input);
    // A stored refund as its receipt; guards and read-only as `loadSaleRefundState`.
    RefundReceiptData loadRefundReceipt(const std::string& refundId);
    // Every refund, newest first (the export); guards and read-only as `loadSaleRefundState`.
    std::vector<RefundSummary> listRefunds();
    // This register's figures for `day` (today when none): the X report while open, the frozen
    // closing once closed. Guards: "pos.closeDay" or "reports.view"; a pharmacy. Read-only.
    CashUpReport loadCashUp(std::optional<DateTime> day = std::nullopt);
    // Records today's opening float on this register. Guards: a pharmacy; a signed-in user;
    // "pos.closeDay" or "pos.sell". In the wrapper; refused once the day is closed.
    void recordOpeningFloat(double amount);
    // Closes today on this register with the counted cash (and the float, when not entered
    // before) and returns the frozen report. Guards: a pharmacy; a signed-in user;
    // "pos.closeDay". In the wrapper; the store's refusals leave nothing written.
    CashUpReport closeDay(double countedCash, std::optional<double> openingFloat = std::nullopt);

    // ---- Sales export (see SalesExportController; asynchronous) ----

    // Guards: a pharmacy; a signed-in user; "reports.export"; no export running. Writes every
    // completed sale to `destination` as CSV on a worker thread, calling `progress` on the UI
    // thread after each page. `done` is called once from the event loop: a null error and
    // `completed` when the file is written, a null error and not `completed` after
    // `cancelSalesExport` (nothing is left under `destination`), or the failure (guards included).
    // Not a wrapped operation: the register goes on selling meanwhile.
    void exportSalesCsv(const std::filesystem::path& destination, SalesExportController::Progress progress,
                        SalesExportController::Completion done);
    void cancelSalesExport() { m_salesExport.cancel(); }
    bool exportingSales() const { return m_salesExport.running(); }

    // ---- Backup and restore (see BackupController; asynchronous, completion style) ----

    template <class T> using ResultCompletion = BackupController::Completion<T>;
    // Guards: a pharmacy; a signed-in user; "backup.create". Writes an encrypted backup of the
    // whole database to `destination` and returns its manifest.
    void createBackup(const std::filesystem::path& destination, const std::string& passphrase,
                      ResultCompletion<BackupManifest> done);
    // Guards: a pharmacy; a signed-in user; "backup.testRestore". Decrypts and validates a backup
    // without touching the live database; a backup that fails validation is a result, not an
    // error. Records "backup.test_restore" either way.
    void testRestoreBackup(const std::filesystem::path& backupPath, const std::string& passphrase,
                           ResultCompletion<BackupValidationResult> done);
    // Guards: a signed-in user; "backup.restore". Replaces the live database with a backup that
    // passes validation, then reloads the setup state from it with nobody signed in. The outcome
    // names the file the replaced database is kept in.
    void restoreBackup(const std::filesystem::path& backupPath, const std::string& passphrase,
                       ResultCompletion<RestoreOutcome> done);
    // The folder a restore keeps the databases it replaced in (beside the live file); empty for a
    // database in memory.
    std::filesystem::path replacedDatabaseFolder() const;

    // ---- Cloud sync (see CloudSyncController; asynchronous, completion style) ----

    template <class T> using CloudCompletion = CloudSyncController::Completion<T>;
    // Pushes this workstation's snapshot now. Guards: a pharmacy; "settings.view". In the busy
    // wrapper; cancels the sync timer; a refused push (conflict) is not merged here. Afterwards
    // the workstation is clean at the pushed revision and the status reads "Cloud snapshot pushed.".
    void pushCloudSnapshot(CloudCompletion<CloudPushResult> done);
    // Replaces all local data with the cloud's snapshot, local changes pending or not. Guards and
    // wrapper as `pushCloudSnapshot`. The result carries the figures, not the snapshot text.
    void pullCloudSnapshot(CloudCompletion<CloudPullResult> done);
    // "Checking cloud connection..." (notified), then the health check's status (notified). No
    // wrapper, never fails.
    void refreshCloudStatus(std::function<void()> done = {});
    // One automatic sync, as the sync timer runs it: nothing while one runs, without a signed-in
    // user or a linked account; while busy it re-schedules itself. Push when changed (a conflict
    // merges the other workstations' sales and receipts and pushes again), else pull when the
    // cloud is newer. Failures become the cloud status ("Waiting for internet. ..." offline) and a
    // retry in 30 s. `done` gets true when a sync ran to its end without failure.
    void syncCloudIfNeeded(std::function<void(bool)> done = {});
    // The same round for the admin tool, which works on the file with nobody signed in.
    void syncCloudRound(std::function<void(bool)> done);
    // Takes the whole workspace from a cloud pharmacy (the setup wizard's cloud path): cloud
    // sign-in, choice of membership, pull and import, the cloud user as local account, setup
    // finished, `deviceCode` stored, signed in. Before the wrapper: "This workstation is already
    // set up." unless `replaceLocalWorkspace`. Fails with CloudPharmacySelectionRequired (several
    // pharmacies, none chosen), CloudWorkspaceReplacementRequired (another local pharmacy, no
    // replacement asked), "Selected pharmacy is not assigned to this account.", "Cloud snapshot
    // returned a different pharmacy than the selected workspace." and the cloud client's and the
    // import's failures; before the import nothing local changes.
    void joinCloudWorkspace(const std::string& deviceCode, const std::string& email, const std::string& password,
                            bool replaceLocalWorkspace, const std::optional<std::string>& selectedPharmacyId,
                            CloudCompletion<CloudPullResult> done);
    const std::optional<CloudPushResult>& lastCloudPush() const { return m_cloud.lastPush(); }
    const std::optional<CloudPullResult>& lastCloudPull() const { return m_cloud.lastPull(); }
    // Tests: the timer automatic sync runs on.
    void useCloudSyncTimer(std::unique_ptr<SyncTimer> timer) { m_cloud.useTimer(std::move(timer)); }
    // Replaces the cloud client's time limits (tests: a lost answer without waiting 30 s).
    void useCloudTimeouts(const CloudTimeouts& timeouts) { m_cloud.service().useTimeouts(timeouts); }

    // ---- Cloud state (read from the settings by loadCloudSettings) ----

    // True when this build carries cloud connection settings.
    bool hasCloudConfig() const { return m_cloud.hasConfig(); }
    const CloudConfig& cloudConfig() const { return m_cloud.config(); }
    const CloudStatus& cloudStatus() const { return m_cloud.status(); }
    const std::string& cloudAccessToken() const { return m_cloud.accessToken(); }
    const std::string& cloudRefreshToken() const { return m_cloud.refreshToken(); }
    const std::optional<std::string>& cloudUserId() const { return m_cloud.userId(); }
    const std::optional<std::string>& cloudPharmacyId() const { return m_cloud.pharmacyId(); }
    const std::optional<std::string>& cloudDirtySince() const { return m_cloud.dirtySince(); }
    const std::optional<std::string>& cloudLastPushedAt() const { return m_cloud.lastPushedAt(); }
    const std::optional<std::string>& cloudLastPulledAt() const { return m_cloud.lastPulledAt(); }
    const std::optional<std::int64_t>& cloudRevision() const { return m_cloud.revision(); }
    const std::optional<std::int64_t>& lastAutoMergeCount() const { return m_cloud.lastAutoMergeCount(); }
    const std::optional<DateTime>& lastAutoMergeAt() const { return m_cloud.lastAutoMergeAt(); }
    // The copy kept beside the database when a cloud sign-in or join replaced another pharmacy's.
    const std::optional<std::filesystem::path>& replacedWorkspaceCopy() const { return m_cloud.replacedWorkspaceCopy(); }
    bool cloudSyncing() const { return m_cloud.syncing(); }
    // The exchanges in use ("changes-v1" or "snapshot", as the cloud last announced; snapshots
    // when it never said), the changes waiting in the outbox and the cloud sequence pulled so far.
    std::string cloudSyncProtocol() const {
        return m_cloud.usesChanges() ? CloudSyncService::changesProtocol : CloudSyncService::snapshotProtocol;
    }
    bool cloudSyncProtocolKnown() const { return !m_cloud.syncProtocol().empty(); }
    bool cloudChangesStarted() const { return m_cloud.changesStarted(); }
    std::int64_t cloudPendingChanges() const { return m_cloud.pendingChangeCount(); }
    std::int64_t cloudLastSequence() const { return m_cloud.lastSequence(); }
    // The cloud exchange on its way when it reports progress (a join, a first upload, a long
    // pull); none otherwise. Changes are notified like every cloud state.
    const std::optional<CloudProgress>& cloudProgress() const { return m_cloud.progress(); }
    // A cloud account is linked when the stored access token is not blank.
    bool cloudAccountLinked() const { return m_cloud.accountLinked(); }
    // The build has cloud settings and an account is linked.
    bool cloudSyncReady() const { return m_cloud.syncReady(); }
    // True while the automatic sync timer is armed.
    bool cloudSyncScheduled() const { return m_cloud.syncScheduled(); }

    // ---- What changed ----

    // What the notification being delivered changed in the workspace lists (valid during
    // `changed()` and until the next one). A busy flip changes no list.
    const WorkspaceChange& lastChange() const { return m_lastChange; }
    // How many notifications have changed `list` so far. A view that remembers the revision it
    // drew can tell whether it missed a change: when the revision moved by exactly one and
    // `lastChange()` patches the list, patching its rows is enough; otherwise it starts again.
    std::uint64_t revision(WorkspaceList list) const { return m_revisions[static_cast<std::size_t>(list)]; }

signals:
    // Emitted after every change of the controller's state.
    void changed();

private:
    friend struct AppStateTestPeer;
    friend class BackupController;

    using LoadSetupOptions = WorkspaceHost::SetupReload;

    template <class Action> auto run(Action&& action) -> std::invoke_result_t<Action&> {
        return m_runner.run(std::forward<Action>(action));
    }

    // ---- WorkspaceHost: what the area controllers ask of the front ----
    void markCloudDirty() override;
    void refreshAfter(const WrittenRecords& written) override;
    void loadSetupState(LoadSetupOptions options) override;
    void notifyChanged() override { notifyListeners(); }

    // What follows the stock lists in a reload: the figures, sales and alerts derived from them.
    void loadWorkspaceSummaries(const std::string& pharmacyId);
    void notifyListeners();
    // The file the store opened is refused: the start-up error screen with `failure`.
    void refuseDatabase(const std::string& failure);

    AppDatabase& m_database;
    std::reference_wrapper<const Clock> m_clock;
    Session m_session;
    OperationRunner m_runner;
    ControllerContext m_context;
    SettingsController m_settings;
    CatalogController m_catalog;
    SalesController m_sales;
    ReportsController m_reports;
    CloudSyncController m_cloud;
    // The backup operations finish on the event loop, so they drive the wrapper step by step
    // and reach the front for the sign-out after a restore.
    BackupController m_backup{*this, m_database};
    ProductImportController m_import{m_context};
    RefundsController m_refunds{m_context};
    CashUpController m_cashUp{m_context};
    AdjustmentsController m_adjustments{m_context};
    SalesExportController m_salesExport;

    // What the lists have changed since the last notification, and what that notification said.
    WorkspaceChange m_pendingChange;
    WorkspaceChange m_lastChange;
    std::array<std::uint64_t, static_cast<std::size_t>(WorkspaceList::count_)> m_revisions{};
    // A register is left open overnight: the new day must show without anyone touching it.
    QTimer m_dayTimer;
    // Sign-in draws the dashboard from the store's figures; the product and stock lists the other
    // screens need are read this long after, when the dashboard is on screen, unless a screen
    // asked for them first.
    static constexpr std::chrono::milliseconds catalogPrefetchDelay{1000};
    QTimer m_catalogPrefetch;
    // Last, so it is cancelled first: its result is posted to this object.
    DeferredForeignKeyCheck m_foreignKeyCheck;
};

} // namespace tallymed
