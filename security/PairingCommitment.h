#pragma once

#include "platform/Bytes.h"
#include "platform/Secret.h"
#include "security/PairingContext.h"
#include "security/SecureRandomSource.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace druvel::security {

// The bitwise commit-and-reveal proof of the pairing code. In each of 20 rounds, one per bit of the
// code's 20-bit value (least significant first), each side commits to its bit with
// HMAC-SHA256(nonce, label ‖ h ‖ own key ‖ other key ‖ round ‖ bit) under a fresh 16-byte nonce, and
// reveals the nonce only after both commitments of the round are exchanged.

inline constexpr std::string_view hostCommitmentLabel = "druvel-pair-h";
inline constexpr std::string_view clientCommitmentLabel = "druvel-pair-c";
inline constexpr std::size_t pairingNonceLength = 16;
inline constexpr std::size_t pairingCommitmentLength = 32;
inline constexpr std::uint8_t pairingRoundCount = 20;

// A round's nonce: secret until revealed, wiped when dropped.
using PairingNonce = platform::SecretArray<pairingNonceLength>;

// Which side made a commitment; picks the label and the order of the keys.
enum class PairingSide { host, client };

// A fresh nonce. A random source that answers other than 16 bytes is a programming error and stops
// the process.
PairingNonce drawPairingNonce(SecureRandomSource& random);

// The bit of the code carried by round `round` (0 to 19).
std::uint8_t pairingCodeBit(const PairingCode& code, std::uint8_t round);

// Our own 32-byte commitment, as side `self`, to our code's bit of round `round`: the label of
// `self`, then h, our key, the peer's key, the round and the bit.
Bytes pairingCommitment(const PairingContext& ctx, PairingSide self, std::uint8_t round, const PairingNonce& nonce);

// Checks the peer's commitment of round `round` against the nonce it revealed and the bit of our own
// code, with the peer's label and the peer's key first: true only for a 32-byte commitment, a
// 16-byte nonce and an HMAC equal in all 32 bytes (compared in constant time).
bool verifyPairingCommitment(const PairingContext& ctx, PairingSide peer, std::uint8_t round,
                             ByteView commitment, ByteView nonce);

} // namespace druvel::security
