#pragma once

#include "crypto.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tallymed::crypto {

// AES-256 in GCM mode with a 12-byte nonce, no associated data and a 16-byte tag. The data is
// transformed in place, so a large backup needs no second buffer of its size.
class AesGcm {
public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    using Tag = std::array<std::uint8_t, tagSize>;

    // Encrypts `data` in place and returns the authentication tag. Throws std::runtime_error when
    // the key or nonce has the wrong length or the cipher fails.
    static Tag encryptInPlace(const Bytes& key, const Bytes& nonce, std::uint8_t* data, std::size_t size);
    // Decrypts `data` in place; returns false (and wipes the data) when the tag does not match,
    // which is what a wrong key or any change to the nonce, tag or ciphertext gives. Throws
    // std::runtime_error when the key, nonce or tag has the wrong length.
    static bool decryptInPlace(const Bytes& key, const Bytes& nonce, const Bytes& tag, std::uint8_t* data,
                               std::size_t size);

    // The same message slice by slice, in place, for data too large to hold at once: the slices
    // joined give the bytes and the tag of the one-call forms. Throws as they do.
    class Stream {
    public:
        static Stream encrypting(const Bytes& key, const Bytes& nonce);
        static Stream decrypting(const Bytes& key, const Bytes& nonce);
        ~Stream();
        Stream(Stream&& other) noexcept;
        Stream& operator=(Stream&& other) noexcept;
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        void update(std::uint8_t* data, std::size_t size);
        // The tag of everything encrypted.
        Tag finishEncrypting();
        // Whether `tag` authenticates everything decrypted. Until it has said yes, the plain
        // bytes handed out are not to be trusted (nor kept).
        bool finishDecrypting(const Bytes& tag);

    private:
        struct State;
        explicit Stream(std::unique_ptr<State> state);
        std::unique_ptr<State> m_state;
    };
};

// Overwrites memory that held a secret (a derived key) so it does not linger after use.
void wipe(Bytes& secret);
void wipe(std::uint8_t* secret, std::size_t size);

} // namespace tallymed::crypto
