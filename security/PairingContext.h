#pragma once

#include "platform/Bytes.h"
#include "protocol/StaticPublicKey.h"
#include "security/PairingCode.h"

#include <iosfwd>

namespace druvel::security {

// What both sides of one pairing exchange must agree on: the code, the session's Noise handshake
// hash and the two static keys. Every commitment covers all of them, so a commitment cannot be
// replayed into another session or attributed to another device.
struct PairingContext {
    PairingCode code;
    // The session's handshake hash, 32 bytes.
    Bytes h;
    protocol::StaticPublicKey localKey;
    protocol::StaticPublicKey remoteKey;

    // Throws PairingError, checking in this order: the code is above 999999 (invalidCode); h is not 32
    // bytes (invalidHandshakeHash); either key is not a valid 32-byte X25519 public key, or the two
    // keys are the same (invalidPublicKey).
    void validate() const;

    bool operator==(const PairingContext&) const = default;

    // No text form: it holds the code. Test-failure output shows this instead of the raw bytes.
    friend std::ostream& operator<<(std::ostream&, const PairingContext&) = delete;
    friend void PrintTo(const PairingContext&, std::ostream* out);
};

} // namespace druvel::security
