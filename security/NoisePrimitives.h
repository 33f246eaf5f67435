#pragma once

// The inner objects of the Noise Protocol Framework as instantiated here: DH 25519, cipher
// ChaChaPoly, hash SHA256 (Noise_*_25519_ChaChaPoly_SHA256). The cipher state and symmetric state
// below produce exactly the bytes of the framework's definitions, which the peer computes too. No
// pre-shared keys (no MixKeyAndHash).

#include "platform/Bytes.h"
#include "security/ChaChaPolyPacketCipher.h"
#include "security/SecretKey.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace druvel::security {

inline constexpr std::size_t noiseHashLength = 32;
inline constexpr std::size_t noiseDHLength = 32;
inline constexpr std::size_t noiseTagLength = 16;
// 2^64 - 1 is reserved and never used as a nonce.
inline constexpr std::uint64_t noiseNonceLimit = reservedNonce;

// HKDF with two outputs over HMAC-SHA256: temp = HMAC(ck, ikm); out1 = HMAC(temp, 0x01);
// out2 = HMAC(temp, out1 || 0x02). The input key material may be empty.
std::pair<SecretKey, SecretKey> noiseHKDF(const SecretKey& chainingKey, ByteView inputKeyMaterial);

// X25519 with a peer public key given as bytes. Throws NoiseError::invalidPublicKey when the peer key
// is not 32 bytes or the agreement is refused.
SecretKey noiseDH(const SecretKey& privateKey, ByteView peerPublicKey);

// CipherState: an optional key and the nonce counter n. A plain value; every failure leaves it as it
// was.
struct NoiseCipherState {
    std::optional<SecretKey> key;
    std::uint64_t n = 0;

    bool hasKey() const noexcept { return key.has_value(); }

    // Without a key the plaintext comes back unchanged and n stays. With a key: ciphertext and tag
    // under nonce n, then n + 1. Throws nonceExhausted at n = 2^64 - 1.
    Bytes encryptWithAd(ByteView associatedData, ByteView plaintext);
    // Without a key the input comes back unchanged. With a key: throws nonceExhausted at n = 2^64 - 1,
    // decryptionFailed when the input does not authenticate (n unchanged); on success n + 1.
    Bytes decryptWithAd(ByteView associatedData, ByteView ciphertext);
};

// SymmetricState: chaining key ck, handshake hash h and the cipher state. A plain value.
struct NoiseSymmetricState {
    SecretKey ck;
    std::array<std::uint8_t, noiseHashLength> h{};
    NoiseCipherState cipher;

    // h = the protocol name padded with zeros to 32 bytes, or its SHA-256 when longer; ck = h; no key.
    static NoiseSymmetricState init(std::string_view protocolName);

    // h = SHA-256(h || data); an empty data string still rehashes.
    void mixHash(ByteView data);
    // (ck, k) = HKDF(ck, ikm); the cipher takes k with n = 0.
    void mixKey(ByteView inputKeyMaterial);
    // c = encryptWithAd(h, plaintext); mixHash(c).
    Bytes encryptAndHash(ByteView plaintext);
    // p = decryptWithAd(h, ciphertext); mixHash(ciphertext). On a failure h is unchanged.
    Bytes decryptAndHash(ByteView ciphertext);

    ByteView handshakeHash() const noexcept { return ByteView(h.data(), h.size()); }
};

} // namespace druvel::security
