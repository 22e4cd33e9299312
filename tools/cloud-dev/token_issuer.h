#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tallymed::clouddev {

// What a valid access token says about its holder.
struct TokenClaims {
    std::string userId;
    std::string email;
    std::int64_t expiresAt = 0;
};

// HS256 JSON Web Tokens signed with the stand-in's own secret, shaped like the hosted service's
// access tokens (header.payload.signature; "sub", "email", "exp" in the payload).
class TokenIssuer {
public:
    explicit TokenIssuer(std::string secret) : m_secret(std::move(secret)) {}

    std::string accessToken(const std::string& userId, const std::string& email, std::int64_t issuedAt,
                            std::int64_t expiresAt) const;
    // The claims of a token whose signature is ours and that has not expired at `now`; none otherwise.
    std::optional<TokenClaims> verify(const std::string& token, std::int64_t now) const;

private:
    std::string m_secret;
};

} // namespace tallymed::clouddev
