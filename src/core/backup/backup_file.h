#pragma once

#include "../crypto/aes_gcm.h"
#include "backup_manifest.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace tallymed {

// The manifest object with its keys in the file's order: pharmacyName, schemaVersion, createdAt,
// productCount, saleCount, userCount, checksum.
nlohmann::ordered_json manifestToJson(const BackupManifest& manifest);
// Reads a manifest object. Texts must be strings ("createdAt" an ISO-8601 date), numbers must be
// numbers and are cut toward zero. Throws StateError naming the first missing or mistyped entry.
BackupManifest manifestFromJson(const nlohmann::ordered_json& json);

// The encrypted backup file: one JSON object in UTF-8 without spaces or line breaks, keys in
// this order: "format", "version", "cipher", "kdf", "iterations", "salt", "nonce", "mac" (the
// three Base64 with padding), "ciphertext" (Base64 of the database encrypted with AES-256-GCM,
// as long as the database) and "manifest" (plain text). Other workstations and older backups
// depend on these bytes exactly.
class BackupFile {
public:
    static constexpr const char* formatName = "tallymed.local.backup";
    static constexpr int version = 1;
    static constexpr const char* cipherName = "aes-gcm-256";
    static constexpr const char* kdfName = "pbkdf2-hmac-sha256";
    static constexpr int iterations = 180000;
    static constexpr std::size_t saltSize = 16;

    // The parts read back from a file, Base64 already decoded. The manifest is left as JSON:
    // it is read (and its types checked) only after the content has been authenticated.
    struct Contents {
        crypto::Bytes salt;
        crypto::Bytes nonce;
        crypto::Bytes mac;
        crypto::Bytes ciphertext;
        nlohmann::ordered_json manifest;
    };

    // Writes the file under a temporary name beside `destination`, flushes it to the disk and
    // only then renames it over `destination`: a failure at any point (a full disk, a read-only
    // folder) leaves an earlier file at that path as it was and no partial file behind. Throws
    // StateError with a readable message naming the file.
    static void write(const std::filesystem::path& destination, const crypto::Bytes& salt, const crypto::Bytes& nonce,
                      const crypto::AesGcm::Tag& mac, const crypto::Bytes& ciphertext,
                      const BackupManifest& manifest);

    // Reads and decodes a file. Throws StateError "This is not a Tallymed backup file." for text
    // that is not a JSON object with the right "format", and a StateError naming the entry for a
    // missing or malformed "salt", "nonce", "mac" or "ciphertext". "version", "cipher", "kdf" and
    // "iterations" are not read: the parameters above are always used.
    static Contents read(const std::filesystem::path& path);
};

} // namespace tallymed
