/*
 * Sorts a failed cloud sign-in by rethrowing the stored exception and catching it by type. The two
 * question types open their dialog and, if the answer allows, call `retry` with it; any other
 * failure becomes an error snack.
 */
#include "ui/auth/cloud_sign_in_failure.h"

#include "app/app_state.h"
#include "app/cloud/cloud_pharmacy_selection_required.h"
#include "app/cloud/cloud_workspace_replacement_required.h"
#include "core/util/errors.h"
#include "ui/auth/cloud_pharmacy_dialog.h"
#include "ui/auth/cloud_replacement_dialog.h"
#include "ui/kit/app_toast.h"

#include <QPointer>

namespace tallymed {

void answerCloudSignInFailure(QWidget* screen, const AppState& state, const std::exception_ptr& error,
                              std::function<void(bool, const std::optional<std::string>&)> retry) {
    // The QPointer becomes null once `screen` is deleted, and both dialog callbacks check it
    // before calling `retry`.
    const QPointer<QWidget> guard(screen);
    try {
        std::rethrow_exception(error);
    } catch (const CloudPharmacySelectionRequired& choice) {
        // The question types are caught before std::exception; a clause for a base type placed
        // above them would take them instead.
        chooseCloudPharmacy(screen, choice.session().memberships,
                            [guard, retry](std::optional<std::string> chosen) {
                                if (guard != nullptr && chosen) {
                                    // Only a chosen pharmacy retries, without replacing the local
                                    // workspace; cancelling gives none and nothing more happens.
                                    retry(false, chosen);
                                }
                            });
    } catch (const CloudWorkspaceReplacementRequired& replacement) {
        confirmCloudWorkspaceReplacement(screen, replacement,
                                         [guard, retry, pharmacyId = replacement.pharmacyId()](bool replace) {
                                             if (guard != nullptr && replace) {
                                                 retry(true, pharmacyId);
                                             }
                                         });
    } catch (const std::exception& failure) {
        const std::optional<std::string>& message = state.errorMessage();
        // The controller's message is preferred so the toast and the screen's pill show the same
        // text.
        showErrorSnack(screen, message ? QString::fromStdString(*message) : errorSnackText(failure));
    } catch (...) {
        showErrorSnack(screen, QString::fromStdString(state.errorMessage().value_or(genericFailureMessage)));
    }
}

} // namespace tallymed
