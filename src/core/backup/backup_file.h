#pragma once

#include "../crypto/aes_gcm.h"
#include "backup_manifest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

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

    // The parts read back from a file, Base64 already decoded, except the ciphertext: nearly the
    // whole file, it stays where it is and is streamed by `readCiphertext`. The manifest is left
    // as JSON: it is read (and its types checked) only after the content has been authenticated.
    struct Contents {
        crypto::Bytes salt;
        crypto::Bytes nonce;
        crypto::Bytes mac;
        nlohmann::ordered_json manifest;
        // The ciphertext's Base64 text in the file: its first byte and its length.
        std::uint64_t ciphertextOffset = 0;
        std::uint64_t ciphertextLength = 0;
        // The decoded ciphertext instead, for a file that wrote it with JSON escapes (not one of
        // ours): only the parser reads that right.
        std::optional<crypto::Bytes> ciphertext;
    };

    // Receives the file's plain or cipher bytes slice by slice.
    using Slices = std::function<void(std::uint8_t* data, std::size_t size)>;
    // Fills `buffer` (room for `capacity` bytes, a multiple of 3) with the next ciphertext bytes;
    // returns how many, 0 at the end.
    using NextSlice = std::function<std::size_t(std::uint8_t* buffer, std::size_t capacity)>;

    // Writes the file under a temporary name beside `destination`, flushes it to the disk and
    // only then renames it over `destination`: a failure at any point (a full disk, a read-only
    // folder) leaves an earlier file at that path as it was and no partial file behind. The
    // ciphertext comes from `next` a slice at a time; once it has ended, `finish` gives the tag
    // (written back into its place in front of the ciphertext) and the manifest. Throws
    // StateError with a readable message naming the file; failures of the callbacks pass through.
    static void write(const std::filesystem::path& destination, const crypto::Bytes& salt, const crypto::Bytes& nonce,
                      const NextSlice& next,
                      const std::function<std::pair<crypto::AesGcm::Tag, BackupManifest>()>& finish);

    // Reads and decodes a file's header and manifest, in memory bounded by them, not by the
    // ciphertext. Throws StateError "This is not a Tallymed backup file." for text that is not a
    // JSON object with the right "format", and a StateError naming the entry for a missing or
    // malformed "salt", "nonce", "mac" or "ciphertext". "version", "cipher", "kdf" and
    // "iterations" are not read: the parameters above are always used.
    static Contents read(const std::filesystem::path& path);
    // Decodes the ciphertext that `read` found, handing it to `consume` a slice at a time. Throws
    // StateError "The backup file is damaged: \"ciphertext\" is not valid." at the first text that
    // is not Base64 (slices before it have been handed out).
    static void readCiphertext(const std::filesystem::path& path, Contents& contents, const Slices& consume);
};

} // namespace tallymed
