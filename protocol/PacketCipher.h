#pragma once

#include "platform/Bytes.h"

#include <cstdint>

namespace druvel::protocol {

// Seals and opens the packets of an established session under a 64-bit nonce counter and the
// packet's cleartext header as associated data. The cipher keeps no counter: the caller never reuses
// a nonce under one key. Implementations are immutable and may be used from any thread.
class PacketCipher {
public:
    virtual ~PacketCipher() = default;

    // The ciphertext followed by the 16-byte tag (plaintext length + 16 bytes). Throws the security
    // layer's NoiseError (nonceExhausted) for the reserved nonce 2^64 - 1.
    virtual Bytes seal(ByteView plaintext, std::uint64_t nonce, ByteView associatedData) const = 0;
    // The plaintext. Throws the security layer's NoiseError (decryptionFailed) when the input does not
    // authenticate, is shorter than a tag, or uses the reserved nonce 2^64 - 1. A failure changes
    // nothing; the call may be repeated.
    virtual Bytes open(ByteView sealed, std::uint64_t nonce, ByteView associatedData) const = 0;
};

} // namespace druvel::protocol
