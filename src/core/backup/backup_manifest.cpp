/*
 * Converts a backup manifest to and from an ordered JSON object, writing its keys in a fixed
 * order. Reading checks that each entry is present and has the right type, and turns any missing
 * or mistyped entry into a StateError that names the key.
 */
#include "backup_manifest.h"

#include "backup_file.h"

#include "../util/errors.h"

#include <cmath>

namespace tallymed {

namespace {

[[noreturn]] void badEntry(const char* key) {
    throw StateError(std::string("The backup manifest has no valid \"") + key + "\" entry.");
}

// Returns a reference into `json`, so it is valid only while `json` lives.
const nlohmann::ordered_json& entry(const nlohmann::ordered_json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end()) {
        badEntry(key);
    }
    return *it;
}

std::string text(const nlohmann::ordered_json& json, const char* key) {
    const auto& value = entry(json, key);
    if (!value.is_string()) {
        badEntry(key);
    }
    return value.get<std::string>();
}

std::int64_t integer(const nlohmann::ordered_json& json, const char* key) {
    const auto& value = entry(json, key);
    if (value.is_number_integer()) {
        // Unsigned values beyond the signed range do not fit any count.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            badEntry(key);
        }
        return value.get<std::int64_t>();
    }
    // A float is accepted and truncated toward zero: 12.9 gives 12, and -3.7 gives -3.
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // The ±9.2e18 bounds sit just inside the int64 range (about ±9.22e18), so the cast below
        // cannot overflow.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) {
            badEntry(key);
        }
        return static_cast<std::int64_t>(d);
    }
    // badEntry never returns, so no return statement follows.
    badEntry(key);
}

} // namespace

nlohmann::ordered_json manifestToJson(const BackupManifest& manifest) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["pharmacyName"] = manifest.pharmacyName;
    json["schemaVersion"] = manifest.schemaVersion;
    json["createdAt"] = formatTimestamp(manifest.createdAt);
    json["productCount"] = manifest.productCount;
    json["saleCount"] = manifest.saleCount;
    json["userCount"] = manifest.userCount;
    json["checksum"] = manifest.checksum;
    return json;
}

BackupManifest manifestFromJson(const nlohmann::ordered_json& json) {
    // Anything that is not an object, such as null or an array, is refused as a missing manifest
    // rather than as one missing key.
    if (!json.is_object()) {
        throw StateError("The backup has no manifest.");
    }
    BackupManifest manifest;
    manifest.pharmacyName = text(json, "pharmacyName");
    manifest.schemaVersion = integer(json, "schemaVersion");
    // A timestamp text that parseTimestamp rejects is reported as a bad "createdAt" entry.
    const auto createdAt = parseTimestamp(text(json, "createdAt"));
    if (!createdAt) {
        badEntry("createdAt");
    }
    manifest.createdAt = *createdAt;
    manifest.productCount = integer(json, "productCount");
    manifest.saleCount = integer(json, "saleCount");
    manifest.userCount = integer(json, "userCount");
    manifest.checksum = text(json, "checksum");
    return manifest;
}

} // namespace tallymed
