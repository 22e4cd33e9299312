#pragma once

#include "cloud_config.h"
#include "top_level_route.h"

#include "core/db/app_database.h"
#include "core/models/entities.h"
#include "core/models/report_records.h"
#include "core/models/sale_cart_line.h"
#include "core/util/clock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <vector>

namespace tallymed {

// The application's single controller: it holds the session (pharmacy, signed-in user, device
// code, setup flag), the workspace lists the screens draw from, the busy flag and the last
// error, and the cloud state. Screens never call the store; each action calls one operation
// here. Every change ends with one `changed()` signal; screens that watch the controller
// redraw on it.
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
// Adding an operation (catalog, sales, reports work follows this shape):
//
//     void AppState::addSupplier(const SupplierInput& input) {
//         const std::string pharmacyId = requirePharmacyId();   // guards, in the listed order,
//         requirePermission(AppPermission::suppliersManage);    // all before run()
//         run([&] {
//             m_database.addSupplier(input, pharmacyId);         // the one store call
//             markCloudDirty();                                  // only when business data changed
//             refreshWorkspace();                                // or loadSetupState(...)
//         });                                                    // run() notifies and schedules sync
//     }
//
// A value returned by the lambda is returned by run() after the reload and the notification.
// Read-only operations that must not flip `busy` (receipt loading, sales paging) call the store
// directly after their guards, without run().
class AppState : public QObject {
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

    static constexpr std::chrono::milliseconds cloudSyncDelay{2000};
    static constexpr std::chrono::milliseconds cloudRetryDelay{30000};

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
    bool isReady() const { return m_isReady; }
    // The start-up failure in words: a StateError's message (the store's name the file, what is
    // wrong and what to do), else the error's own text.
    const std::optional<std::string>& startupError() const { return m_startupError; }
    // The top-level screen for the current state; the UI switches pages on it after every
    // `changed()`.
    TopLevelRoute route() const;

    // ---- Session and status ----

    bool busy() const { return m_busy; }
    // Friendly text of the last failed wrapped operation; cleared when the next one starts.
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    // Set when a write was saved but the lists on screen could not be reloaded after it (the write
    // itself is reported as done); cleared when the next wrapped operation starts.
    const std::optional<std::string>& reloadFailure() const { return m_reloadFailure; }
    const std::optional<Pharmacy>& pharmacy() const { return m_pharmacy; }
    const std::optional<AppUser>& currentUser() const { return m_currentUser; }
    const std::string& deviceCode() const { return m_deviceCode; }
    bool setupComplete() const { return m_setupComplete; }
    // The clock every "now" and "today" of the screens comes from (a manual one in tests).
    const Clock& clock() const { return m_clock.get(); }

    // ---- Permissions ----

    // False when nobody is signed in; otherwise whether the signed-in user's own set holds it.
    bool hasPermission(const std::string& key) const;
    bool hasAnyPermission(const std::vector<std::string>& keys) const;

    // ---- Workspace lists (replaced whole on every reload; a reference stays valid until the
    // next `changed()`) ----

    const std::vector<AppUser>& users() const { return m_users; }
    const std::vector<PaymentMethodOption>& paymentMethods() const { return m_paymentMethods; }
    // The enabled methods whose permission the signed-in user holds, in list order; none when
    // nobody is signed in.
    std::vector<PaymentMethodOption> availablePaymentMethods() const;
    const std::vector<Supplier>& suppliers() const { return m_suppliers; }
    const std::vector<ProductStock>& products() const { return m_products; }
    // The products whose product is active, in list order.
    std::vector<ProductStock> activeProducts() const;
    // True when some active product has stock on hand.
    bool hasSellableStock() const;
    const std::vector<StockBatchView>& inventory() const { return m_inventory; }
    const std::vector<SaleSummary>& recentSales() const { return m_recentSales; }
    const std::vector<SaleSummary>& todaySales() const { return m_todaySales; }
    const std::vector<StockAlert>& lowStock() const { return m_lowStock; }
    const std::vector<StockAlert>& expiringSoon() const { return m_expiringSoon; }
    const DashboardMetrics& dashboardMetrics() const { return m_dashboardMetrics; }
    const OnboardingStatus& onboardingStatus() const { return m_onboardingStatus; }
    // The dashboard chart: completed sales per day for the last `AppDatabase::dailySalesDays`
    // days, today last. Like the dashboard figures it is kept through sign-out.
    const std::vector<DailySalesTotal>& dailySalesTotals() const { return m_dailySalesTotals; }

