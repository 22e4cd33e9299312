#pragma once

#include <string>

namespace tallymed {

// The cloud connection settings of this build. They come from the CMake cache variables
// TALLYMED_CLOUD_URL, TALLYMED_CLOUD_PROJECT_REF and TALLYMED_CLOUD_PUBLISHABLE_KEY and are
// never written as literals in the code; empty values mean the build has no cloud.
struct CloudConfig {
    std::string url;
    std::string publishableKey;
    std::string projectRef;

    // True when the URL and the publishable key are both non-blank; the project reference
    // plays no part.
    bool isConfigured() const;

    // The settings compiled into this build.
    static CloudConfig fromBuild();
};

} // namespace tallymed
