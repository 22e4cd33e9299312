/*
 * Runs the register's day cash-up through the shared controller context. Each operation checks the
 * pharmacy, the signed-in user and a permission through the runner before touching the store, then
 * calls the database with the session's device code and today's local date. The writes run inside
 * `runner.run`, and the cloud-dirty mark is handed to `afterCommit` rather than made inside the
 * write.
 */
#include "cash_up_controller.h"

#include "core/auth/permissions.h"

namespace tallymed {

// Only the local calendar date is kept, so every call on the same local day targets the same
// cash-up.
DateTime CashUpController::today() const {
    return localNow(m_ctx.clock.get()).dateOnly();
}

CashUpReport CashUpController::loadCashUp(std::optional<DateTime> day) {
    m_ctx.runner.requireAnyPermission({AppPermission::posCloseDay, AppPermission::reportsView});
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    // With no day given, the report is for today; reading needs either the close-day or the report
    // permission.
    return m_ctx.database.loadCashUp(pharmacyId, m_ctx.session.deviceCode, day.value_or(today()));
}

void CashUpController::recordOpeningFloat(double amount) {
    OperationRunner& runner = m_ctx.runner;
    const std::string pharmacyId = runner.requirePharmacyId();
    const AppUser user = runner.requireUser();
    // Whoever opens the drawer for the day's first sale may say what is in it.
    runner.requireAnyPermission({AppPermission::posCloseDay, AppPermission::posSell});
    runner.run([&] {
        m_ctx.database.recordOpeningFloat(user, m_ctx.session.deviceCode, today(), amount, pharmacyId);
        runner.afterCommit([&] { m_ctx.host.markCloudDirty(); });
    });
}

CashUpReport CashUpController::closeDay(double countedCash, std::optional<double> openingFloat) {
    OperationRunner& runner = m_ctx.runner;
    const std::string pharmacyId = runner.requirePharmacyId();
    const AppUser user = runner.requireUser();
    runner.requirePermission(AppPermission::posCloseDay);
    return runner.run([&] {
        CashUpReport report = m_ctx.database.closeDay(user, m_ctx.session.deviceCode,
                                                      CloseDayInput{today(), countedCash, openingFloat}, pharmacyId);
        runner.afterCommit([&] { m_ctx.host.markCloudDirty(); });
        return report;
    });
}

} // namespace tallymed
