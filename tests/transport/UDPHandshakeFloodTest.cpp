// The host's real UDP listener under a handshake flood from loopback addresses: strangers' XX first
// messages that never complete, and IK first messages with keys nobody paired, from one address (many
// ports) or from sixteen. Afterwards a paired phone (IK) and a new phone (XX) connect from another
// loopback address at the same time: both must get their session on both sides.
//
// Each case prints how long (real time) the two phones waited; nothing asserts on it.

#include "protocol/HandshakeEnvelope.h"
#include "protocol/ProtocolVersion.h"
#include "tests/support/LoopbackUDP.h"
#include "tests/transport/UDPTestWorld.h"
#include "transport/PacketCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using testsupport::LoopbackSocket;
using testsupport::waitFor;

struct FloodCase {
    const char* name;
    protocol::HandshakePattern pattern; // xx: strangers; ik: keys nobody paired
    std::size_t count;
    std::size_t addresses; // 127.0.0.2 onwards
    std::size_t portsPerAddress;
};

Bytes strangerFirstMessage(protocol::HandshakePattern pattern, std::uint32_t senderIndex, const Bytes& hostKey) {
    protocol::HandshakeEnvelope envelope;
    envelope.protocolVersion = protocol::ProtocolVersion::current();
    envelope.pattern = pattern;
    envelope.senderIndex = senderIndex;
    const Bytes prologue = PacketCodec::handshakePrologue(PacketCodec::encodeHandshake(envelope));
    const security::NoiseHandshakeFactory factory(security::StaticKeyPair::generate());
    std::optional<Bytes> remote;
    if (pattern == protocol::HandshakePattern::ik) {
        remote = hostKey;
    }
    envelope.noiseMessage = factory.makeInitiator(remote, prologue)->writeMessage({});
    return PacketCodec::encodeHandshake(envelope);
}

class UDPHandshakeFloodTest : public ::testing::TestWithParam<FloodCase> {};

