/*
 * Provides SHA-256, HMAC-SHA-256, PBKDF2, secure random bytes, Base64, hex and a constant-time
 * comparison over OpenSSL, each OpenSSL failure surfacing as std::runtime_error. Sha256 keeps an
 * EVP digest context across update calls and is finished once. pbkdf2Sha256 counts its calls in a
 * process-wide atomic that pbkdf2CallCount reads. The Base64 encoder writes into a string of its
 * final length, and the decoder validates as it goes and returns none on the first bad group.
 */
#include "crypto.h"

#include "../util/errors.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <stdexcept>

namespace tallymed::crypto {

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    // The length is checked as well, so a short digest can never leave trailing zero bytes in the
    // result.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32) {
        throw std::runtime_error("SHA-256 failed");
    }
    return out;
}

// If the constructor throws after EVP_MD_CTX_new, the already built m_state is destroyed and this
// destructor frees the context.
struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    m_state->ctx = EVP_MD_CTX_new();
    if (m_state->ctx == nullptr || EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(const std::uint8_t* data, std::size_t size) {
    // Empty slices skip OpenSSL entirely and add nothing to the digest.
    if (size > 0 && EVP_DigestUpdate(m_state->ctx, data, size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

Bytes Sha256::finish() {
    Bytes out(32);
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(m_state->ctx, out.data(), &len) != 1 || len != 32) {
        throw std::runtime_error("SHA-256 failed");
    }
    return out;
}

Bytes hmacSha256(const Bytes& key, const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len) ==
            nullptr ||
        len != 32) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return out;
}

namespace {
// Atomic, so calls from several threads are each counted.
std::atomic<std::uint64_t> pbkdf2Calls{0};
} // namespace

std::uint64_t pbkdf2CallCount() { return pbkdf2Calls.load(); }

// Counted before deriving, so a call that throws is still counted.
Bytes pbkdf2Sha256(const Bytes& password, const Bytes& salt, int iterations, std::size_t length) {
    pbkdf2Calls.fetch_add(1);
    Bytes out(length);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                          salt.data(), static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(length), out.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

Bytes secureRandom(std::size_t count) {
    Bytes out(count);
    // A count of 0 returns an empty vector without touching the random source.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("The secure random source failed");
    }
    return out;
}

std::string base64Encode(const Bytes& data) { return base64Encode(data.data(), data.size()); }

// Each group of up to three bytes becomes four characters, and the string starts filled with '=',
// so the tail only writes its real characters. Example: 4 bytes give (4 + 2) / 3 * 4 = 8
// characters.
std::string base64Encode(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Written into a buffer of the final size: backups encode a whole database.
    std::string out((size + 2) / 3 * 4, '=');
    char* o = out.data();
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, which would wrap around for sizes under 2.
    for (; i + 2 < size; i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // One or two leftover bytes: with one, two characters are written and "==" stays; with two,
    // three characters are written and one '=' stays.
    if (i < size) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (i + 1 < size ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        if (i + 1 < size) {
            *o++ = alphabet[(v >> 6) & 63];
        }
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    // 0-63 for the alphabet, 64 for padding, 255 for anything else.
    static const auto table = [] {
        // Built once on first use.
        std::array<std::uint8_t, 256> t{};
        t.fill(255);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::uint8_t k = 0; k < 64; ++k) {
            t[static_cast<unsigned char>(alphabet[k])] = k;
        }
        t[static_cast<unsigned char>('=')] = 64;
        return t;
    }();
    // Unpadded Base64 is rejected outright.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4;
    // Sized for full groups and shrunk afterwards by the padding count. Empty text skips both
    // loops and yields an empty result.
    Bytes out(groups * 3);
    std::uint8_t* o = out.data();
    // Every group but the last has no padding.
    for (std::size_t g = 0; g + 1 < groups; ++g, in += 4) {
        // Padding maps to 64, so any '=' in a group before the last fails the > 63 test.
        const std::uint32_t a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
        if ((a | b | c | d) > 63) {
            return std::nullopt;
        }
        const std::uint32_t n = (a << 18) | (b << 12) | (c << 6) | d;
        *o++ = static_cast<std::uint8_t>(n >> 16);
        *o++ = static_cast<std::uint8_t>(n >> 8);
        *o++ = static_cast<std::uint8_t>(n);
    }
    if (groups > 0) {
        const std::uint32_t a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
        // Padding only at the very end, in the last one or two places.
        if (a > 63 || b > 63 || c == 255 || d == 255 || (c == 64 && d != 64)) {
            // Rejects an invalid character, '=' in the first two places, and "x=" followed by a
            // non-'=' such as "QQ=Q".
            return std::nullopt;
        }
        const int pad = (c == 64 ? 1 : 0) + (d == 64 ? 1 : 0);
        // Masking with 63 turns padding's 64 into 0, so it contributes no bits. Example: "QQ=="
        // gives pad 2 and one output byte.
        const std::uint32_t n = (a << 18) | (b << 12) | ((c & 63) << 6) | (d & 63);
        *o++ = static_cast<std::uint8_t>(n >> 16);
        if (pad < 2) *o++ = static_cast<std::uint8_t>(n >> 8);
        if (pad < 1) *o++ = static_cast<std::uint8_t>(n);
        out.resize(out.size() - static_cast<std::size_t>(pad));
    }
    return out;
}

// Each byte becomes two digits, high nibble first.
std::string hexEncode(const Bytes& data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Starting from the length difference makes texts of different lengths unequal even when one
    // is a prefix of the other. The loop runs over the longer length, with missing bytes read as
    // 0, so the work depends only on the lengths.
    std::size_t acc = a.size() ^ b.size();
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        acc |= x ^ y;
    }
    return acc == 0;
}

} // namespace tallymed::crypto
