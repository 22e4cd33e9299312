#pragma once

#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tallymed {

class AppState;

// What the setup wizard's cloud join and the login screen do when a cloud sign-in fails. The two
// questions open their dialog ("Choose Pharmacy", "Switch Workspace?") and, once answered, `retry`
// runs with the answer (replace the local workspace, the chosen pharmacy); cancelling does nothing
// more. Any other failure is an error toast with the controller's text, so that the toast and the
// screen's danger pill read the same. Nothing happens once `screen` has gone.
void answerCloudSignInFailure(QWidget* screen, const AppState& state, const std::exception_ptr& error,
                              std::function<void(bool replaceLocalWorkspace,
                                                 const std::optional<std::string>& selectedPharmacyId)>
                                  retry);

} // namespace tallymed
