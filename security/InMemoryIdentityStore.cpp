#include "security/InMemoryIdentityStore.h"

#include "security/Digests.h"
#include "security/NoiseHandshakeFactory.h"

#include <ostream>
#include <utility>

namespace druvel::security {

InMemoryIdentityStore::InMemoryIdentityStore() : keyPair_(StaticKeyPair::generate()) {}

InMemoryIdentityStore::InMemoryIdentityStore(StaticKeyPair keyPair) : keyPair_(std::move(keyPair)) {}

DeviceIdentity InMemoryIdentityStore::identity() {
    DeviceIdentity identity;
    identity.publicKey.rawRepresentation = keyPair_.publicKey();
    identity.fingerprint.bytes = sha256(keyPair_.publicKey());
    return identity;
}

std::shared_ptr<HandshakeFactory> InMemoryIdentityStore::handshakeFactory() {
    return std::make_shared<NoiseHandshakeFactory>(keyPair_);
}

std::string InMemoryIdentityStore::description() const {
    return "InMemoryIdentityStore(public: " + hexString(keyPair_.publicKey()) + ")";
}

std::ostream& operator<<(std::ostream& out, const InMemoryIdentityStore& store) { return out << store.description(); }

} // namespace druvel::security
