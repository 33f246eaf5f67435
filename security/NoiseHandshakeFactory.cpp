#include "security/NoiseHandshakeFactory.h"

#include "security/Digests.h"
#include "security/NoiseHandshakeState.h"

#include <ostream>

namespace druvel::security {

std::unique_ptr<HandshakeState> NoiseHandshakeFactory::makeInitiator(const std::optional<Bytes>& remoteStaticKey,
                                                                     ByteView prologue) const {
    const auto pattern = remoteStaticKey ? protocol::HandshakePattern::ik : protocol::HandshakePattern::xx;
    return std::make_unique<NoiseHandshakeState>(pattern, true, prologue, staticKey_, remoteStaticKey);
}

std::unique_ptr<HandshakeState> NoiseHandshakeFactory::makeResponder(protocol::HandshakePattern pattern,
                                                                     ByteView prologue) const {
    return std::make_unique<NoiseHandshakeState>(pattern, false, prologue, staticKey_, std::nullopt);
}

std::string NoiseHandshakeFactory::description() const {
    return "NoiseHandshakeFactory(local: " + hexString(staticKey_.publicKey()) + ")";
}

std::ostream& operator<<(std::ostream& out, const NoiseHandshakeFactory& factory) {
    return out << factory.description();
}

} // namespace druvel::security
