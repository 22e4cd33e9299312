#pragma once

#include "cloud_records.h"

#include "core/util/errors.h"

namespace tallymed {

// The cloud account belongs to more than one pharmacy and none was chosen: the screen asks which
// (its memberships are in `session`) and signs in again with the choice.
class CloudPharmacySelectionRequired : public AppError {
public:
    explicit CloudPharmacySelectionRequired(CloudAccountSession session)
        : AppError("cloud_pharmacy_selection_required", "Select a pharmacy workspace to continue.", true),
          m_session(std::move(session)) {}

    const CloudAccountSession& session() const { return m_session; }

private:
    CloudAccountSession m_session;
};

} // namespace tallymed
