#pragma once

// A host and a client identity with real Noise, an in-memory paired-device list and a transport
// queue on virtual time, for the handshake engine tests.

#include "platform/Bytes.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/HandshakeEnvelope.h"
#include "protocol/ProtocolVersion.h"
#include "security/Digests.h"
#include "security/InMemoryPairedPeerStore.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/PairedPeer.h"
#include "security/StaticKeyPair.h"
#include "tests/support/FakeDatagramPath.h"
#include "tests/support/ManualExecutor.h"
#include "transport/PacketCodec.h"
#include "transport/SerialQueueTransportExecutor.h"

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::transport::test {

inline security::PairedPeer pairedPeer(const Bytes& publicKey) {
    return security::PairedPeer{{publicKey}, {security::sha256(publicKey)}, "phone", platform::Date{0}};
}

// Wraps a factory; its states can hide the peer's key or report another one after split.
class TamperingHandshakeFactory final : public security::HandshakeFactory {
public:
    struct Tampering {
        bool hideRemoteKey = false;
        std::optional<Bytes> splitRemoteKey;
    };

    TamperingHandshakeFactory(std::shared_ptr<const security::HandshakeFactory> inner, Tampering tampering)
        : inner_(std::move(inner)), tampering_(std::move(tampering)) {}

    std::unique_ptr<security::HandshakeState> makeInitiator(const std::optional<Bytes>& remoteStaticKey,
                                                            ByteView prologue) const override {
        return std::make_unique<State>(inner_->makeInitiator(remoteStaticKey, prologue), tampering_);
    }
    std::unique_ptr<security::HandshakeState> makeResponder(protocol::HandshakePattern pattern,
                                                            ByteView prologue) const override {
        return std::make_unique<State>(inner_->makeResponder(pattern, prologue), tampering_);
    }

private:
    class State final : public security::HandshakeState {
    public:
        State(std::unique_ptr<security::HandshakeState> inner, Tampering tampering)
            : inner_(std::move(inner)), tampering_(std::move(tampering)) {}
        protocol::HandshakePattern pattern() const override { return inner_->pattern(); }
        bool isMyTurn() const override { return inner_->isMyTurn(); }
        bool isComplete() const override { return inner_->isComplete(); }
        std::optional<Bytes> remoteStaticKey() const override {
            return tampering_.hideRemoteKey ? std::nullopt : inner_->remoteStaticKey();
        }
        Bytes writeMessage(ByteView payload) override { return inner_->writeMessage(payload); }
        Bytes readMessage(ByteView message) override { return inner_->readMessage(message); }
        protocol::HandshakeResult split() override {
            protocol::HandshakeResult result = inner_->split();
            if (tampering_.splitRemoteKey) {
                result.remoteStaticKey.rawRepresentation = *tampering_.splitRemoteKey;
            }
            return result;
        }

    private:
        std::unique_ptr<security::HandshakeState> inner_;
        Tampering tampering_;
    };

    std::shared_ptr<const security::HandshakeFactory> inner_;
    Tampering tampering_;
};

// A first message as an initiator whose key `factory` holds writes it (IK naming `hostKey`), with the
// initiator state that wrote it.
struct FirstMessage {
    Bytes datagram;
    std::unique_ptr<security::HandshakeState> state;
};
inline FirstMessage writeFirstMessage(protocol::HandshakePattern pattern, std::uint32_t senderIndex, const Bytes& hostKey,
                                      const security::HandshakeFactory& factory,
                                      protocol::ProtocolVersion version = protocol::ProtocolVersion::current()) {
    protocol::HandshakeEnvelope envelope;
    envelope.protocolVersion = version;
    envelope.pattern = pattern;
    envelope.senderIndex = senderIndex;
    const Bytes prologue = PacketCodec::handshakePrologue(PacketCodec::encodeHandshake(envelope));
    std::optional<Bytes> remote;
    if (pattern == protocol::HandshakePattern::ik) {
        remote = hostKey;
    }
    FirstMessage first;
    first.state = factory.makeInitiator(remote, prologue);
    envelope.noiseMessage = first.state->writeMessage({});
    first.datagram = PacketCodec::encodeHandshake(envelope);
    return first;
}

// What a flood sends: XX from strangers; IK naming the host's (public) key with a static key of its
// own that nobody paired; or a 17-byte first message, a handshake header with no Noise bytes, which
// the host counts and then fails to read.
enum class Flood { strangersXX, unknownKeysIK, unreadable };

inline Bytes floodFirstMessage(Flood flood, std::uint32_t senderIndex, const Bytes& hostKey) {
    if (flood == Flood::unreadable) {
        protocol::HandshakeEnvelope envelope;
        envelope.protocolVersion = protocol::ProtocolVersion::current();
        envelope.pattern = protocol::HandshakePattern::ik;
        envelope.senderIndex = senderIndex;
        return PacketCodec::encodeHandshake(envelope);
    }
    const security::NoiseHandshakeFactory stranger(security::StaticKeyPair::generate());
    const auto pattern = flood == Flood::strangersXX ? protocol::HandshakePattern::xx : protocol::HandshakePattern::ik;
    return writeFirstMessage(pattern, senderIndex, hostKey, stranger).datagram;
}

// A stream of first messages from ever new ports of a phone's own address, for the flood tests on
// virtual time and over loopback.
struct StreamCase {
    const char* name;
    Flood flood;
    std::size_t perSecond;
};
inline std::vector<StreamCase> streamCases() {
    return {{"IK at 30 a second", Flood::unknownKeysIK, 30},
            {"IK at 1000 a second", Flood::unknownKeysIK, 1000},
            {"17 bytes at 30 a second", Flood::unreadable, 30},
            {"17 bytes at 1000 a second", Flood::unreadable, 1000}};
}

// A parameterised case's name from its text: letters and digits only.
inline std::string caseName(const std::string& text) {
    std::string name;
    for (const char ch : text) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += ch;
        }
    }
    return name;
}

