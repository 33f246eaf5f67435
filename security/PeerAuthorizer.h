#pragma once

#include "platform/Bytes.h"

namespace druvel::security {

// The question the transport asks about the static key of every initiator that claims to be paired.
class PeerAuthorizer {
public:
    virtual ~PeerAuthorizer() = default;

    // True when a device with this raw public key is paired. Never throws: when the answer cannot be
    // found (the list cannot be read), the key is not authorised.
    virtual bool isAuthorized(ByteView publicKey) = 0;
};

} // namespace druvel::security
