// Handshake admission under a flood, on virtual time with the real host engine and real client engines:
// a burst of first messages that are never completed (XX from strangers, IK from keys nobody paired),
// from one source address or from many, and then a paired phone reconnecting with IK and a new phone
// starting XX from another address. The paired phone must get in at once; the new phone too, or after
// a retry it honours; every table stays within its cap.
//
// Each case prints how long (virtual time) the two phones waited.

#include "security/InMemoryPairedPeerStore.h"
#include "security/NoiseHandshakeFactory.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/SimulatedHostTransport.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "transport/TransportClientEngine.h"
#include "transport/TransportHostEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::HandshakePattern;
using testsupport::FakeDatagramPath;
using testsupport::SimulatedHostTransport;

constexpr std::uint64_t ms = 1000;

enum class Flood { strangersXX, unknownKeysIK };

struct FloodCase {
    const char* name;
    Flood flood;
    std::size_t count;
    std::size_t addresses; // the flood's first messages are spread over this many source addresses
};

// A flood first message as a stranger writes it: XX with a fresh ephemeral key, or IK naming the
// host's (public) key with a static key of its own that nobody paired.
Bytes strangerFirstMessage(Flood flood, std::uint32_t senderIndex, const security::StaticKeyPair& hostKey) {
    protocol::HandshakeEnvelope envelope;
    envelope.protocolVersion = protocol::ProtocolVersion::current();
    envelope.pattern = flood == Flood::strangersXX ? HandshakePattern::xx : HandshakePattern::ik;
    envelope.senderIndex = senderIndex;
    const Bytes prologue = PacketCodec::handshakePrologue(PacketCodec::encodeHandshake(envelope));
    const security::NoiseHandshakeFactory factory(security::StaticKeyPair::generate());
    std::optional<Bytes> remote;
    if (flood == Flood::unknownKeysIK) {
        remote = hostKey.publicKey();
    }
    envelope.noiseMessage = factory.makeInitiator(remote, prologue)->writeMessage({});
    return PacketCodec::encodeHandshake(envelope);
}

// "10.9.x.y:port": address number `address`, a port of its own for every datagram (a flooder may use
// as many ports as it likes).
std::string floodEndpoint(std::size_t address, std::size_t datagram) {
    return "10.9." + std::to_string(address / 256) + "." + std::to_string(address % 256) + ":" +
           std::to_string(1024 + datagram % 60000);
}

struct FloodWorld {
    FloodWorld()
        : transport(executor, hostKey, store,
                    [this](const std::shared_ptr<UDPTransportSession>& session) {
                        hostSessions[session->remoteStaticKey()->rawRepresentation] = executor.now();
                    },
                    {}) {
        store->save(test::pairedPeer(pairedKey.publicKey()));
    }

    void flood(const FloodCase& c) {
        std::vector<Bytes> datagrams;
        for (std::size_t i = 0; i < c.count; ++i) {
            datagrams.push_back(strangerFirstMessage(c.flood, static_cast<std::uint32_t>(1'000'000 + i), hostKey));
        }
        transport.hostQueue()->runSync([&] {
            for (std::size_t i = 0; i < datagrams.size(); ++i) {
                auto path = std::make_shared<FakeDatagramPath>(floodEndpoint(i % c.addresses, i));
                transport.hostEngine().handleDatagram(datagrams[i], path);
                answersToFlood += path->sent.size();
            }
        });
    }

    struct Wait {
        std::optional<std::uint64_t> device; // the phone has its session
        std::optional<std::uint64_t> host; // the host handed the phone's session to its owner
        std::optional<std::uint64_t> gaveUp; // the phone's attempt failed
    };

    // Connects the paired phone (IK) and a new phone (XX) at once and runs until both are done or the
    // client's own deadline has passed.
    void connectBoth() {
        start = executor.now();
        paired = transport.connect(pairedKey, protocol::StaticPublicKey{hostKey.publicKey()});
        fresh = transport.connect(freshKey, std::nullopt);
        const std::uint64_t end = start + TransportClientEngine::maxAttemptDuration + 1000 * ms;
        while (executor.now() < end && !(done(*paired, pairedKey) && done(*fresh, freshKey))) {
            executor.advance(1 * ms);
            note(*paired, pairedKey, pairedWait);
            note(*fresh, freshKey, freshWait);
        }
    }

