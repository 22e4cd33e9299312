/*
 * Wraps OpenSSL's EVP AES-256-GCM for in-place encryption and decryption, either in one call or
 * through a Stream that keeps a cipher context between slices. Both forms share start, which
 * checks the key and nonce lengths and sets up the context, and update, which feeds the buffer
 * through in slices of at most 2^30 bytes. A Stream must receive every update before its finish
 * call, because finishing is where GCM produces or checks the tag. The wipe functions overwrite
 * secrets with OPENSSL_cleanse and skip empty input.
 */
#include "aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tallymed::crypto {

namespace {

// Lets unique_ptr free the EVP context on every exit, including when a setup step throws.
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// EVP takes int lengths: larger inputs go through in slices of this size.
constexpr std::size_t sliceSize = std::size_t{1} << 30;

Context start(const Bytes& key, const Bytes& nonce, bool encrypt) {
    if (key.size() != AesGcm::keySize || nonce.size() != AesGcm::nonceSize) {
        throw std::runtime_error("AES-256-GCM needs a 32-byte key and a 12-byte nonce");
    }
    Context ctx(EVP_CIPHER_CTX_new());
    // Two init calls: the first picks the cipher and direction, the IV length is set between them,
    // and the second supplies key and nonce, so the 12-byte length is in place before the nonce is
    // read.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
        throw std::runtime_error("AES-256-GCM could not be set up");
    }
    return ctx;
}

// Output overwrites input at the same offset. A written count other than the slice length counts
// as failure. Example: 3 GiB goes through as three slices of 2^30 bytes.
void update(EVP_CIPHER_CTX* ctx, std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = size - done < sliceSize ? size - done : sliceSize;
        int written = 0;
        if (EVP_CipherUpdate(ctx, data + done, &written, data + done, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(written) != n) {
            throw std::runtime_error("AES-256-GCM failed");
        }
        done += n;
    }
}

} // namespace

AesGcm::Tag AesGcm::encryptInPlace(const Bytes& key, const Bytes& nonce, std::uint8_t* data, std::size_t size) {
    Context ctx = start(key, nonce, true);
    update(ctx.get(), data, size);
    int written = 0;
    Tag tag{};
    // Final gets a buffer to write into, though GCM writes no further bytes at this point; the tag
    // is fetched only after Final succeeds.
    std::uint8_t tail[32];
    if (EVP_CipherFinal_ex(ctx.get(), tail, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), tag.data()) != 1) {
        throw std::runtime_error("AES-256-GCM failed");
    }
    return tag;
}

bool AesGcm::decryptInPlace(const Bytes& key, const Bytes& nonce, const Bytes& tag, std::uint8_t* data,
                            std::size_t size) {
    if (tag.size() != tagSize) {
        throw std::runtime_error("AES-256-GCM needs a 16-byte tag");
    }
    Context ctx = start(key, nonce, false);
    update(ctx.get(), data, size);
    // A copy, because the tag control call takes a non-const pointer.
    Bytes expected = tag;
    int written = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), expected.data()) != 1) {
        throw std::runtime_error("AES-256-GCM failed");
    }
    // The tag is checked only here, after every byte was decrypted: unauthenticated plaintext
    // must not survive a mismatch.
    std::uint8_t tail[32];
    if (EVP_CipherFinal_ex(ctx.get(), tail, &written) != 1) {
        // Only a failed tag check reaches here, so the decrypted bytes are overwritten before the
        // caller sees false.
        if (size > 0) {
            OPENSSL_cleanse(data, size);
        }
        return false;
    }
    return true;
}

// Keeps the EVP context out of the header; the Stream is movable because it holds only this
// pointer.
struct AesGcm::Stream::State {
    Context ctx;
};

AesGcm::Stream::Stream(std::unique_ptr<State> state) : m_state(std::move(state)) {}
AesGcm::Stream::~Stream() = default;
AesGcm::Stream::Stream(Stream&& other) noexcept = default;
AesGcm::Stream& AesGcm::Stream::operator=(Stream&& other) noexcept = default;

AesGcm::Stream AesGcm::Stream::encrypting(const Bytes& key, const Bytes& nonce) {
    return Stream(std::make_unique<State>(State{start(key, nonce, true)}));
}

AesGcm::Stream AesGcm::Stream::decrypting(const Bytes& key, const Bytes& nonce) {
    return Stream(std::make_unique<State>(State{start(key, nonce, false)}));
}

void AesGcm::Stream::update(std::uint8_t* data, std::size_t size) {
    ::tallymed::crypto::update(m_state->ctx.get(), data, size);
}

AesGcm::Tag AesGcm::Stream::finishEncrypting() {
    int written = 0;
    Tag tag{};
    std::uint8_t tail[32];
    if (EVP_CipherFinal_ex(m_state->ctx.get(), tail, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(m_state->ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), tag.data()) != 1) {
        throw std::runtime_error("AES-256-GCM failed");
    }
    return tag;
}

bool AesGcm::Stream::finishDecrypting(const Bytes& tag) {
    if (tag.size() != tagSize) {
        throw std::runtime_error("AES-256-GCM needs a 16-byte tag");
    }
    Bytes expected = tag;
    if (EVP_CIPHER_CTX_ctrl(m_state->ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), expected.data()) !=
        1) {
        throw std::runtime_error("AES-256-GCM failed");
    }
    int written = 0;
    std::uint8_t tail[32];
    // Unlike decryptInPlace, a mismatch here wipes nothing: earlier slices were already handed
    // back to the caller.
    return EVP_CipherFinal_ex(m_state->ctx.get(), tail, &written) == 1;
}

// Both overloads skip zero sizes, so an empty buffer never reaches OPENSSL_cleanse.
void wipe(std::uint8_t* secret, std::size_t size) {
    if (size > 0) {
        OPENSSL_cleanse(secret, size);
    }
}

void wipe(Bytes& secret) {
    if (!secret.empty()) {
        OPENSSL_cleanse(secret.data(), secret.size());
    }
}

} // namespace tallymed::crypto
