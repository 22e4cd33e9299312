#include "app_state.h"

#include "core/auth/permissions.h"
#include "core/db/settings_keys.h"
#include "core/util/durable_file.h"
#include "core/util/dates.h"
#include "core/util/durable_file.h"
#include "core/util/errors.h"

#include <QMetaObject>

namespace tallymed {

namespace {

const char* const invalidCredentials = "Invalid username or password.";

// Every list a full reload replaces.
WorkspaceChange everyList() {
    return WorkspaceChange::everything();
}

} // namespace

AppState::AppState(AppDatabase& database, const Clock& clock, CloudConfig cloudConfig, QObject* parent)
    : QObject(parent), m_database(database), m_clock(clock),
      m_runner(m_session, OperationRunner::Hooks{.notify = [this] { notifyListeners(); },
                                                 .afterRun = [this] { m_cloud.scheduleSync(); }}),
      m_context{database, clock, m_session, m_runner, *this}, m_settings(m_context), m_catalog(m_context),
      m_sales(m_context), m_reports(m_context), m_cloud(m_context, std::move(cloudConfig)) {
    m_dayTimer.setInterval(std::chrono::seconds(30));
    connect(&m_dayTimer, &QTimer::timeout, this, &AppState::refreshIfNewDay);
    m_dayTimer.start();
    m_catalogPrefetch.setSingleShot(true);
    m_catalogPrefetch.setInterval(catalogPrefetchDelay);
    connect(&m_catalogPrefetch, &QTimer::timeout, this, [this] {
        if (m_session.workspaceOpen() && m_session.currentUser && !m_runner.busy()) {
            m_catalog.ensureLoaded();
        }
    });
}

AppState::~AppState() = default;

// ---- Start-up and routing ----

void AppState::initialize() {
    const bool opening = !m_database.isOpen();
    try {
        // The full foreign-key check grows with the history: it runs behind the login screen
        // instead of in front of it (see refuseDatabase).
        m_database.initialize(AppDatabase::OpenChecks::deferForeignKeyCheck);
        loadSetupState(LoadSetupOptions{});
    } catch (const StateError& e) {
        // The store's start-up failures name the file, what is wrong and what to do; the person
        // in front of the error screen needs those words, not a programmer's "Bad state:".
        m_session.startupError = e.message();
        notifyListeners();
        throw;
    } catch (const std::exception& e) {
        m_session.startupError = std::string(e.what());
        notifyListeners();
        throw;
    } catch (...) {
        m_session.startupError = std::string("Unknown startup error.");
        notifyListeners();
        throw;
    }
    m_session.isReady = true;
    m_cloud.scheduleSync();
    if (opening) {
        m_foreignKeyCheck.start(pathFromUtf8(m_database.databaseFilePath()), [this](std::optional<std::string> failure) {
            if (failure) {
                QMetaObject::invokeMethod(
                    this, [this, text = std::move(*failure)] { refuseDatabase(text); }, Qt::QueuedConnection);
            }
        });
    }
    notifyListeners();
}

void AppState::refuseDatabase(const std::string& failure) {
    // The same state as a failed start: no store, the error screen, nothing more written or synced.
    m_cloud.cancelSync();
    m_database.close();
    m_session.isReady = false;
    m_session.startupError = failure;
    notifyListeners();
}

TopLevelRoute AppState::route() const {
    return chooseTopLevelRoute(RouteInputs{m_session.startupError.has_value(), m_session.isReady,
                                           m_session.setupComplete, m_session.pharmacy.has_value(),
                                           m_session.currentUser.has_value()});
}

void AppState::loadSetupState(LoadSetupOptions options) {
    std::optional<std::string> rememberedUserId;
    if (options.preserveSignedInUser && m_session.currentUser) {
        rememberedUserId = m_session.currentUser->id;
    }
    m_session.pharmacy = m_database.loadPharmacy();
    m_session.setupComplete = m_database.isSetupComplete();
    m_session.deviceCode = m_database.getSetting(SettingKey::deviceCode).value_or("T1");
    m_cloud.loadSettings();
    m_session.currentUser = rememberedUserId ? m_database.loadUserById(*rememberedUserId) : std::nullopt;
    if (!m_session.currentUser && options.signInFirstUser) {
        m_session.currentUser = m_database.loadCurrentUser();
    }
    if (m_session.setupComplete && m_session.pharmacy) {
        refreshWorkspace();
    }
}

void AppState::notifyListeners() {
    m_lastChange = std::move(m_pendingChange);
    m_pendingChange = WorkspaceChange();
    for (std::size_t i = 0; i < m_revisions.size(); ++i) {
        if (m_lastChange.touched(static_cast<WorkspaceList>(i))) {
            ++m_revisions[i];
        }
    }
    emit changed();
}

// ---- Workspace ----

void AppState::refreshWorkspace() {
    if (!m_session.workspaceOpen()) {
        return;
    }
    const std::string pharmacyId = m_session.pharmacy->id;
    // Each list replaces its field as soon as it is loaded, so a failure part way keeps the
    // earlier ones; the change is recorded first so that listeners hear of those too.
    m_pendingChange.merge(everyList());
    m_settings.load(pharmacyId);
    m_catalog.load(pharmacyId);
    loadWorkspaceSummaries(pharmacyId);
}

void AppState::loadWorkspaceSummaries(const std::string& pharmacyId) {
    // The alert lists come from the two stock lists just loaded rather than from two more passes
    // over every batch in the store; the store's own queries give the same lists (tested).
    CatalogController::Alerts alerts = m_catalog.computeAlerts();
    m_reports.loadFigures(pharmacyId, static_cast<std::int64_t>(alerts.lowStock.size()),
                          static_cast<std::int64_t>(alerts.expiringSoon.size()));
    m_sales.load(pharmacyId);
    m_catalog.setAlerts(std::move(alerts));
    // The dashboard chart comes last so the lists above load in their documented order.
    m_reports.loadChart(pharmacyId);
}

void AppState::refreshIfNewDay() {
    if (m_runner.busy() || !m_session.workspaceOpen() ||
        toLocal(m_clock.get().now()).dateOnly() == m_catalog.workspaceDay()) {
        return;
    }
    try {
        refreshWorkspace();
    } catch (...) {
        m_runner.noteReloadFailure("The lists on screen could not be refreshed for the new day.",
                                   std::current_exception());
    }
    notifyListeners();
}

// The reload after a write: only what it changed is read again, by key, and put in its place in
// the loaded lists, then the summaries. Equal to a full reload (the tests hold it to that) at a
// fraction of its cost with a large catalog. What the lists cannot take this way (a renamed
// product, a new day, an id they do not hold) gets the full reload.
void AppState::refreshAfter(const WrittenRecords& written) {
    if (!m_session.workspaceOpen()) {
        return;
    }
    const std::string pharmacyId = m_session.pharmacy->id;
    WorkspaceChange change;
    bool applied = false;
    try {
        applied = toLocal(m_clock.get().now()).dateOnly() == m_catalog.workspaceDay() &&
                  m_catalog.applyWrite(pharmacyId, written, change);
    } catch (...) {
        // What was put in place before the failure is in the lists: listeners must hear of it.
        m_pendingChange.merge(change);
        throw;
    }
    if (!applied) {
        refreshWorkspace();
        return;
    }
    m_pendingChange.merge(change);
    m_pendingChange.reload(WorkspaceList::dashboard);
    const auto lowStockCount = static_cast<std::int64_t>(m_catalog.lowStock().size());
    const auto expiringSoonCount = static_cast<std::int64_t>(m_catalog.expiringSoon().size());
    if (!written.receiptNumber) {
        // Nothing was sold: the sales lists and the chart stand.
        m_reports.applyCatalogWrite(pharmacyId, lowStockCount, expiringSoonCount,
                                    !written.productIds.empty() && !written.receivedBatchId);
        return;
    }
    m_pendingChange.reload(WorkspaceList::sales);
    if (const auto sale = m_sales.applySale(pharmacyId, *written.receiptNumber, m_catalog.workspaceDay())) {
        if (m_reports.applySale(pharmacyId, *sale, lowStockCount, expiringSoonCount)) {
            return;
        }
    }
    m_reports.loadFigures(pharmacyId, lowStockCount, expiringSoonCount);
    m_sales.load(pharmacyId);
    m_reports.loadChart(pharmacyId);
}

// ---- Sign-in ----

void AppState::signIn(const SignInRequest& request, Completion done) {
    const auto finish = [this, &done](std::exception_ptr failure) {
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
    };
    m_runner.begin();
    try {
        if (!request.selectedPharmacyId && !request.replaceLocalWorkspace) {
            if (auto user = m_database.authenticateUser(request.password, request.username)) {
                m_session.currentUser = std::move(user);
                m_cloud.loadSettings();
                refreshWorkspace();
                if (request.username.find('@') != std::string::npos && m_cloud.hasConfig()) {
                    m_cloud.refreshSessionAfterLocalSignIn(request.username, request.password);
                }
                m_cloud.scheduleSync();
                m_catalogPrefetch.start();
                m_runner.end();
                finish(nullptr);
                return;
            }
        }
        // Without cloud settings an e-mail-style name is just a local username that failed.
        if (request.username.find('@') == std::string::npos || !m_cloud.hasConfig()) {
            throw StateError(invalidCredentials);
        }
    } catch (...) {
        m_runner.fail(std::current_exception());
        finish(std::current_exception());
        return;
    }
    m_cloud.join(CloudSyncController::JoinRequest{request.username, request.password, request.replaceLocalWorkspace,
                                                  request.selectedPharmacyId, std::nullopt},
                 [done = std::move(done)](std::exception_ptr error, std::optional<CloudPullResult>) {
                     if (done) {
                         done(error);
                     }
                 });
}

void AppState::adjustStock(const StockAdjustmentInput& input) {
    m_adjustments.adjustStock(input);
}

void AppState::correctBatch(const BatchCorrectionInput& input) {
    m_adjustments.correctBatch(input);
}

std::int64_t AppState::writeOffExpired(const std::vector<std::string>& batchIds) {
    return m_adjustments.writeOffExpired(batchIds);
}

std::int64_t AppState::postCount(const std::vector<CountLine>& lines, const std::optional<std::string>& note) {
    return m_adjustments.postCount(lines, note);
}

std::vector<BatchOnHand> AppState::countSheet(const CountSelection& selection) {
    return m_adjustments.countSheet(selection);
}

std::vector<CountDifference> AppState::countDifferences(const std::vector<CountLine>& lines) {
    return m_adjustments.countDifferences(lines);
}

StockValuation AppState::stockValuation(const DateTime& day) {
    return m_adjustments.stockValuation(day);
}

std::vector<AdjustmentReasonTotal> AppState::adjustmentsByReason(const DateTime& firstDay, const DateTime& lastDay) {
    return m_adjustments.adjustmentsByReason(firstDay, lastDay);
}

const std::vector<BatchOnHand>& AppState::expiredBatches() const {
    if (!m_catalog.listsLoaded()) {
        return m_adjustments.expiredBatchesFromStore(revision(WorkspaceList::inventory), m_catalog.workspaceDay());
    }
    return m_adjustments.expiredBatches(m_catalog.inventory(), revision(WorkspaceList::inventory),
                                        m_catalog.workspaceDay());
}

void AppState::signOut() {
    m_cloud.cancelRounds();
    m_catalogPrefetch.stop();
    m_session.currentUser.reset();
    // The next person at the login screen must not see the last one's failure.
    m_runner.clearError();
    m_settings.clear();
    m_catalog.clear();
    m_sales.clear();
    // The dashboard figures stay through sign-out.
    WorkspaceChange cleared;
    for (WorkspaceList list : {WorkspaceList::users, WorkspaceList::paymentMethods, WorkspaceList::suppliers,
                               WorkspaceList::products, WorkspaceList::inventory, WorkspaceList::sales,
                               WorkspaceList::alerts}) {
        cleared.reload(list);
    }
    m_pendingChange.merge(cleared);
    notifyListeners();
}

// ---- Operations, passed on to their area ----

void AppState::completeSetup(const AdminSetupInput& admin, const std::string& deviceCode,
                             const PharmacySetupInput& pharmacy) {
    m_settings.completeSetup(admin, deviceCode, pharmacy);
}

void AppState::updateSettings(const PharmacySettingsInput& input) {
    m_settings.updateSettings(input);
}

void AppState::finishWalkthrough() {
    m_settings.finishWalkthrough();
}

void AppState::reopenWalkthrough() {
    m_settings.reopenWalkthrough();
}

void AppState::createUser(const UserInput& input) {
    m_settings.createUser(input);
}

void AppState::updateUser(const std::string& userId, const UserInput& input) {
    m_settings.updateUser(userId, input);
}

void AppState::updatePaymentMethods(const std::vector<PaymentMethodUpdate>& updates) {
    m_settings.updatePaymentMethods(updates);
}

void AppState::addProduct(const ProductInput& input) {
    m_catalog.addProduct(input);
}

void AppState::updateProduct(const ProductInput& input, const std::string& productId, bool repriceStock) {
    m_catalog.updateProduct(input, productId, repriceStock);
}

std::int64_t AppState::importProducts(const std::vector<ProductInput>& inputs) {
    return m_import.importProducts(inputs);
}

ProductImportPreview AppState::previewProductImport(const QByteArray& bytes, const QString& fileName) const {
    return ProductImportController::preview(bytes, fileName);
}

void AppState::addSupplier(const SupplierInput& input) {
    m_catalog.addSupplier(input);
}

void AppState::receiveStock(const StockReceiptInput& input) {
    m_catalog.receiveStock(input);
}

ReceiptData AppState::completeSale(const std::vector<SaleCartLine>& lines, const PaymentInput& payment) {
    return m_sales.completeSale(lines, payment);
}

ReceiptData AppState::loadReceipt(const std::string& saleId) {
    return m_sales.loadReceipt(saleId);
}

std::vector<SaleSummary> AppState::listSales(std::optional<std::int64_t> limit, std::int64_t offset) {
    return m_sales.listSales(limit, offset);
}

SaleRefundState AppState::loadSaleRefundState(const std::string& saleId) {
    return m_refunds.loadSaleRefundState(saleId);
}

std::string AppState::saleIdForReceipt(const std::string& receiptNumber) {
    return m_refunds.saleIdForReceipt(receiptNumber);
}

RefundReceiptData AppState::refundSale(const RefundInput& input) {
    return m_refunds.refundSale(input);
}

RefundReceiptData AppState::loadRefundReceipt(const std::string& refundId) {
    return m_refunds.loadRefundReceipt(refundId);
}

std::vector<RefundSummary> AppState::listRefunds() {
    return m_refunds.listRefunds();
}

CashUpReport AppState::loadCashUp(std::optional<DateTime> day) {
    return m_cashUp.loadCashUp(day);
}

void AppState::recordOpeningFloat(double amount) {
    m_cashUp.recordOpeningFloat(amount);
}

CashUpReport AppState::closeDay(double countedCash, std::optional<double> openingFloat) {
    return m_cashUp.closeDay(countedCash, openingFloat);
}

void AppState::exportSalesCsv(const std::filesystem::path& destination, SalesExportController::Progress progress,
                              SalesExportController::Completion done) {
    std::string pharmacyId;
    try {
        pharmacyId = m_runner.requirePharmacyId();
        m_runner.requireUser();
        m_runner.requirePermission(AppPermission::reportsExport);
        if (m_salesExport.running()) {
            throw StateError("An export is already running.");
        }
    } catch (...) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done), error = std::current_exception()] { done(error, false); },
            Qt::QueuedConnection);
        return;
    }
    m_salesExport.start(pathFromUtf8(m_database.databaseFilePath()), pharmacyId, destination, std::move(progress),
                        std::move(done));
}