    // Reloads every workspace list for the loaded pharmacy. Does nothing unless setup is
    // complete, a pharmacy is loaded and a user is signed in. Does not notify (its callers do);
    // a failure part way leaves the lists loaded so far replaced and the rest as they were.
    void refreshWorkspace();
    // When the clock's local day is no longer the day of the last reload, reloads the workspace
    // and notifies: "today", the expiry statuses and the alerts all move with the date. A timer
    // calls it every half minute; it does nothing while nobody is signed in or a write runs.
    void refreshIfNewDay();

    // ---- Sign-in ----

    // Signs a user in (see "Async style"). Local path (no pharmacy chosen, no replacement
    // asked): the store checks the password; on success the user is signed in, the workspace
    // is reloaded and a sync scheduled. Otherwise a username without "@" fails with "Invalid
    // username or password."; one with "@" goes to the cloud sign-in in a build with cloud
    // settings and fails with "Invalid username or password." in one without.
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
    // Guards as `addProduct`. Throws "Product not found." for an id outside the pharmacy.
    void updateProduct(const ProductInput& input, const std::string& productId);
    // Guards, in order: a pharmacy; "suppliers.manage".
    void addSupplier(const SupplierInput& input);
    // Guards, in order: a pharmacy; a signed-in user; "inventory.receive". The store writes the
    // batch, its movement and audit event in one transaction with the user as actor; the reload
    // shows the new stock in every list.
    void receiveStock(const StockReceiptInput& input);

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

    // ---- Cloud state (read from the settings by loadCloudSettings) ----

    // True when this build carries cloud connection settings.
    bool hasCloudConfig() const { return m_cloudConfig.isConfigured(); }
    const CloudConfig& cloudConfig() const { return m_cloudConfig; }
    const CloudStatus& cloudStatus() const { return m_cloudStatus; }
    const std::string& cloudAccessToken() const { return m_cloudAccessToken; }
    const std::string& cloudRefreshToken() const { return m_cloudRefreshToken; }
    const std::optional<std::string>& cloudUserId() const { return m_cloudUserId; }
    const std::optional<std::string>& cloudPharmacyId() const { return m_cloudPharmacyId; }
    const std::optional<std::string>& cloudDirtySince() const { return m_cloudDirtySince; }
    const std::optional<std::string>& cloudLastPushedAt() const { return m_cloudLastPushedAt; }
    const std::optional<std::string>& cloudLastPulledAt() const { return m_cloudLastPulledAt; }
    const std::optional<std::int64_t>& cloudRevision() const { return m_cloudRevision; }
    const std::optional<std::int64_t>& lastAutoMergeCount() const { return m_lastAutoMergeCount; }
    const std::optional<DateTime>& lastAutoMergeAt() const { return m_lastAutoMergeAt; }
    bool cloudSyncing() const { return m_cloudSyncing; }
    // A cloud account is linked when the stored access token is not blank.
    bool cloudAccountLinked() const;
    // The build has cloud settings and an account is linked.
    bool cloudSyncReady() const;
    // True while the automatic sync timer is armed.
    bool cloudSyncScheduled() const { return m_syncTimer.isActive(); }

signals:
    // Emitted after every change of the controller's state.
    void changed();

private:
    friend struct AppStateTestPeer;

    struct LoadSetupOptions {
        bool preserveSignedInUser = true;
        bool signInFirstUser = false;
    };

    // ---- Guards (each throws a StateError before any other work) ----
    const Pharmacy& requirePharmacy() const;
    std::string requirePharmacyId() const;
    const AppUser& requireUser() const;
    void requirePermission(const std::string& key) const;
    void requireAnyPermission(const std::vector<std::string>& keys) const;

    // The busy/error wrapper: sets busy, clears the error and notifies; runs the action; on
    // failure keeps its friendly text; always clears busy, schedules sync and notifies; then
    // rethrows the failure or returns the action's value.
    template <class Action> auto run(Action&& action) -> std::invoke_result_t<Action&>;
    void beginWrapped();
    void endWrapped();
    void failWrapped(std::exception_ptr error);

    static std::string friendlyError(std::exception_ptr error);

