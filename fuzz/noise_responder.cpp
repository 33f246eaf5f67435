// Feeds arbitrary bytes to Noise responders as the messages an initiator would send: message 0 of
// IK and XX, and message 2 of XX after a genuine exchange of messages 0 and 1. Any input must end in a
// payload or a NoiseError, never in a crash, and a failed read must leave the responder usable.

#include "security/NoiseError.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/NoiseHandshakeState.h"
#include "security/NoisePrologue.h"


#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace druvel;
using namespace druvel::security;
using protocol::HandshakePattern;

namespace {

struct Keys {
    NoiseHandshakeFactory host{StaticKeyPair::generate()};
    NoiseHandshakeFactory phone{StaticKeyPair::generate()};
};

const Keys& keys() {
    static const Keys instance;
    return instance;
}

Bytes prologue(HandshakePattern pattern) {
    return NoisePrologue::make(protocol::HandshakeEnvelope{protocol::ProtocolVersion::current(), pattern, 0, 1, 0, {}});
}

// Reads the input; on success the responder finishes its part of the handshake as an engine would.
void respond(HandshakeState& responder, ByteView message) {
    auto& noise = dynamic_cast<NoiseHandshakeState&>(responder);
    const Bytes hashBefore = noise.handshakeHash();
    const std::size_t indexBefore = noise.messageIndex();
    const std::optional<Bytes> remoteBefore = noise.remoteStaticKey();
    try {
        responder.readMessage(message);
    } catch (const NoiseError&) {
        // A failed read changes nothing: the same state must still take the genuine message.
        if (responder.isComplete() || noise.handshakeHash() != hashBefore || noise.messageIndex() != indexBefore ||
            noise.remoteStaticKey() != remoteBefore) {
            std::abort();
        }
        return;
    }
    try {
        if (responder.isMyTurn()) {
            responder.writeMessage({});
        }
        if (responder.isComplete()) {
            responder.split();
        }
    } catch (const NoiseError&) {
        // A remote ephemeral of small order is refused by the responder's key agreement.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    for (HandshakePattern pattern : {HandshakePattern::ik, HandshakePattern::xx}) {
        auto responder = keys().host.makeResponder(pattern, prologue(pattern));
        respond(*responder, input);
    }

    // XX message 2, after a genuine message 0 and 1.
    const Bytes xxPrologue = prologue(HandshakePattern::xx);
    auto initiator = keys().phone.makeInitiator(std::nullopt, xxPrologue);
    auto responder = keys().host.makeResponder(HandshakePattern::xx, xxPrologue);
    responder->readMessage(initiator->writeMessage({}));
    initiator->readMessage(responder->writeMessage({}));
    respond(*responder, input);
    return 0;
}
