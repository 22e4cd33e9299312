#pragma once

#include "../util/dates.h"

#include <cstdint>
#include <string>

namespace tallymed {

// The plain-text description a backup file carries beside its ciphertext. It is not covered by
// the authentication tag; `checksum` (SHA-256 of the database bytes, lower-case hex) ties it to
// the decrypted content. The counts only serve the messages shown to the user.
struct BackupManifest {
    std::string pharmacyName;
    std::int64_t schemaVersion = 3;
    DateTime createdAt;
    std::int64_t productCount = 0;
    std::int64_t saleCount = 0;
    std::int64_t userCount = 0;
    std::string checksum;
};

// What a test restore found in a backup's database.
struct BackupValidationResult {
    BackupManifest manifest;
    bool integrityOk = false;
    std::int64_t foreignKeyIssueCount = 0;

    bool passes() const { return integrityOk && foreignKeyIssueCount == 0; }
};

// The JSON form of the manifest (`manifestToJson`, `manifestFromJson`) is in backup_file.h.

} // namespace tallymed