    bool done(const SimulatedHostTransport::Device& device, const security::StaticKeyPair& key) const {
        return device.isFinished() && (!device.session() || hostSessions.contains(key.publicKey()));
    }
    void note(const SimulatedHostTransport::Device& device, const security::StaticKeyPair& key, Wait& wait) const {
        if (!wait.device && device.session()) {
            wait.device = executor.now() - start;
        }
        if (!wait.gaveUp && device.failure()) {
            wait.gaveUp = executor.now() - start;
        }
        if (const auto it = hostSessions.find(key.publicKey()); !wait.host && it != hostSessions.end()) {
            wait.host = it->second - start;
        }
    }

    static std::string text(const Wait& wait) {
        if (wait.device && wait.host) {
            return std::to_string(*wait.device / ms) + " ms (host " + std::to_string(*wait.host / ms) + " ms)";
        }
        return wait.gaveUp ? "gave up after " + std::to_string(*wait.gaveUp / ms) + " ms" : std::string("no outcome");
    }

    testsupport::ManualExecutor executor;
    security::StaticKeyPair hostKey = security::StaticKeyPair::generate();
    security::StaticKeyPair pairedKey = security::StaticKeyPair::generate();
    security::StaticKeyPair freshKey = security::StaticKeyPair::generate();
    std::shared_ptr<security::InMemoryPairedPeerStore> store = std::make_shared<security::InMemoryPairedPeerStore>();
    std::map<Bytes, std::uint64_t> hostSessions; // remote key -> when the owner got the session
    SimulatedHostTransport transport;
    std::shared_ptr<SimulatedHostTransport::Device> paired;
    std::shared_ptr<SimulatedHostTransport::Device> fresh;
    std::uint64_t start = 0;
    Wait pairedWait;
    Wait freshWait;
    std::size_t answersToFlood = 0;
};

class HandshakeFloodTest : public ::testing::TestWithParam<FloodCase> {};

TEST_P(HandshakeFloodTest, APairedPhoneGetsInAtOnceAndANewPhoneWithinOneHonouredRetry) {
    const FloodCase& c = GetParam();
    FloodWorld world;
    world.flood(c);
    world.connectBoth();
    std::printf("[flood] %-28s paired phone: %s, new phone: %s\n", c.name, FloodWorld::text(world.pairedWait).c_str(),
                FloodWorld::text(world.freshWait).c_str());

    // Two round trips of the 5 ms links: the reply, then the confirming packet (IK) or message 3 (XX).
    constexpr std::uint64_t atOnce = 25 * ms;
    ASSERT_TRUE(world.pairedWait.device && world.pairedWait.host) << "the paired phone was locked out";
    EXPECT_LE(*world.pairedWait.host, atOnce);
    ASSERT_TRUE(world.freshWait.device && world.freshWait.host) << "the new phone was locked out";
    if (c.addresses == 1) {
        EXPECT_LE(*world.freshWait.host, atOnce);
    } else {
        EXPECT_LE(*world.freshWait.host, TransportClientEngine::maxRetryDelay + atOnce);
    }
    EXPECT_GT(world.answersToFlood, 0u);

    const TransportHostEngine& engine = world.transport.hostEngine();
    world.transport.hostQueue()->runSync([&] {
        EXPECT_LE(engine.pendingCount(), TransportHostEngine::maxUnpairedSessions);
        EXPECT_LE(engine.pendingCount() + engine.unconfirmedCount(), TransportHostEngine::maxPendingHandshakes);
        EXPECT_LE(engine.cachedRefusalCount(), TransportHostEngine::maxCachedRefusals);
        EXPECT_LE(engine.cachedResponseCount() - engine.cachedRefusalCount(), TransportHostEngine::maxCachedResponses);
        EXPECT_LE(engine.rateLimitedEndpointCount(), TransportHostEngine::maxRateLimitedEndpoints);
        for (std::size_t a = 0; a < c.addresses; a += std::max<std::size_t>(1, c.addresses / 16)) {
            const std::string address = floodEndpoint(a, 0).substr(0, floodEndpoint(a, 0).rfind(':'));
            EXPECT_LE(engine.pendingCountFrom(address), TransportHostEngine::maxPendingPerAddress) << address;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Floods, HandshakeFloodTest,
    ::testing::Values(FloodCase{"16 XX from one address", Flood::strangersXX, 16, 1},
                      FloodCase{"16 XX from 16 addresses", Flood::strangersXX, 16, 16},
                      FloodCase{"4200 XX from 4200 addresses", Flood::strangersXX, 4200, 4200},
                      FloodCase{"4200 IK from one address", Flood::unknownKeysIK, 4200, 1},
                      FloodCase{"4200 IK from 16 addresses", Flood::unknownKeysIK, 4200, 16},
                      FloodCase{"4200 IK from 4200 addresses", Flood::unknownKeysIK, 4200, 4200}),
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
