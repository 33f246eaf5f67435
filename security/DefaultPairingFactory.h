#pragma once

#include "platform/Date.h"
#include "security/PairingFactory.h"
#include "security/SecureRandomSource.h"

#include <functional>
#include <memory>

namespace druvel::security {

// Hands its random source and wall clock to every machine it makes. The host builds it with the
// system's random source and platform::Date::now.
class DefaultPairingFactory final : public PairingFactory {
public:
    DefaultPairingFactory(std::shared_ptr<SecureRandomSource> random, std::function<platform::Date()> now);

    std::unique_ptr<PairingStateMachine> makeClient(PairingCode code, Bytes handshakeHash,
                                                    protocol::StaticPublicKey localKey,
                                                    protocol::StaticPublicKey remoteKey, std::string clientName,
                                                    std::string deviceModel) override;

    std::unique_ptr<PairingStateMachine> makeHost(PairingCode code, Bytes handshakeHash,
                                                  protocol::StaticPublicKey localKey,
                                                  protocol::StaticPublicKey remoteKey, std::string hostName) override;

private:
    std::shared_ptr<SecureRandomSource> random_;
    std::function<platform::Date()> now_;
};

} // namespace druvel::security