void AppState::markCloudDirty() {
    m_cloud.markDirty();
}

// ---- Cloud sync ----

void AppState::pushCloudSnapshot(CloudCompletion<CloudPushResult> done) {
    m_cloud.pushSnapshot(std::move(done));
}

void AppState::pullCloudSnapshot(CloudCompletion<CloudPullResult> done) {
    m_cloud.pullSnapshot(std::move(done));
}

void AppState::refreshCloudStatus(std::function<void()> done) {
    m_cloud.refreshStatus(std::move(done));
}

void AppState::syncCloudIfNeeded(std::function<void(bool)> done) {
    m_cloud.syncIfNeeded(std::move(done));
}

void AppState::syncCloudRound(std::function<void(bool)> done) {
    m_cloud.syncRound(std::move(done));
}

void AppState::joinCloudWorkspace(const std::string& deviceCode, const std::string& email, const std::string& password,
                                  bool replaceLocalWorkspace, const std::optional<std::string>& selectedPharmacyId,
                                  CloudCompletion<CloudPullResult> done) {
    if (m_session.setupComplete && m_session.pharmacy && !replaceLocalWorkspace) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done)] {
                done(std::make_exception_ptr(StateError("This workstation is already set up.")), std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    m_runner.begin();
    m_cloud.join(
        CloudSyncController::JoinRequest{email, password, replaceLocalWorkspace, selectedPharmacyId, deviceCode},
        std::move(done));
}

// ---- Backup and restore ----

void AppState::createBackup(const std::filesystem::path& destination, const std::string& passphrase,
                            ResultCompletion<BackupManifest> done) {
    m_backup.createBackup(destination, passphrase, std::move(done));
}

void AppState::testRestoreBackup(const std::filesystem::path& backupPath, const std::string& passphrase,
                                 ResultCompletion<BackupValidationResult> done) {
    m_backup.testRestoreBackup(backupPath, passphrase, std::move(done));
}

void AppState::restoreBackup(const std::filesystem::path& backupPath, const std::string& passphrase,
                             ResultCompletion<RestoreOutcome> done) {
    // A round on its way would write its pull over the restored file.
    m_cloud.cancelRounds();
    m_backup.restoreBackup(backupPath, passphrase, std::move(done));
}

std::filesystem::path AppState::replacedDatabaseFolder() const {
    if (m_database.usesInMemoryDatabase()) {
        return {};
    }
    return std::filesystem::absolute(pathFromUtf8(m_database.databaseFilePath())).parent_path();
}

} // namespace tallymed
