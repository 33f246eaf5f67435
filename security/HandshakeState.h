#pragma once

#include "platform/Bytes.h"
#include "protocol/HandshakeEnvelope.h"
#include "protocol/HandshakeResult.h"

#include <optional>

namespace druvel::security {

// One handshake attempt as the transport's engines drive it. Not safe for concurrent use. Every
// operation that fails throws NoiseError and leaves the state exactly as it was, so the same state
// can take another (retransmitted or different) message.
class HandshakeState {
public:
    virtual ~HandshakeState() = default;

    virtual protocol::HandshakePattern pattern() const = 0;
    // True while the handshake is in progress and this side writes the next message.
    virtual bool isMyTurn() const = 0;
    // True once every message is exchanged (before and after split).
    virtual bool isComplete() const = 0;
    // The peer's static public key once known (from the start on an IK initiator); kept after split.
    virtual std::optional<Bytes> remoteStaticKey() const = 0;

    virtual Bytes writeMessage(ByteView payload) = 0;
    virtual Bytes readMessage(ByteView message) = 0;
    // The session's ciphers, peer key and handshake hash. Drops the handshake's secrets; afterwards
    // every write, read or split fails.
    virtual protocol::HandshakeResult split() = 0;
};

} // namespace druvel::security
