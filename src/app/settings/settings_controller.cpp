/*
 * Handles settings writes and caches the workspace's users and payment methods. Most writes first
 * check the pharmacy, the acting user and the permission they need, then write inside the runner's
 * operation. Four of them defer the cloud mark and the workspace reload to afterCommit, while
 * completeSetup and the two walkthrough methods do both inside the operation itself. load fills
 * the caches that availablePaymentMethods filters, and clear empties them.
 */
#include "settings_controller.h"

#include "core/auth/permissions.h"
#include "core/util/errors.h"

#include <algorithm>
#include <iterator>

namespace tallymed {

namespace {

const char* const selfEditRefused = "You cannot remove your own user-management or restore access.";

} // namespace

void SettingsController::completeSetup(const AdminSetupInput& admin, const std::string& deviceCode,
                                       const PharmacySetupInput& pharmacy) {
    m_ctx.runner.run([&] {
        // completeSetup has no pharmacy or permission guard; it creates the administrator and the
        // pharmacy, then makes that administrator the session's user by the returned id.
        const std::string adminId = m_ctx.database.completeSetup(admin, deviceCode, pharmacy);
        // The administrator setup just created, not whatever row happens to come first (a file
        // may hold inactive users or another pharmacy's).
        m_ctx.session.currentUser = m_ctx.database.loadUserById(adminId);
        m_ctx.host.markCloudDirty();
        // The reload keeps the user just set rather than signing in the first user, and it runs
        // inside the operation, not after commit.
        m_ctx.host.loadSetupState(WorkspaceHost::SetupReload{.preserveSignedInUser = true, .signInFirstUser = false});
    });
}

void SettingsController::updateSettings(const PharmacySettingsInput& input) {
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    m_ctx.runner.requirePermission(AppPermission::settingsEditProfile);
    m_ctx.runner.run([&] {
        m_ctx.database.updatePharmacySettings(input, pharmacyId);
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            m_ctx.host.loadSetupState(WorkspaceHost::SetupReload{});
        });
    });
}

void SettingsController::finishWalkthrough() {
    // Marking the walkthrough finished checks no permission, whereas reopening it below needs
    // settingsView.
    m_ctx.runner.run([&] {
        m_ctx.database.setWalkthroughCompleted(true);
        m_ctx.host.markCloudDirty();
        m_ctx.host.refreshWorkspace();
    });
}

void SettingsController::reopenWalkthrough() {
    m_ctx.runner.requirePermission(AppPermission::settingsView);
    m_ctx.runner.run([&] {
        m_ctx.database.setWalkthroughCompleted(false);
        m_ctx.host.markCloudDirty();
        m_ctx.host.refreshWorkspace();
    });
}

void SettingsController::createUser(const UserInput& input) {
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    const std::string actorId = m_ctx.runner.requireUser().id;
    m_ctx.runner.requirePermission(AppPermission::settingsManageUsers);
    m_ctx.runner.run([&] {
        m_ctx.database.createUser(actorId, input, pharmacyId);
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            m_ctx.host.refreshWorkspace();
        });
    });
}

void SettingsController::updateUser(const std::string& userId, const UserInput& input) {
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    const std::string actorId = m_ctx.runner.requireUser().id;
    m_ctx.runner.requirePermission(AppPermission::settingsManageUsers);
    // An administrator must not lock themselves (and so possibly everyone) out of user
    // management or out of restoring a backup.
    if (userId == actorId && (!input.isActive || input.permissions.count(AppPermission::settingsManageUsers) == 0 ||
                              input.permissions.count(AppPermission::backupRestore) == 0)) {
        // For example, an administrator who saves their own account with backupRestore unticked is
        // refused here, before anything is written; the same input for another user passes.
        throw StateError(selfEditRefused);
    }
    m_ctx.runner.run([&] {
        AppUser updated = m_ctx.database.updateUser(actorId, input, pharmacyId, userId);
        std::optional<AppUser>& current = m_ctx.session.currentUser;
        // The session's user is replaced only when the edited account is the signed-in one, so the
        // session shows the saved permissions and active state at once.
        if (current && updated.id == current->id) {
            current = std::move(updated);
        }
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            m_ctx.host.refreshWorkspace();
        });
    });
}

void SettingsController::updatePaymentMethods(const std::vector<PaymentMethodUpdate>& updates) {
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    const std::string actorId = m_ctx.runner.requireUser().id;
    m_ctx.runner.requirePermission(AppPermission::settingsManagePayments);
    m_ctx.runner.run([&] {
        m_ctx.database.updatePaymentMethods(actorId, pharmacyId, updates);
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            m_ctx.host.refreshWorkspace();
        });
    });
}

std::vector<PaymentMethodOption> SettingsController::availablePaymentMethods() const {
    std::vector<PaymentMethodOption> available;
    const std::optional<AppUser>& user = m_ctx.session.currentUser;
    // With nobody signed in, no method is offered.
    if (!user) {
        return available;
    }
    std::copy_if(m_paymentMethods.begin(), m_paymentMethods.end(), std::back_inserter(available),
                 [&](const PaymentMethodOption& m) { return m.enabled && user->hasPermission(m.permission()); });
    return available;
}

void SettingsController::load(const std::string& pharmacyId) {
    m_users = m_ctx.database.listUsers(pharmacyId);
    m_paymentMethods = m_ctx.database.listPaymentMethods(pharmacyId);
}

void SettingsController::clear() {
    m_users = {};
    m_paymentMethods = {};
}

} // namespace tallymed
