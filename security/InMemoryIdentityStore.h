#pragma once

#include "security/IdentityStore.h"
#include "security/StaticKeyPair.h"

#include <iosfwd>
#include <string>

namespace druvel::security {

// An identity held in memory only, for tests and previews. Never fails and never changes.
class InMemoryIdentityStore final : public IdentityStore {
public:
    // A new random key pair.
    InMemoryIdentityStore();
    explicit InMemoryIdentityStore(StaticKeyPair keyPair);

    const StaticKeyPair& keyPair() const noexcept { return keyPair_; }

    DeviceIdentity identity() override;
    std::shared_ptr<HandshakeFactory> handshakeFactory() override;

    // "InMemoryIdentityStore(public: <hex of the public key>)"; never the private key.
    std::string description() const;

private:
    const StaticKeyPair keyPair_;
};

std::ostream& operator<<(std::ostream& out, const InMemoryIdentityStore& store);

} // namespace druvel::security
