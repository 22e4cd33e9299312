/*
 * Issues and checks HS256 tokens of the form header.payload.signature. accessToken joins the
 * base64url text of a fixed header and a claims object with a dot, then appends an HMAC-SHA256 of
 * that joined text keyed by m_secret. verify recomputes that HMAC over everything before the last
 * dot and compares it in constant time before decoding the middle part for sub, email and exp, so
 * a token verifies only on an issuer built with the same secret.
 */
#include "token_issuer.h"

#include "core/crypto/crypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tallymed::clouddev {

namespace {

// Base64url without padding: '+' becomes '-', '/' becomes '_', and the trailing '=' are cut, so
// one byte encodes to two characters instead of "xx==".
std::string base64Url(const crypto::Bytes& data) {
    std::string text = crypto::base64Encode(data);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    text.erase(std::find(text.begin(), text.end(), '='), text.end());
    return text;
}

// Undoes base64Url by padding back to a multiple of four, e.g. a six-character segment gets "==",
// and passes on the decoder's result.
std::optional<crypto::Bytes> fromBase64Url(std::string text) {
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    while (text.size() % 4 != 0) {
        text.push_back('=');
    }
    return crypto::base64Decode(text);
}

} // namespace

std::string TokenIssuer::accessToken(const std::string& userId, const std::string& email, std::int64_t issuedAt,
                                     std::int64_t expiresAt) const {
    const std::string header = base64Url(crypto::toBytes(R"({"alg":"HS256","typ":"JWT"})"));
    // ordered_json keeps this insertion order in dump(), so the signed bytes list the claims
    // exactly as written here.
    const nlohmann::ordered_json claims = {{"sub", userId},
                                           {"email", email},
                                           {"exp", expiresAt},
                                           {"iat", issuedAt},
                                           {"role", "authenticated"},
                                           {"aud", "authenticated"},
                                           // Two tokens of one second still differ, as the hosted ones do.
                                           {"session_id", crypto::hexEncode(crypto::secureRandom(8))}};
    const std::string body = header + "." + base64Url(crypto::toBytes(claims.dump()));
    return body + "." + base64Url(crypto::hmacSha256(crypto::toBytes(m_secret), crypto::toBytes(body)));
}

std::optional<TokenClaims> TokenIssuer::verify(const std::string& token, std::int64_t now) const {
    const auto firstDot = token.find('.');
    const auto lastDot = token.rfind('.');
    // At least two dots are needed; with more, the payload is everything between the first and the
    // last.
    if (firstDot == std::string::npos || lastDot == firstDot) {
        return std::nullopt;
    }
    // The signature is checked before anything is decoded, so unsigned content is never parsed.
    const std::string body = token.substr(0, lastDot);
    const std::string expected = base64Url(crypto::hmacSha256(crypto::toBytes(m_secret), crypto::toBytes(body)));
    if (!crypto::constantTimeEquals(expected, token.substr(lastDot + 1))) {
        return std::nullopt;
    }
    const auto payload = fromBase64Url(token.substr(firstDot + 1, lastDot - firstDot - 1));
    if (!payload) {
        return std::nullopt;
    }
    const auto claims = nlohmann::json::parse(payload->begin(), payload->end(), nullptr, false);
    // Only sub (text) and exp (integer) are required; email defaults to empty, and the other
    // claims are ignored.
    if (!claims.is_object() || !claims.value("sub", nlohmann::json()).is_string() ||
        !claims.value("exp", nlohmann::json()).is_number_integer()) {
        return std::nullopt;
    }
    TokenClaims out{claims["sub"].get<std::string>(), claims.value("email", std::string()),
                    claims["exp"].get<std::int64_t>()};
    // A token expiring exactly at now is already refused: exp 1000 with now 1000 fails.
    if (out.expiresAt <= now) {
        return std::nullopt;
    }
    return out;
}

} // namespace tallymed::clouddev
