#pragma once

#include "platform/Bytes.h"
#include "protocol/HandshakeEnvelope.h"
#include "security/HandshakeState.h"

#include <memory>
#include <optional>

namespace druvel::security {

// Makes handshake states bound to the local static key. Immutable; may be shared between threads.
class HandshakeFactory {
public:
    virtual ~HandshakeFactory() = default;

    // IK when a remote static key is given (an empty one counts as given and is refused), XX when
    // none is. Throws NoiseError.
    virtual std::unique_ptr<HandshakeState> makeInitiator(const std::optional<Bytes>& remoteStaticKey,
                                                          ByteView prologue) const = 0;
    // A responder for the pattern the initiator announced. Declared as able to throw NoiseError.
    virtual std::unique_ptr<HandshakeState> makeResponder(protocol::HandshakePattern pattern,
                                                          ByteView prologue) const = 0;
};

} // namespace druvel::security
