#include "security/Crypto.h"

#include "platform/Sodium.h"

#include <sodium.h>

#include <atomic>

namespace druvel::security::crypto {

static_assert(crypto_hash_sha256_BYTES == sha256Length);
static_assert(crypto_auth_hmacsha256_BYTES == SecretKey::size);
static_assert(crypto_scalarmult_BYTES == x25519KeyLength);
static_assert(crypto_scalarmult_SCALARBYTES == SecretKey::size);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == aeadKeyLength);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == aeadNonceLength);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == aeadTagLength);
static_assert(crypto_shorthash_siphash24_KEYBYTES == shortHashKeyLength);
static_assert(crypto_shorthash_siphash24_BYTES == sizeof(std::uint64_t));

std::array<std::uint8_t, sha256Length> sha256(std::initializer_list<ByteView> parts) {
    platform::ensureSodium();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (ByteView part : parts) {
        crypto_hash_sha256_update(&state, part.data(), part.size());
    }
    std::array<std::uint8_t, sha256Length> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    sodium_memzero(&state, sizeof state);
    return digest;
}

SecretKey hmacSha256(ByteView key, std::initializer_list<ByteView> parts) {
    platform::ensureSodium();
    // The init/update/final form takes the key length; the one-shot form assumes 32 key bytes.
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    for (ByteView part : parts) {
        crypto_auth_hmacsha256_update(&state, part.data(), part.size());
    }
    SecretKey mac;
    crypto_auth_hmacsha256_final(&state, mac.data());
    sodium_memzero(&state, sizeof state);
    return mac;
}

namespace {
std::atomic<std::uint64_t> x25519Operations{0};
} // namespace

std::uint64_t x25519OperationCount() { return x25519Operations.load(std::memory_order_relaxed); }

SecretKey generateX25519PrivateKey() {
    platform::ensureSodium();
    SecretKey key;
    randombytes_buf(key.data(), SecretKey::size);
    return key;
}

Bytes x25519PublicKey(const SecretKey& privateKey) {
    platform::ensureSodium();
    Bytes publicKey(x25519KeyLength);
    x25519Operations.fetch_add(1, std::memory_order_relaxed);
    crypto_scalarmult_base(publicKey.data(), privateKey.data());
    return publicKey;
}

std::optional<SecretKey> x25519(const SecretKey& privateKey, ByteView peerPublicKey) {
    platform::ensureSodium();
    if (peerPublicKey.size() != x25519KeyLength) {
        return std::nullopt;
    }
    x25519Operations.fetch_add(1, std::memory_order_relaxed);
    SecretKey shared;
    if (crypto_scalarmult(shared.data(), privateKey.data(), peerPublicKey.data()) != 0) {
        return std::nullopt;
    }
    return shared;
}

Bytes aeadSeal(const SecretKey& key, const AeadNonce& nonce, ByteView associatedData, ByteView plaintext) {
    platform::ensureSodium();
    Bytes sealed(plaintext.size() + aeadTagLength);
    unsigned long long sealedLength = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealedLength, plaintext.data(), plaintext.size(),
                                              associatedData.data(), associatedData.size(), nullptr,
                                              nonce.data(), key.data());
    sealed.resize(static_cast<std::size_t>(sealedLength));
    return sealed;
}

std::optional<Bytes> aeadOpen(const SecretKey& key, const AeadNonce& nonce, ByteView associatedData,
                              ByteView sealed) {
    platform::ensureSodium();
    if (sealed.size() < aeadTagLength) {
        return std::nullopt;
    }
    const std::size_t ciphertextLength = sealed.size() - aeadTagLength;
    Bytes plaintext(ciphertextLength);
    // libsodium wants a writable pointer even for an empty message.
    std::uint8_t empty = 0;
    std::uint8_t* out = ciphertextLength == 0 ? &empty : plaintext.data();
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, sealed.data(), ciphertextLength,
                                                           sealed.data() + ciphertextLength,
                                                           associatedData.data(), associatedData.size(),
                                                           nonce.data(), key.data()) != 0) {
        return std::nullopt;
    }
    return plaintext;
}

std::uint64_t shortHash(const std::array<std::uint8_t, shortHashKeyLength>& key, ByteView data) {
    platform::ensureSodium();
    std::array<unsigned char, sizeof(std::uint64_t)> out{};
    crypto_shorthash_siphash24(out.data(), data.data(), data.size(), key.data());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        value |= static_cast<std::uint64_t>(out[i]) << (8 * i);
    }
    return value;
}

void randomFill(std::span<std::uint8_t> out) noexcept {
    platform::ensureSodium();
    if (!out.empty()) {
        randombytes_buf(out.data(), out.size());
    }
}

} // namespace druvel::security::crypto
