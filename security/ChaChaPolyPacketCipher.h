#pragma once

#include "protocol/PacketCipher.h"
#include "security/Crypto.h"
#include "security/SecretKey.h"

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>

namespace druvel::security {

// The 12-byte nonce of a counter: four zero bytes, then the counter little-endian. Counter 1 gives
// 00 00 00 00 01 00 00 00 00 00 00 00.
crypto::AeadNonce makeNoiseNonce(std::uint64_t counter) noexcept;

// The counter value that is never used as a nonce.
inline constexpr std::uint64_t reservedNonce = std::numeric_limits<std::uint64_t>::max();

// ChaCha20-Poly1305 (RFC 8439) under one 256-bit key. Immutable; the key is wiped when the cipher is
// dropped and never shown.
class ChaChaPolyPacketCipher final : public protocol::PacketCipher {
public:
    explicit ChaChaPolyPacketCipher(const SecretKey& key) : key_(key) {}

    Bytes seal(ByteView plaintext, std::uint64_t nonce, ByteView associatedData) const override;
    Bytes open(ByteView sealed, std::uint64_t nonce, ByteView associatedData) const override;

    // "ChaChaPolyPacketCipher(<redacted>)".
    std::string description() const { return "ChaChaPolyPacketCipher(<redacted>)"; }

private:
    const SecretKey key_;
};

std::ostream& operator<<(std::ostream& out, const ChaChaPolyPacketCipher& cipher);

} // namespace druvel::security