TEST_P(UDPHandshakeFloodTest, APairedPhoneAndANewPhoneConnectRightAfterTheFlood) {
    const FloodCase& c = GetParam();
    test::UDPWorld world;
    world.pairClient();
    auto listener = world.makeListener();
    std::mutex lock;
    std::vector<std::shared_ptr<TransportSession>> hostSessions;
    listener->start(0, std::nullopt, [&](const std::shared_ptr<TransportSession>& session) {
        std::lock_guard guard(lock);
        hostSessions.push_back(session);
    });
    const std::uint16_t port = listener->waitUntilReady();

    // The flood: one exchange at a time, so that the listener's socket buffer loses none of it. Every
    // first message gets an answer: a reply (and a refusal packet for IK) or the retry datagram.
    std::vector<std::unique_ptr<LoopbackSocket>> sockets;
    for (std::size_t a = 0; a < c.addresses; ++a) {
        for (std::size_t p = 0; p < c.portsPerAddress; ++p) {
            sockets.push_back(std::make_unique<LoopbackSocket>("127.0.0." + std::to_string(2 + a)));
        }
    }
    // Each answer is waited for generously: the host answers every first message, but on busy cores
    // (a sanitizer build beside other work) its queue can be held up for seconds.
    constexpr auto answerBound = std::chrono::seconds(60);
    std::size_t answered = 0;
    for (std::size_t i = 0; i < c.count; ++i) {
        LoopbackSocket& socket = *sockets[i % sockets.size()];
        socket.sendTo("127.0.0.1", port,
                      strangerFirstMessage(c.pattern, static_cast<std::uint32_t>(1'000'000 + i), world.hostKey.publicKey()));
        const auto answer = socket.receive(answerBound);
        ASSERT_TRUE(answer) << "no answer to flood datagram " << i;
        if (answer->bytes.at(0) == 1) {
            answered += 1;
            if (c.pattern == protocol::HandshakePattern::ik) {
                ASSERT_TRUE(socket.receive(answerBound)); // the refusal packet
            }
        }
    }

    // The phones: both from 127.0.0.1, at the same time.
    const auto started = std::chrono::steady_clock::now();
    auto connectFrom = [&](const security::StaticKeyPair& key, std::optional<protocol::StaticPublicKey> hostKey) {
        auto connector = std::make_shared<UDPTransportConnector>(std::make_shared<security::NoiseHandshakeFactory>(key),
                                                                 world.messageCodec, world.metadataCodec,
                                                                 TransportConfiguration{},
                                                                 NetworkServiceClass::interactiveVideo, nullptr);
        auto outcome = std::make_shared<std::promise<std::pair<TransportConnector::Outcome, double>>>();
        connector->connectSession({protocol::HostEndpoint::hostPort("127.0.0.1", port)}, std::move(hostKey),
                                  [outcome, started](TransportConnector::Outcome result) {
                                      const std::chrono::duration<double, std::milli> waited =
                                          std::chrono::steady_clock::now() - started;
                                      outcome->set_value({std::move(result), waited.count()});
                                  });
        return std::pair{connector, outcome->get_future()};
    };
    const security::StaticKeyPair newKey = security::StaticKeyPair::generate();
    auto [pairedConnector, pairedFuture] = connectFrom(world.clientKey, protocol::StaticPublicKey{world.hostKey.publicKey()});
    auto [newConnector, newFuture] = connectFrom(newKey, std::nullopt);
    auto paired = pairedFuture.get();
    auto fresh = newFuture.get();
    std::printf("[udp flood] %-26s answered %zu of %zu; paired phone: %.1f ms, new phone: %.1f ms\n", c.name, answered,
                c.count, paired.second, fresh.second);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TransportSession>>(paired.first)) << "paired phone locked out";
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TransportSession>>(fresh.first)) << "new phone locked out";
    // The host confirms an IK session with the phone's first packet.
    std::get<std::shared_ptr<TransportSession>>(paired.first)->send(protocol::SessionMessage{protocol::Ping{1, {}}});

    auto hostHas = [&](const Bytes& key) {
        std::lock_guard guard(lock);
        return std::any_of(hostSessions.begin(), hostSessions.end(), [&](const auto& session) {
            const auto remote = session->remoteStaticKey();
            return remote && remote->rawRepresentation == key;
        });
    };
    EXPECT_TRUE(waitFor([&] { return hostHas(world.clientKey.publicKey()) && hostHas(newKey.publicKey()); }));

    world.onHostQueue([&] {
        const TransportHostEngine& engine = *listener->engine();
        EXPECT_LE(engine.pendingCount(), TransportHostEngine::maxUnpairedSessions);
        EXPECT_LE(engine.cachedRefusalCount(), TransportHostEngine::maxCachedRefusals);
        for (std::size_t a = 0; a < c.addresses; ++a) {
            EXPECT_LE(engine.pendingCountFrom("127.0.0." + std::to_string(2 + a)), TransportHostEngine::maxPendingPerAddress);
        }
        if (c.pattern == protocol::HandshakePattern::xx && c.addresses == 1) {
            // Sixteen ports of one address hold that address's share, no more.
            EXPECT_EQ(engine.pendingCountFrom("127.0.0.2"), TransportHostEngine::maxPendingPerAddress);
        }
        return true;
    });
    std::get<std::shared_ptr<TransportSession>>(paired.first)->close(protocol::GoodbyeReason::normal);
    std::get<std::shared_ptr<TransportSession>>(fresh.first)->close(protocol::GoodbyeReason::normal);
    listener->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Floods, UDPHandshakeFloodTest,
    ::testing::Values(FloodCase{"16 XX from one address", protocol::HandshakePattern::xx, 16, 1, 16},
                      FloodCase{"16 XX from 16 addresses", protocol::HandshakePattern::xx, 16, 16, 1},
                      FloodCase{"4200 IK from one address", protocol::HandshakePattern::ik, 4200, 1, 256},
                      FloodCase{"4200 IK from 16 addresses", protocol::HandshakePattern::ik, 4200, 16, 16}),
    [](const ::testing::TestParamInfo<FloodCase>& info) {
        std::string name;
        for (const char ch : std::string(info.param.name)) {
            if (std::isalnum(static_cast<unsigned char>(ch))) {
                name += ch;
            }
        }
        return name;
    });

} // namespace
} // namespace druvel::transport
