#pragma once

#include <QByteArray>
#include <QDateTime>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallymed {

// Time limits of the cloud calls; tests shorten them.
struct CloudTimeouts {
    std::chrono::milliseconds connectivity{5000}; // host name look-up
    std::chrono::milliseconds health{8000};       // the health procedure
    std::chrono::milliseconds function{30000};    // each snapshot function call
    // Sign-in, session refresh and the membership read: not limited by the backend's own
    // description, but a call that never ends would leave the workstation busy for good.
    std::chrono::milliseconds session{30000};
};

struct CloudPharmacyMembership {
    std::string pharmacyId;
    std::string name;
    std::string role;
    bool operator==(const CloudPharmacyMembership&) const = default;
};

struct CloudAccountSession {
    std::string userId;
    std::string email;
    std::string displayName;
    std::string accessToken;
    std::string refreshToken; // empty when the backend gave none
    std::vector<CloudPharmacyMembership> memberships;

    // The first membership of that pharmacy, or none.
    std::optional<CloudPharmacyMembership> membershipFor(const std::string& pharmacyId) const {
        for (const auto& m : memberships) {
            if (m.pharmacyId == pharmacyId) {
                return m;
            }
        }
        return std::nullopt;
    }
};

struct CloudPushResult {
    bool ok = false;
    std::string message = "Cloud snapshot pushed.";
    QDateTime syncedAt;
    std::map<std::string, std::int64_t> counts;
    std::int64_t revision = 0;

    std::int64_t productCount() const { return countOf("products"); }
    std::int64_t saleCount() const { return countOf("sales"); }

private:
    std::int64_t countOf(const std::string& table) const {
        const auto it = counts.find(table);
        return it == counts.end() ? 0 : it->second;
    }
};

// The answer to one page of changes pushed (the change exchanges): how many rows the cloud took,
// already held, and recorded as oversold, and its highest sequence after the page.
struct CloudChangePushResult {
    bool ok = false;
    std::string pushId;
    std::int64_t applied = 0;
    std::int64_t unchanged = 0;
    std::int64_t overdraws = 0;
    std::int64_t lastSeq = 0;
    QDateTime syncedAt;
};

// How far the cloud exchange on its way has come (a first upload, a join, a long pull): `done` of
// `total` in the exchange's own unit (rows pushed, sequences pulled), with what it is doing.
struct CloudProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::string label;
    bool operator==(const CloudProgress&) const = default;
};

// A pulled snapshot. The answer is kept as its text (`body`), which the store imports as a
// stream; the few values the workstation reads from it are taken out once, on arrival.
struct CloudPullResult {
    bool ok = false;
    std::string message = "Cloud snapshot pulled.";
    QDateTime pulledAt;
    QByteArray body;
    std::string pharmacyId;
    std::int64_t revision = 0;
    std::int64_t productCount = 0;
    std::int64_t saleCount = 0;

    std::string_view text() const { return {body.constData(), static_cast<std::size_t>(body.size())}; }
    // The whole answer object, parsed on request (it can be large).
    nlohmann::ordered_json data() const { return nlohmann::ordered_json::parse(text()); }
};

} // namespace tallymed
