#include "cloud_config.h"

#include "core/util/text.h"

namespace tallymed {

bool CloudConfig::isConfigured() const {
    return !isBlank(url) && !isBlank(publishableKey);
}

CloudConfig CloudConfig::fromBuild() {
    return CloudConfig{trim(TALLYMED_CLOUD_URL), trim(TALLYMED_CLOUD_PUBLISHABLE_KEY),
                       trim(TALLYMED_CLOUD_PROJECT_REF)};
}

} // namespace tallymed
