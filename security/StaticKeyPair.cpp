#include "security/StaticKeyPair.h"

#include "security/Crypto.h"
#include "security/Digests.h"

#include <ostream>
#include <utility>

namespace druvel::security {

StaticKeyPair::StaticKeyPair(SecretKey privateKey)
    : privateKey_(std::move(privateKey)), publicKey_(crypto::x25519PublicKey(privateKey_)) {}

StaticKeyPair StaticKeyPair::generate() { return StaticKeyPair(crypto::generateX25519PrivateKey()); }

std::optional<StaticKeyPair> StaticKeyPair::fromPrivateKey(ByteView rawRepresentation) {
    if (rawRepresentation.size() != SecretKey::size) {
        return std::nullopt;
    }
    return StaticKeyPair(SecretKey(rawRepresentation));
}

std::string StaticKeyPair::description() const {
    return "StaticKeyPair(public: " + hexString(publicKey_) + ", private: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const StaticKeyPair& keyPair) { return out << keyPair.description(); }

} // namespace druvel::security
