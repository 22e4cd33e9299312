#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tallymed::clouddev {

struct CloudAccount {
    std::string id;
    std::string email;
    nlohmann::json userMetadata = nlohmann::json::object();
};

struct StoredSnapshot {
    std::int64_t revision = 0;
    std::string payload; // the pushed payload's JSON text
};

// The stand-in's state in one SQLite file: accounts (passwords hashed), pharmacies, memberships,
// refresh tokens, one snapshot with its revision per pharmacy, and the pharmacy's rows under the
// change exchanges with their sequences. A restart keeps all of it.
// The server answers on several threads, so every operation holds one lock.
class CloudStore {
public:
    explicit CloudStore(const std::filesystem::path& file);

    // Adds or replaces the seed's accounts, pharmacies and memberships; snapshots stay.
    // Throws std::runtime_error naming the first malformed entry.
    void seed(const nlohmann::json& seed);
    // The token-signing secret, made once per state file.
    std::string tokenSecret();

    std::optional<CloudAccount> signIn(const std::string& email, const std::string& password);
    std::optional<CloudAccount> account(const std::string& userId);
    std::string issueRefreshToken(const std::string& userId);
    // Spends a refresh token: the user id, or the error code the hosted service would give
    // ("refresh_token_not_found", "refresh_token_already_used").
    std::optional<std::string> spendRefreshToken(const std::string& token, std::string& errorCode);

    // Membership rows of one user as the REST read returns them, optionally of one status.
    nlohmann::ordered_json memberships(const std::string& userId, const std::optional<std::string>& status);
    bool isActiveMember(const std::string& userId, const std::string& pharmacyId);

    std::optional<StoredSnapshot> snapshot(const std::string& pharmacyId);
    // The pharmacy as a snapshot's "pharmacies" row (name and creation time only).
    nlohmann::ordered_json pharmacyRow(const std::string& pharmacyId);
    // Stores the payload as the next revision unless a revision is stored and `baseRevision`
    // differs from it; returns the new revision, or none for that conflict.
    std::optional<std::int64_t> storeSnapshot(const std::string& pharmacyId, std::optional<std::int64_t> baseRevision,
                                              const std::string& payload);

    // The answer given to the pharmacy's last applied push when it carried `pushId`, else none: a
    // push whose answer was lost and that comes again gets that answer, not a conflict.
    std::optional<std::string> earlierPushAnswer(const std::string& pharmacyId, const std::string& pushId);
    void rememberPush(const std::string& pharmacyId, const std::string& pushId, const std::string& answer);

    // The change exchanges (cloud_changes.cpp). `changes` has been checked by checkChange; the
    // page is applied in one transaction under the store's lock, which also orders the
    // sequences. Returns the answer to send (the remembered one when `pushId` was seen before).
    nlohmann::ordered_json applyChanges(const std::string& pharmacyId, const std::string& pushId,
                                        const nlohmann::ordered_json& changes, const std::string& syncedAt);
    // The pharmacy's rows whose sequence is above `after`, at most `limit`, in sequence order.
    nlohmann::ordered_json pullChanges(const std::string& pharmacyId, std::int64_t after, int limit,
                                       const std::string& pulledAt);

private:
    std::mutex m_mutex;
    SQLite::Database m_db;
};

} // namespace tallymed::clouddev
