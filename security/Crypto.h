#pragma once

#include "platform/Bytes.h"
#include "platform/Secret.h"
#include "security/SecretKey.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

// The only place that calls libsodium's primitives. Everything above it (digests, the packet cipher,
// the Noise layer, pairing) goes through these helpers, each of which makes sure libsodium is
// initialised first.
namespace druvel::security::crypto {

inline constexpr std::size_t sha256Length = 32;
inline constexpr std::size_t x25519KeyLength = 32;
inline constexpr std::size_t aeadKeyLength = 32;
inline constexpr std::size_t aeadNonceLength = 12;
inline constexpr std::size_t aeadTagLength = 16;

using AeadNonce = std::array<std::uint8_t, aeadNonceLength>;

// SHA-256 over the concatenation of the parts.
std::array<std::uint8_t, sha256Length> sha256(std::initializer_list<ByteView> parts);

// HMAC-SHA256 with a key of any length (keys shorter than 32 bytes included) over the concatenation of
// the parts. The result is treated as key material and wipes itself.
SecretKey hmacSha256(ByteView key, std::initializer_list<ByteView> parts);

// A fresh random X25519 private key.
SecretKey generateX25519PrivateKey();
// The 32-byte public key of an X25519 private key.
Bytes x25519PublicKey(const SecretKey& privateKey);
// The X25519 agreement; absent when the peer key is not 32 bytes or the agreement is refused (a
// small-order point gives the all-zero secret, which libsodium reports as a failure).
std::optional<SecretKey> x25519(const SecretKey& privateKey, ByteView peerPublicKey);
// The X25519 scalar multiplications (public keys and agreements) this process has performed: what a
// handshake costs, counted for diagnostics and for the tests of the host's handshake budget.
std::uint64_t x25519OperationCount();

// ChaCha20-Poly1305, the IETF construction of RFC 8439 (12-byte nonce). Seal returns the ciphertext
// followed by the 16-byte tag; open returns absent when the input is shorter than a tag or does not
// authenticate.
Bytes aeadSeal(const SecretKey& key, const AeadNonce& nonce, ByteView associatedData, ByteView plaintext);
std::optional<Bytes> aeadOpen(const SecretKey& key, const AeadNonce& nonce, ByteView associatedData,
                              ByteView sealed);

// Fills the span from the system's cryptographic generator. Never fails: libsodium aborts the
// process if the generator is unavailable.
void randomFill(std::span<std::uint8_t> out) noexcept;

// SipHash-2-4 of `data` under a 16-byte key: a short fingerprint that nobody without the key can aim
// collisions at (for tables keyed by what peers send).
inline constexpr std::size_t shortHashKeyLength = 16;
std::uint64_t shortHash(const std::array<std::uint8_t, shortHashKeyLength>& key, ByteView data);

// Compares in time independent of where the inputs differ. Different lengths compare unequal.
using platform::constantTimeEqual;

} // namespace druvel::security::crypto
