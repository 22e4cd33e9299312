#pragma once

#include "core/util/errors.h"

#include <string>

namespace tallymed {

// This workstation holds another pharmacy than the chosen cloud one: the screen asks before its
// data is replaced, and signs in again with the replacement confirmed.
class CloudWorkspaceReplacementRequired : public AppError {
public:
    CloudWorkspaceReplacementRequired(std::string localPharmacyName, std::string pharmacyId, std::string pharmacyName)
        : AppError("cloud_workspace_replacement_required",
                   "This workstation already has " + localPharmacyName + ". Confirm before switching to " +
                       pharmacyName + ".",
                   true),
          m_localPharmacyName(std::move(localPharmacyName)), m_pharmacyId(std::move(pharmacyId)),
          m_pharmacyName(std::move(pharmacyName)) {}

    const std::string& localPharmacyName() const { return m_localPharmacyName; }
    const std::string& pharmacyId() const { return m_pharmacyId; }
    const std::string& pharmacyName() const { return m_pharmacyName; }

private:
    std::string m_localPharmacyName;
    std::string m_pharmacyId;
    std::string m_pharmacyName;
};

} // namespace tallymed
