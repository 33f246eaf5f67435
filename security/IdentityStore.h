#pragma once

#include "security/DeviceIdentity.h"
#include "security/HandshakeFactory.h"

#include <memory>

namespace druvel::security {

// The device's long-term identity: its public face and the handshakes made with its private key.
class IdentityStore {
public:
    virtual ~IdentityStore() = default;

    // The public key and fingerprint. May throw KeychainError or IdentityStoreError.
    virtual DeviceIdentity identity() = 0;
    // A handshake factory bound to the identity's key pair. Fails exactly when identity() would.
    virtual std::shared_ptr<HandshakeFactory> handshakeFactory() = 0;
};

} // namespace druvel::security