struct HandshakeWorld {
    HandshakeWorld() {
        hostQueue = executor.makeQueue("druvel.transport.host");
        clientQueue = executor.makeQueue("druvel.transport.client");
        hostExecutor = std::make_shared<SerialQueueTransportExecutor>(hostQueue, executor.clock());
        clientExecutor = std::make_shared<SerialQueueTransportExecutor>(clientQueue, executor.clock());
        hostFactory = std::make_shared<security::NoiseHandshakeFactory>(hostKey);
        clientFactory = std::make_shared<security::NoiseHandshakeFactory>(clientKey);
        store = std::make_shared<security::InMemoryPairedPeerStore>();
    }

    void pairClient() { store->save(pairedPeer(clientKey.publicKey())); }

    // A first message as a client would send it, with the initiator state that wrote it.
    using FirstMessage = test::FirstMessage;
    FirstMessage firstMessage(protocol::HandshakePattern pattern, std::uint32_t senderIndex,
                              protocol::ProtocolVersion version = protocol::ProtocolVersion::current(),
                              const security::NoiseHandshakeFactory* factory = nullptr) const {
        return writeFirstMessage(pattern, senderIndex, hostKey.publicKey(), factory ? *factory : *clientFactory, version);
    }

    std::shared_ptr<testsupport::FakeDatagramPath> path(std::string description) const {
        auto p = std::make_shared<testsupport::FakeDatagramPath>(std::move(description));
        p->setClock(executor.clock());
        return p;
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> hostQueue;
    std::shared_ptr<platform::SerialQueue> clientQueue;
    std::shared_ptr<SerialQueueTransportExecutor> hostExecutor;
    std::shared_ptr<SerialQueueTransportExecutor> clientExecutor;
    security::StaticKeyPair hostKey = security::StaticKeyPair::generate();
    security::StaticKeyPair clientKey = security::StaticKeyPair::generate();
    std::shared_ptr<security::NoiseHandshakeFactory> hostFactory;
    std::shared_ptr<security::NoiseHandshakeFactory> clientFactory;
    std::shared_ptr<security::InMemoryPairedPeerStore> store;
    std::shared_ptr<protocol::BinaryMessageCodec> messageCodec = std::make_shared<protocol::BinaryMessageCodec>();
    std::shared_ptr<protocol::BinaryVideoFrameMetadataCodec> metadataCodec =
        std::make_shared<protocol::BinaryVideoFrameMetadataCodec>();
};

} // namespace druvel::transport::test
