#include "security/PairingCommitment.h"

#include "security/Crypto.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace druvel::security {
namespace {

ByteView labelBytes(PairingSide side) {
    const std::string_view label = side == PairingSide::host ? hostCommitmentLabel : clientCommitmentLabel;
    return ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
}

// HMAC-SHA256 keyed by the 16-byte nonce over the 111-byte input. libsodium's one-shot HMAC assumes
// a 32-byte key, so this goes through the init/update/final form, which takes the key's length.
SecretKey commitmentMac(PairingSide committer, ByteView h, ByteView committerKey, ByteView otherKey,
                        std::uint8_t round, std::uint8_t bit, ByteView nonce) {
    // The bit is secret until the round ends: wipe the copy after use.
    std::array<std::uint8_t, 2> roundAndBit{round, bit};
    SecretKey mac = crypto::hmacSha256(nonce, {labelBytes(committer), h, committerKey, otherKey, roundAndBit});
    sodium_memzero(roundAndBit.data(), roundAndBit.size());
    return mac;
}

} // namespace

PairingNonce drawPairingNonce(SecureRandomSource& random) {
    Bytes bytes = random.randomBytes(pairingNonceLength);
    std::optional<PairingNonce> nonce = PairingNonce::fromBytes(bytes);
    if (!bytes.empty()) {
        sodium_memzero(bytes.data(), bytes.size());
    }
    if (!nonce) {
        std::fprintf(stderr, "pairing: random source returned the wrong number of bytes\n");
        std::abort();
    }
    return std::move(*nonce);
}

std::uint8_t pairingCodeBit(const PairingCode& code, std::uint8_t round) {
    return round < 32 ? static_cast<std::uint8_t>((code.value >> round) & 1U) : 0;
}

Bytes pairingCommitment(const PairingContext& ctx, PairingSide self, std::uint8_t round, const PairingNonce& nonce) {
    const SecretKey mac = commitmentMac(self, ctx.h, ctx.localKey.rawRepresentation, ctx.remoteKey.rawRepresentation,
                                        round, pairingCodeBit(ctx.code, round), nonce.view());
    const ByteView macBytes = mac.view();
    return Bytes(macBytes.begin(), macBytes.end());
}

bool verifyPairingCommitment(const PairingContext& ctx, PairingSide peer, std::uint8_t round,
                             ByteView commitment, ByteView nonce) {
    if (commitment.size() != pairingCommitmentLength || nonce.size() != pairingNonceLength) {
        return false;
    }
    const SecretKey expected = commitmentMac(peer, ctx.h, ctx.remoteKey.rawRepresentation,
                                             ctx.localKey.rawRepresentation, round, pairingCodeBit(ctx.code, round),
                                             nonce);
    return crypto::constantTimeEqual(expected.view(), commitment);
}

} // namespace druvel::security
