#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// What one store write touched, as the controller that made it knows it: enough for the reload
// after it to read only those records again.
struct WrittenRecords {
    // Products whose row or stock changed, new ones included.
    std::vector<std::string> productIds;
    // A sale: the units left in those products' batches.
    bool batchQuantitiesChanged = false;
    // A receipt: the batch it wrote.
    std::optional<std::string> receivedBatchId;
    bool suppliersChanged = false;
    // A sale: its receipt number.
    std::optional<std::string> receiptNumber;
};

// What the area controllers ask of the front that owns them: the steps of an operation that
// reach beyond one area (the dirty mark belongs to the cloud area, the reload to every area).
class WorkspaceHost {
public:
    struct SetupReload {
        bool preserveSignedInUser = true;
        bool signInFirstUser = false;
    };

    virtual ~WorkspaceHost() = default;
    // Marks the cloud copy dirty and re-reads the cloud settings.
    virtual void markCloudDirty() = 0;
    // Reloads every workspace list (nothing unless the workspace is open).
    virtual void refreshWorkspace() = 0;
    // Reloads what `written` touched; falls back to the full reload when only that will do.
    virtual void refreshAfter(const WrittenRecords& written) = 0;
    // Reloads pharmacy, setup flag, device code, cloud settings and the signed-in user, then the
    // workspace.
    virtual void loadSetupState(SetupReload options) = 0;
    // Tells the screens the controller changed (steps that finish later, on the event loop).
    virtual void notifyChanged() = 0;
};

} // namespace tallymed
