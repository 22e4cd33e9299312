#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Thin wrappers over OpenSSL; no OpenSSL type leaves this folder.
namespace tallymed::crypto {

using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(std::string_view text);

Bytes sha256(const Bytes& data);
// SHA-256 of data that arrives in slices.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const std::uint8_t* data, std::size_t size);
    // The digest of every slice so far; call once.
    Bytes finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
Bytes hmacSha256(const Bytes& key, const Bytes& data);
Bytes pbkdf2Sha256(const Bytes& password, const Bytes& salt, int iterations, std::size_t length);
// How many derivations `pbkdf2Sha256` has run in this process: sign-in must spend the same work
// whether or not the username exists, and tests check it by this count rather than by the clock.
std::uint64_t pbkdf2CallCount();
// Bytes from the operating system's cryptographically secure source.
Bytes secureRandom(std::size_t count);

std::string base64Encode(const Bytes& data);
// The same over a slice of memory; a slice whose length is a multiple of 3 encodes without
// padding, so a large buffer can be written out slice by slice.
std::string base64Encode(const std::uint8_t* data, std::size_t size);
// Standard alphabet with padding; returns none for text that is not valid Base64.
std::optional<Bytes> base64Decode(std::string_view text);
std::string hexEncode(const Bytes& data); // lower case

// Compares two texts in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace tallymed::crypto
