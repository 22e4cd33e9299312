#pragma once

#include <string>

namespace tallymed {

// The cloud connection settings of this build. They come from the CMake cache variables
// TALLYMED_CLOUD_URL, TALLYMED_CLOUD_PROJECT_REF and TALLYMED_CLOUD_PUBLISHABLE_KEY and are
// never written as literals in the code; empty values mean the build has no cloud. A build
// without them takes the same three values from the environment variables of the same names at
// start-up, so a developer build can be pointed at the local stand-in (tools/cloud-dev).
struct CloudConfig {
    std::string url;
    std::string publishableKey;
    std::string projectRef;
    // Looked up by the connectivity check when the URL has no host (TALLYMED_CLOUD_FALLBACK_HOST).
    std::string connectivityHost;

    // True when the URL and the publishable key are both non-blank and the URL is one the
    // tokens may travel to: https, or plain http to this computer only (127.0.0.0/8, ::1,
    // "localhost"). The project reference plays no part.
    bool isConfigured() const;
    // True for an https URL or an http URL whose host is a loopback address.
    static bool isAcceptableUrl(const std::string& url);

    // The settings compiled into this build, or those of the environment when the build has
    // neither a URL nor a key.
    static CloudConfig fromBuild();
};

} // namespace tallymed
