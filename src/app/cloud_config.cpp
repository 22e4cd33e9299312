/*
 * Builds the cloud settings from the values compiled into the build, falling back to the
 * environment, and judges URLs. A URL passes only if it parses strictly after trimming and has a
 * host; then https passes, and http passes only to a loopback host.
 */
#include "cloud_config.h"

#include "core/util/text.h"

#include <QHostAddress>
#include <QUrl>

#include <cstdlib>

namespace tallymed {

namespace {

// An unset variable gives an empty string, and a set one is trimmed, so a value of only spaces
// ends up empty.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? trim(value) : std::string();
}

} // namespace

bool CloudConfig::isAcceptableUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(trim(url)), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return false;
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QStringLiteral("https")) {
        return true;
    }
    if (scheme != QStringLiteral("http")) {
        return false;
    }
    // Tokens and snapshots in the clear only ever stay on this computer.
    const QString host = parsed.host().toLower();
    return host == QStringLiteral("localhost") || QHostAddress(host).isLoopback();
}

bool CloudConfig::isConfigured() const {
    return !isBlank(url) && !isBlank(publishableKey) && isAcceptableUrl(url);
}

CloudConfig CloudConfig::fromBuild() {
    CloudConfig config{trim(TALLYMED_CLOUD_URL), trim(TALLYMED_CLOUD_PUBLISHABLE_KEY), trim(TALLYMED_CLOUD_PROJECT_REF),
                       trim(TALLYMED_CLOUD_FALLBACK_HOST)};
    // Only when both are empty: a build with just one of them set keeps its own values and stays
    // unconfigured. The fallback host is never taken from the environment.
    if (config.url.empty() && config.publishableKey.empty()) {
        config.url = environment("TALLYMED_CLOUD_URL");
        config.publishableKey = environment("TALLYMED_CLOUD_PUBLISHABLE_KEY");
        config.projectRef = environment("TALLYMED_CLOUD_PROJECT_REF");
    }
    return config;
}

} // namespace tallymed