    void loadSetupState(LoadSetupOptions options);
    // What follows a committed write (the dirty mark, the reload). The write is done whatever
    // happens here: a failure must not look like a failed write, or a second press would write
    // it twice. It is kept as `reloadFailure()` instead, and the lists catch up at the next reload.
    void afterCommit(const std::function<void()>& followUp);
    // What follows the stock lists in a reload: the figures, sales and alerts derived from them.
    void loadWorkspaceSummaries(const std::string& pharmacyId);

    // What one write changed, for the reload that follows it.
    struct WorkspaceChange {
        // Products whose row or stock changed, new ones included.
        std::vector<std::string> productIds;
        // A sale: the units left in those products' batches.
        bool batchQuantitiesChanged = false;
        // A receipt: the batch it wrote.
        std::optional<std::string> receivedBatchId;
        bool suppliersChanged = false;
    };
    // The reload after a write: only what it changed is read again, by key, and put in its place
    // in the loaded lists, then the summaries. Equal to a full reload (the tests hold it to that)
    // at a fraction of its cost with a large catalog. What the lists cannot take this way (a
    // renamed product, a new day, an id they do not hold) gets the full reload.
    void refreshAfter(const WorkspaceChange& change);
    // False when only the full reload will do; the lists may then be part way changed.
    bool applyChange(const WorkspaceChange& change);
    void loadCloudSettings();
    void markCloudDirty();
    void scheduleCloudSync(std::chrono::milliseconds delay = cloudSyncDelay);
    void cancelCloudSync();
    void signInWithCloud(const SignInRequest& request);
    void notifyListeners();

    AppDatabase& m_database;
    std::reference_wrapper<const Clock> m_clock;
    CloudConfig m_cloudConfig;

    bool m_isReady = false;
    std::optional<std::string> m_startupError;
    bool m_busy = false;
    std::optional<std::string> m_errorMessage;
    std::optional<std::string> m_reloadFailure;
    std::optional<Pharmacy> m_pharmacy;
    std::optional<AppUser> m_currentUser;
    std::string m_deviceCode = "T1";
    bool m_setupComplete = false;

    DashboardMetrics m_dashboardMetrics;
    OnboardingStatus m_onboardingStatus;
    std::vector<DailySalesTotal> m_dailySalesTotals;
    std::vector<Supplier> m_suppliers;
    std::vector<AppUser> m_users;
    std::vector<PaymentMethodOption> m_paymentMethods;
    std::vector<ProductStock> m_products;
    std::vector<StockBatchView> m_inventory;
    // Batch id to place in m_inventory, built on the first sale after a full reload.
    std::unordered_map<std::string, std::size_t> m_inventoryPositions;
    // The local day the stock lists were computed for: after midnight a sale reloads everything,
    // since batches that expired overnight belong to products it did not touch.
    DateTime m_workspaceDay;
    std::vector<SaleSummary> m_recentSales;
    std::vector<SaleSummary> m_todaySales;
    std::vector<StockAlert> m_lowStock;
    std::vector<StockAlert> m_expiringSoon;

    CloudStatus m_cloudStatus;
    std::string m_cloudAccessToken;
    std::string m_cloudRefreshToken;
    std::optional<std::string> m_cloudUserId;
    std::optional<std::string> m_cloudPharmacyId;
    std::optional<std::string> m_cloudDirtySince;
    std::optional<std::string> m_cloudLastPushedAt;
    std::optional<std::string> m_cloudLastPulledAt;
    std::optional<std::int64_t> m_cloudRevision;
    // The last push and pull results (CloudPushResult, CloudPullResult) join these fields
    // together with the cloud client that produces them.
    std::optional<std::int64_t> m_lastAutoMergeCount;
    std::optional<DateTime> m_lastAutoMergeAt;
    bool m_cloudSyncing = false;
    QTimer m_syncTimer;
    QTimer m_dayTimer;
};

template <class Action> auto AppState::run(Action&& action) -> std::invoke_result_t<Action&> {
    using Result = std::invoke_result_t<Action&>;
    beginWrapped();
    if constexpr (std::is_void_v<Result>) {
        try {
            action();
        } catch (...) {
            failWrapped(std::current_exception());
            throw;
        }
        endWrapped();
    } else {
        std::optional<Result> result;
        try {
            result.emplace(action());
        } catch (...) {
            failWrapped(std::current_exception());
            throw;
        }
        endWrapped();
        return std::move(*result);
    }
}

} // namespace tallymed
