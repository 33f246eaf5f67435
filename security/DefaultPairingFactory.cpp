#include "security/DefaultPairingFactory.h"

#include "security/PairingClientStateMachine.h"
#include "security/PairingHostStateMachine.h"

#include <utility>

namespace druvel::security {

DefaultPairingFactory::DefaultPairingFactory(std::shared_ptr<SecureRandomSource> random,
                                             std::function<platform::Date()> now)
    : random_(std::move(random)), now_(std::move(now)) {}

std::unique_ptr<PairingStateMachine> DefaultPairingFactory::makeClient(PairingCode code, Bytes handshakeHash,
                                                                       protocol::StaticPublicKey localKey,
                                                                       protocol::StaticPublicKey remoteKey,
                                                                       std::string clientName,
                                                                       std::string deviceModel) {
    PairingContext ctx{std::move(code), std::move(handshakeHash), std::move(localKey), std::move(remoteKey)};
    return std::make_unique<PairingClientStateMachine>(std::move(ctx), std::move(clientName), std::move(deviceModel),
                                                       random_, now_);
}

std::unique_ptr<PairingStateMachine> DefaultPairingFactory::makeHost(PairingCode code, Bytes handshakeHash,
                                                                     protocol::StaticPublicKey localKey,
                                                                     protocol::StaticPublicKey remoteKey,
                                                                     std::string hostName) {
    PairingContext ctx{std::move(code), std::move(handshakeHash), std::move(localKey), std::move(remoteKey)};
    return std::make_unique<PairingHostStateMachine>(std::move(ctx), std::move(hostName), random_, now_);
}

} // namespace druvel::security
