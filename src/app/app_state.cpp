#include "app_state.h"

#include "core/auth/permissions.h"
#include "core/util/dates.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <QMetaObject>

#include <algorithm>
#include <charconv>

namespace tallymed {

namespace {

const char* const completeSetupFirst = "Complete setup before using Tallymed.";
const char* const createAdminFirst = "Create an admin user before using Tallymed.";
const char* const noAreaAccess = "You do not have permission to access this area.";
const char* const selfEditRefused = "You cannot remove your own user-management or restore access.";
const char* const invalidCredentials = "Invalid username or password.";
const char* const cloudNotConfigured = "Cloud connection details are not configured.";
const char* const genericFailure = "Something went wrong while saving. Please check the form and try again.";

// "cloud_revision" is decimal text; anything else (or nothing) means no revision is known.
std::optional<std::int64_t> parseRevision(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::string trimmed = trim(*text);
    const char* first = trimmed.data();
    const char* last = trimmed.data() + trimmed.size();
    if (first != last && *first == '+') {
        ++first;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

} // namespace

AppState::AppState(AppDatabase& database, const Clock& clock, CloudConfig cloudConfig, QObject* parent)
    : QObject(parent), m_database(database), m_clock(clock), m_cloudConfig(std::move(cloudConfig)) {
    m_syncTimer.setSingleShot(true);
    // A register is left open overnight: the new day must show without anyone touching it.
    m_dayTimer.setInterval(std::chrono::seconds(30));
    connect(&m_dayTimer, &QTimer::timeout, this, &AppState::refreshIfNewDay);
    m_dayTimer.start();
}

AppState::~AppState() = default;

// ---- Start-up and routing ----

void AppState::initialize() {
    try {
        m_database.initialize();
        loadSetupState(LoadSetupOptions{});
    } catch (const StateError& e) {
        // The store's start-up failures name the file, what is wrong and what to do; the person
        // in front of the error screen needs those words, not a programmer's "Bad state:".
        m_startupError = e.message();
        notifyListeners();
        throw;
    } catch (const std::exception& e) {
        m_startupError = std::string(e.what());
        notifyListeners();
        throw;
    } catch (...) {
        m_startupError = std::string("Unknown startup error.");
        notifyListeners();
        throw;
    }
    m_isReady = true;
    scheduleCloudSync();
    notifyListeners();
}

TopLevelRoute AppState::route() const {
    return chooseTopLevelRoute(RouteInputs{m_startupError.has_value(), m_isReady, m_setupComplete,
                                           m_pharmacy.has_value(), m_currentUser.has_value()});
}

void AppState::loadSetupState(LoadSetupOptions options) {
    std::optional<std::string> rememberedUserId;
    if (options.preserveSignedInUser && m_currentUser) {
        rememberedUserId = m_currentUser->id;
    }
    m_pharmacy = m_database.loadPharmacy();
    m_setupComplete = m_database.isSetupComplete();
    m_deviceCode = m_database.getSetting("device_code").value_or("T1");
    loadCloudSettings();
    m_currentUser = rememberedUserId ? m_database.loadUserById(*rememberedUserId) : std::nullopt;
    if (!m_currentUser && options.signInFirstUser) {
        m_currentUser = m_database.loadCurrentUser();
    }
    if (m_setupComplete && m_pharmacy) {
        refreshWorkspace();
    }
}

// ---- Permissions and guards ----

bool AppState::hasPermission(const std::string& key) const {
    return m_currentUser && m_currentUser->hasPermission(key);
}

bool AppState::hasAnyPermission(const std::vector<std::string>& keys) const {
    return m_currentUser && m_currentUser->hasAnyPermission(keys);
}

const Pharmacy& AppState::requirePharmacy() const {
    if (!m_pharmacy) {
        throw StateError(completeSetupFirst);
    }
    return *m_pharmacy;
}

std::string AppState::requirePharmacyId() const {
    return requirePharmacy().id;
}

const AppUser& AppState::requireUser() const {
    if (!m_currentUser) {
        throw StateError(createAdminFirst);
    }
    return *m_currentUser;
}

void AppState::requirePermission(const std::string& key) const {
    if (!hasPermission(key)) {
        throw StateError("You do not have permission to " + toLower(AppPermission::label(key)) + ".");
    }
}

void AppState::requireAnyPermission(const std::vector<std::string>& keys) const {
    if (!hasAnyPermission(keys)) {
        throw StateError(noAreaAccess);
    }
}

// ---- The wrapper ----

void AppState::beginWrapped() {
    m_busy = true;
    m_errorMessage.reset();
    m_reloadFailure.reset();
    notifyListeners();
}

void AppState::endWrapped() {
    m_busy = false;
    scheduleCloudSync();
    notifyListeners();
}

void AppState::afterCommit(const std::function<void()>& followUp) {
    try {
        followUp();
    } catch (...) {
        m_reloadFailure = "Saved. The lists on screen could not be refreshed (" +
                          friendlyError(std::current_exception()) + "); they will catch up at the next change.";
    }
}

void AppState::failWrapped(std::exception_ptr error) {
    m_errorMessage = friendlyError(error);
    endWrapped();
}

std::string AppState::friendlyError(std::exception_ptr error) {
    // The cloud errors (CloudSyncException, the pharmacy-choice and workspace-replacement
    // requests of the cloud sign-in) are matched here first once the cloud client exists.
    try {
        std::rethrow_exception(error);
    } catch (const StateError& e) {
        return e.message();
    } catch (...) {
        // Database, file and format errors carry technical text the person at the counter
        // cannot act on.
        return genericFailure;
    }
}

void AppState::notifyListeners() {
    emit changed();
}

// ---- Workspace ----

void AppState::refreshWorkspace() {
    if (!m_setupComplete || !m_pharmacy || !m_currentUser) {
        return;
    }
    const std::string pharmacyId = m_pharmacy->id;
    m_users = m_database.listUsers(pharmacyId);
    m_paymentMethods = m_database.listPaymentMethods(pharmacyId);
    // Each list replaces its field as soon as it is loaded, so a failure part way keeps the
    // earlier ones.
    m_suppliers = m_database.listSuppliers(pharmacyId);
    m_workspaceDay = toLocal(m_clock.get().now()).dateOnly();
    m_products = m_database.listProductsWithStock(pharmacyId);
    m_inventory = m_database.listInventoryBatches(pharmacyId);
    m_inventoryPositions.clear();
    loadWorkspaceSummaries(pharmacyId);
}

void AppState::loadWorkspaceSummaries(const std::string& pharmacyId) {
    // The alert lists come from the two lists just loaded rather than from two more passes over
    // every batch; the store's own queries give the same lists (tested).
    const auto day = [](const std::string& isoDate) {
        const auto parsed = parseTimestamp(isoDate);
        if (!parsed) {
            throw FormatError("Bad window date " + isoDate + ".");
        }
        return *parsed;
    };
    std::vector<StockAlert> lowStock = AppDatabase::lowStockFrom(m_products);
    std::vector<StockAlert> expiringSoon = AppDatabase::expiringSoonFrom(
        m_inventory, day(m_database.todayIsoDate()), day(m_database.expiringSoonEndIsoDate()));
    m_dashboardMetrics =
        m_database.loadDashboardMetrics(pharmacyId, static_cast<std::int64_t>(lowStock.size()),
                                        static_cast<std::int64_t>(expiringSoon.size()));
    m_onboardingStatus = m_database.loadOnboardingStatus(pharmacyId);
    m_recentSales = m_database.listRecentSales(pharmacyId);
    m_todaySales = m_database.listTodaySales(pharmacyId);
    m_lowStock = std::move(lowStock);
    m_expiringSoon = std::move(expiringSoon);
    // The dashboard chart comes last so the lists above load in their documented order.
    m_dailySalesTotals = m_database.loadDailySalesTotals(pharmacyId);
}

void AppState::refreshIfNewDay() {
    if (m_busy || !m_setupComplete || !m_pharmacy || !m_currentUser ||
        toLocal(m_clock.get().now()).dateOnly() == m_workspaceDay) {
        return;
    }
    try {
        refreshWorkspace();
    } catch (...) {
        m_reloadFailure = "The lists on screen could not be refreshed for the new day (" +
                          friendlyError(std::current_exception()) + ").";
    }
    notifyListeners();
}

void AppState::refreshAfter(const WorkspaceChange& change) {
    if (!m_setupComplete || !m_pharmacy || !m_currentUser) {
        return;
    }
    if (toLocal(m_clock.get().now()).dateOnly() != m_workspaceDay || !applyChange(change)) {
        refreshWorkspace();
        return;
    }
    loadWorkspaceSummaries(m_pharmacy->id);
}

bool AppState::applyChange(const WorkspaceChange& change) {
    const std::string pharmacyId = m_pharmacy->id;
    if (change.suppliersChanged) {
        m_suppliers = m_database.listSuppliers(pharmacyId);
    }
    std::vector<std::string> productIds;
    for (const std::string& id : change.productIds) {
        if (std::find(productIds.begin(), productIds.end(), id) == productIds.end()) {
            productIds.push_back(id);
        }
    }
    std::vector<ProductStock> fresh = m_database.listProductsWithStock(pharmacyId, productIds);
    if (fresh.size() != productIds.size()) {
        return false;
    }
    for (ProductStock& product : fresh) {
        const auto it = std::find_if(m_products.begin(), m_products.end(),
                                     [&](const ProductStock& p) { return p.product.id == product.product.id; });
        if (it == m_products.end()) {
            const auto place =
                std::upper_bound(m_products.begin(), m_products.end(), product, AppDatabase::productsInListOrder);
            m_products.insert(place, std::move(product));
        } else if (it->product.name != product.product.name) {
            // A new name moves the product in its list and renames and moves its batches.
            return false;
        } else {
            *it = std::move(product);
        }
    }
    if (change.batchQuantitiesChanged) {
        if (m_inventoryPositions.empty()) {
            m_inventoryPositions.reserve(m_inventory.size());
            for (std::size_t i = 0; i < m_inventory.size(); ++i) {
                m_inventoryPositions.emplace(m_inventory[i].id, i);
            }
        }
        for (const auto& [batchId, quantity] : m_database.listBatchQuantities(pharmacyId, productIds)) {
            const auto it = m_inventoryPositions.find(batchId);
            if (it == m_inventoryPositions.end()) {
                return false;
            }
            m_inventory[it->second].quantityRemaining = quantity;
        }
    }
    if (change.receivedBatchId) {
        std::optional<StockBatchView> batch = m_database.loadInventoryBatch(pharmacyId, *change.receivedBatchId);
        if (!batch) {
            return false;
        }
        const auto place =
            std::upper_bound(m_inventory.begin(), m_inventory.end(), *batch, AppDatabase::batchesInListOrder);
        m_inventory.insert(place, std::move(*batch));
        m_inventoryPositions.clear();
    }
    return true;
}

std::vector<PaymentMethodOption> AppState::availablePaymentMethods() const {
    std::vector<PaymentMethodOption> available;
    if (!m_currentUser) {
        return available;
    }
    std::copy_if(
        m_paymentMethods.begin(), m_paymentMethods.end(), std::back_inserter(available),
        [this](const PaymentMethodOption& m) { return m.enabled && m_currentUser->hasPermission(m.permission()); });
    return available;
}

std::vector<ProductStock> AppState::activeProducts() const {
    std::vector<ProductStock> active;
    std::copy_if(m_products.begin(), m_products.end(), std::back_inserter(active),
                 [](const ProductStock& p) { return p.product.isActive; });
    return active;
}

bool AppState::hasSellableStock() const {
    return std::any_of(m_products.begin(), m_products.end(),
                       [](const ProductStock& p) { return p.product.isActive && p.onHand > 0; });
}

// ---- Sign-in ----

void AppState::signIn(const SignInRequest& request, Completion done) {
    std::exception_ptr failure;
    try {
        run([&] {
            if (!request.selectedPharmacyId && !request.replaceLocalWorkspace) {
                if (auto user = m_database.authenticateUser(request.password, request.username)) {
                    m_currentUser = std::move(user);
                    // The cloud client takes the stored tokens here once it exists; the tokens
                    // themselves are already loaded by loadCloudSettings.
                    refreshWorkspace();
                    // A cloud account refresh after a local sign-in with an e-mail joins here
                    // with the cloud client (only when hasCloudConfig()).
                    scheduleCloudSync();
                    return;
                }
            }
            // Without cloud settings an e-mail-style name is just a local username that failed.
            if (request.username.find('@') == std::string::npos || !hasCloudConfig()) {
                throw StateError(invalidCredentials);
            }
            signInWithCloud(request);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    // Completions always run from the event loop so callers see one behaviour whether or not
    // the network was involved; `this` as context drops the call if the controller is gone.
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done), failure] {
            if (done) {
                done(failure);
            }
        },
        Qt::QueuedConnection);
}

void AppState::signInWithCloud(const SignInRequest&) {
    if (!hasCloudConfig()) {
        throw StateError(cloudNotConfigured);
    }
    // The cloud sign-in (password sign-in at the backend, membership choice, import of the
    // account) comes with the cloud client; until then a configured build cannot take it.
    throw std::logic_error("cloud sign-in is not available in this build");
}

void AppState::signOut() {
    cancelCloudSync();
    m_currentUser.reset();
    // The next person at the login screen must not see the last one's failure.
    m_errorMessage.reset();
    m_suppliers = {};
    m_users = {};
    m_paymentMethods = {};
    m_products = {};
    m_inventory = {};
    m_inventoryPositions.clear();
    m_recentSales = {};
    m_todaySales = {};
    m_lowStock = {};
    m_expiringSoon = {};
    notifyListeners();
}

// ---- Workspace setup and settings ----

void AppState::completeSetup(const AdminSetupInput& admin, const std::string& deviceCode,
                             const PharmacySetupInput& pharmacy) {
    run([&] {
        const std::string adminId = m_database.completeSetup(admin, deviceCode, pharmacy);
        markCloudDirty();
        // The administrator setup just created, not whatever row happens to come first (a file
        // may hold inactive users or another pharmacy's).
        m_currentUser = m_database.loadUserById(adminId);
        loadSetupState(LoadSetupOptions{.preserveSignedInUser = true, .signInFirstUser = false});
        scheduleCloudSync();
    });
}

void AppState::updateSettings(const PharmacySettingsInput& input) {
    const std::string pharmacyId = requirePharmacyId();
    requirePermission(AppPermission::settingsEditProfile);
    run([&] {
        m_database.updatePharmacySettings(input, pharmacyId);
        afterCommit([&] {
            markCloudDirty();
            loadSetupState(LoadSetupOptions{});
        });
    });
}

void AppState::finishWalkthrough() {
    run([&] {
        m_database.setWalkthroughCompleted(true);
        markCloudDirty();
        refreshWorkspace();
    });
}

void AppState::reopenWalkthrough() {
    requirePermission(AppPermission::settingsView);
    run([&] {
        m_database.setWalkthroughCompleted(false);
        markCloudDirty();
        refreshWorkspace();
    });
}

// ---- Users ----

void AppState::createUser(const UserInput& input) {
    const std::string pharmacyId = requirePharmacyId();
    const std::string actorId = requireUser().id;
    requirePermission(AppPermission::settingsManageUsers);
    run([&] {
        m_database.createUser(actorId, input, pharmacyId);
        afterCommit([&] {
            markCloudDirty();
            refreshWorkspace();
        });
    });
}

void AppState::updateUser(const std::string& userId, const UserInput& input) {
    const std::string pharmacyId = requirePharmacyId();
    const std::string actorId = requireUser().id;
    requirePermission(AppPermission::settingsManageUsers);
    // An administrator must not lock themselves (and so possibly everyone) out of user
    // management or out of restoring a backup.
    if (userId == actorId && (!input.isActive || input.permissions.count(AppPermission::settingsManageUsers) == 0 ||
                              input.permissions.count(AppPermission::backupRestore) == 0)) {
        throw StateError(selfEditRefused);
    }
    run([&] {
        AppUser updated = m_database.updateUser(actorId, input, pharmacyId, userId);
        if (m_currentUser && updated.id == m_currentUser->id) {
            m_currentUser = std::move(updated);
        }
        afterCommit([&] {
            markCloudDirty();
            refreshWorkspace();
        });
    });
}

// ---- Payment methods ----

void AppState::updatePaymentMethods(const std::vector<PaymentMethodUpdate>& updates) {
    const std::string pharmacyId = requirePharmacyId();
    const std::string actorId = requireUser().id;
    requirePermission(AppPermission::settingsManagePayments);
    run([&] {
        m_database.updatePaymentMethods(actorId, pharmacyId, updates);
        afterCommit([&] {
            markCloudDirty();
            refreshWorkspace();
        });
    });
}

// ---- Catalog and stock ----

void AppState::addProduct(const ProductInput& input) {
    const std::string pharmacyId = requirePharmacyId();
    requirePermission(AppPermission::productsManage);
    run([&] {
        const std::string productId = m_database.addProduct(input, pharmacyId);
        afterCommit([&] {
            markCloudDirty();
            refreshAfter(WorkspaceChange{.productIds = {productId}});
        });
    });
}

void AppState::updateProduct(const ProductInput& input, const std::string& productId) {
    const std::string pharmacyId = requirePharmacyId();
    requirePermission(AppPermission::productsManage);
    run([&] {
        m_database.updateProduct(input, pharmacyId, productId);
        afterCommit([&] {
            markCloudDirty();
            refreshAfter(WorkspaceChange{.productIds = {productId}});
        });
    });
}

void AppState::addSupplier(const SupplierInput& input) {
    const std::string pharmacyId = requirePharmacyId();
    requirePermission(AppPermission::suppliersManage);
    run([&] {
        m_database.addSupplier(input, pharmacyId);
        afterCommit([&] {
            markCloudDirty();
            refreshAfter(WorkspaceChange{.suppliersChanged = true});
        });
    });
}

void AppState::receiveStock(const StockReceiptInput& input) {
    const std::string pharmacyId = requirePharmacyId();
    const std::string userId = requireUser().id;
    requirePermission(AppPermission::inventoryReceive);
    run([&] {
        const std::string batchId = m_database.receiveStock(userId, input, pharmacyId);
        afterCommit([&] {
            markCloudDirty();
            refreshAfter(WorkspaceChange{.productIds = {input.productId}, .receivedBatchId = batchId});
        });
    });
}

// ---- Sales and receipts ----

ReceiptData AppState::completeSale(const std::vector<SaleCartLine>& lines, const PaymentInput& payment) {
    const Pharmacy pharmacy = requirePharmacy();
    const AppUser cashier = requireUser();
    requirePermission(AppPermission::posSell);
    if (payment.discount > 0) {
        requirePermission(AppPermission::posDiscount);
    }
    // The method's permission is looked up by code alone, so a method that is disabled or unknown
    // still needs a permission the user holds (cash for unknown codes).
    requirePermission(PaymentMethodOption{.code = payment.paymentMethodCode}.permission());
    return run([&] {
        ReceiptData receipt = m_database.completeSale(cashier, m_deviceCode, lines, payment, pharmacy, pharmacy.id);
        // The sale is written. Reporting a failure of what follows as a failed sale would have the
        // cashier ring it up again, so the receipt comes back regardless.
        afterCommit([&] {
            markCloudDirty();
            std::vector<std::string> sold;
            for (const SaleCartLine& line : lines) {
                sold.push_back(line.productId);
            }
            refreshAfter(WorkspaceChange{.productIds = std::move(sold), .batchQuantitiesChanged = true});
        });
        return receipt;
    });
}

ReceiptData AppState::loadReceipt(const std::string& saleId) {
    requireAnyPermission({AppPermission::reportsView, AppPermission::posViewSales});
    const std::string pharmacyId = requirePharmacyId();
    return m_database.loadReceipt(pharmacyId, saleId);
}

std::vector<SaleSummary> AppState::listSales(std::optional<std::int64_t> limit, std::int64_t offset) {
    requireAnyPermission({AppPermission::reportsView, AppPermission::posViewSales});
    const std::string pharmacyId = requirePharmacyId();
    return m_database.listSales(pharmacyId, limit, offset);
}

// ---- Cloud ----

bool AppState::cloudAccountLinked() const {
    return !isBlank(m_cloudAccessToken);
}

bool AppState::cloudSyncReady() const {
    return m_cloudConfig.isConfigured() && cloudAccountLinked();
}

void AppState::loadCloudSettings() {
    m_cloudAccessToken = m_database.getSetting("cloud_access_token").value_or(std::string());
    m_cloudRefreshToken = m_database.getSetting("cloud_refresh_token").value_or(std::string());
    m_cloudUserId = m_database.getSetting("cloud_user_id");
    m_cloudPharmacyId = m_database.getSetting("cloud_pharmacy_id");
    m_cloudDirtySince = m_database.getSetting("cloud_dirty_since");
    m_cloudLastPushedAt = m_database.getSetting("cloud_last_pushed_at");
    m_cloudLastPulledAt = m_database.getSetting("cloud_last_pulled_at");
    m_cloudRevision = parseRevision(m_database.getSetting("cloud_revision"));
    // The cloud client receives the two tokens here (useSessionTokens) once it exists.
}

void AppState::markCloudDirty() {
    m_database.markCloudDirty();
    loadCloudSettings();
    scheduleCloudSync(cloudSyncDelay);
}

void AppState::scheduleCloudSync(std::chrono::milliseconds delay) {
    cancelCloudSync();
    const bool changesToSync = m_cloudDirtySince.has_value() || m_cloudRevision.has_value();
    if (!m_isReady || !m_setupComplete || !m_pharmacy || !m_currentUser || !cloudSyncReady() || !changesToSync) {
        return;
    }
    // Placeholder until automatic sync exists: the cloud work connects m_syncTimer to
    // syncCloudIfNeeded and starts it here with `delay`. Nothing is armed before then, and in a
    // build without cloud settings cloudSyncReady() is false so nothing would be armed anyway.
    static_cast<void>(delay);
}

void AppState::cancelCloudSync() {
    m_syncTimer.stop();
}

} // namespace tallymed
