#pragma once

#include "platform/Bytes.h"
#include "protocol/StaticPublicKey.h"
#include "security/PairingCode.h"
#include "security/PairingStateMachine.h"

#include <memory>
#include <string>

namespace druvel::security {

// Builds the pairing state machines. The arguments are stored unchecked: begin checks them.
class PairingFactory {
public:
    virtual ~PairingFactory() = default;

    // The client's side (the phone's role).
    virtual std::unique_ptr<PairingStateMachine> makeClient(PairingCode code, Bytes handshakeHash,
                                                            protocol::StaticPublicKey localKey,
                                                            protocol::StaticPublicKey remoteKey,
                                                            std::string clientName, std::string deviceModel) = 0;

    // The Mac's side: the code just consumed from the issuer, the session's handshake hash, the Mac's
    // identity key, the session's peer key and the name sent to the client on success.
    virtual std::unique_ptr<PairingStateMachine> makeHost(PairingCode code, Bytes handshakeHash,
                                                          protocol::StaticPublicKey localKey,
                                                          protocol::StaticPublicKey remoteKey,
                                                          std::string hostName) = 0;
};

} // namespace druvel::security
