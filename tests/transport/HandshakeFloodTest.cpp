// Handshake admission under a flood, on virtual time with the real host engine and real client engines.
//
// Bursts: first messages that are never completed (XX from strangers, IK from keys nobody paired), from
// one source address or from many, and then a paired phone reconnecting with IK and a new phone
// starting XX from another address. The paired phone must get in at once; the new phone too, or after
// a retry it honours; every table stays within its cap.
//
// Streams: first messages from ever new ports of the paired phone's own address (anyone on its network
// can put that address on a datagram), 30 or 1,000 a second, running while the paired phone reconnects
// and a new phone pairs from the same address. Both must be answered at once: the rate window is the
// endpoint's, and a stranger's ports are not the phone's.
//
// Each case prints how long (virtual time) the two phones waited.

#include "security/Crypto.h"
#include "security/InMemoryPairedPeerStore.h"
#include "security/NoiseHandshakeFactory.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/SimulatedHostTransport.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "transport/FlowTable.h"
#include "transport/HandshakeBudget.h"
#include "transport/TransportClientEngine.h"
#include "transport/TransportHostEngine.h"
#include "transport/UDPTransportListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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
using Kind = HandshakeAdmission::Kind;
using test::Flood;
using test::floodFirstMessage;
using test::StreamCase;

constexpr std::uint64_t ms = 1000;
// Two round trips of the 5 ms links: the reply, then the confirming packet (IK) or message 3 (XX).
constexpr std::uint64_t atOnce = 25 * ms;
constexpr std::uint64_t second = 1000 * ms;

bool isRetry(const Bytes& datagram) { return !datagram.empty() && datagram[0] == rawValue(PacketKind::retry); }
bool isReply(const Bytes& datagram) { return !datagram.empty() && datagram[0] == rawValue(PacketKind::handshake); }

struct FloodWorld {
    // `linkDelay`: each way between the phones and the host, in µs.
    explicit FloodWorld(std::uint64_t linkDelay = 5 * ms)
        : transport(executor, hostKey, store,
                    [this](const std::shared_ptr<UDPTransportSession>& session) {
                        hostSessions[session->remoteStaticKey()->rawRepresentation] = executor.now();
                    },
                    SimulatedHostTransport::Options{.link = {.delay = linkDelay}}) {
        store->save(test::pairedPeer(pairedKey.publicKey()));
    }

    // Hands one flood datagram to the host engine from `endpoint` as the UDP listener does: a flow is
    // made for an endpoint that has none only when the datagram could lead somewhere, and kept in a
    // flow table like the listener's. Counts what came back.
    void floodFrom(const std::string& endpoint, const Bytes& datagram) {
        std::shared_ptr<FakeDatagramPath> path;
        transport.hostQueue()->runSync([&] {
            TransportHostEngine& engine = transport.hostEngine();
            path = flows.find(endpoint);
            if (!path) {
                if (!engine.acceptsNewFlow(datagram)) {
                    return;
                }
                path = std::make_shared<FakeDatagramPath>(endpoint);
                flows.add(
                    endpoint, path, [&](auto& inUse) { return engine.collectPathsInUse(inUse); }, [](const auto&) {});
            }
            engine.handleDatagram(datagram, path);
        });
        if (path && !path->sent.empty()) {
            replies += isReply(path->sent.front().datagram) ? 1 : 0;
            retries += isRetry(path->sent.front().datagram) ? 1 : 0;
            path->sent.clear();
        }
    }

    struct Wait {
        std::optional<std::uint64_t> device; // the phone has its session
        std::optional<std::uint64_t> host; // the host handed the phone's session to its owner
        std::optional<std::uint64_t> gaveUp; // the phone's attempt failed
    };

    // Connects the paired phone (IK) and a new phone (XX) at once, and runs until both are done or the
    // client's own deadline has passed, calling `everyStep` after each millisecond.
    void connectBoth(const std::function<void()>& everyStep = {}, std::string pairedEndpoint = {},
                     std::string freshEndpoint = {}) {
        start = executor.now();
        paired = transport.connect(pairedKey, protocol::StaticPublicKey{hostKey.publicKey()}, {}, std::move(pairedEndpoint));
        fresh = transport.connect(freshKey, std::nullopt, {}, std::move(freshEndpoint));
        const std::uint64_t end = start + TransportClientEngine::maxAttemptDuration + 1000 * ms;
        while (executor.now() < end && !(done(*paired, pairedKey) && done(*fresh, freshKey))) {
            executor.advance(1 * ms);
            if (everyStep) {
                everyStep();
            }
            note(*paired, pairedKey, pairedWait);
            note(*fresh, freshKey, freshWait);
        }
    }

    // The attempt failed, or both sides have their session of this attempt.
    bool done(const SimulatedHostTransport::Device& device, const security::StaticKeyPair& key) const {
        const auto it = hostSessions.find(key.publicKey());
        return device.isFinished() && (!device.session() || (it != hostSessions.end() && it->second >= start));
    }
    void note(const SimulatedHostTransport::Device& device, const security::StaticKeyPair& key, Wait& wait) const {
        if (!wait.device && device.session()) {
            wait.device = executor.now() - start;
        }
        if (!wait.gaveUp && device.failure()) {
            wait.gaveUp = executor.now() - start;
        }
        if (const auto it = hostSessions.find(key.publicKey()); !wait.host && it != hostSessions.end() && it->second >= start) {
            wait.host = it->second - start;
        }
    }

    static std::string text(const Wait& wait) {
        if (wait.device && wait.host) {
            return std::to_string(*wait.device / ms) + " ms (host " + std::to_string(*wait.host / ms) + " ms)";
        }
        return wait.gaveUp ? "gave up after " + std::to_string(*wait.gaveUp / ms) + " ms" : std::string("no outcome");
    }

    bool hasSessionSince(const security::StaticKeyPair& key, std::uint64_t since) const {
        const auto it = hostSessions.find(key.publicKey());
        return it != hostSessions.end() && it->second >= since;
    }

    // Retry datagrams the host sent a phone.
    static std::size_t retriesTo(const SimulatedHostTransport::Device& device) {
        const auto& sent = device.fromHost().sent;
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const auto& s) { return isRetry(s.datagram); }));
    }

    testsupport::ManualExecutor executor;
    security::StaticKeyPair hostKey = security::StaticKeyPair::generate();
    security::StaticKeyPair pairedKey = security::StaticKeyPair::generate();
    security::StaticKeyPair freshKey = security::StaticKeyPair::generate();
    std::shared_ptr<security::InMemoryPairedPeerStore> store = std::make_shared<security::InMemoryPairedPeerStore>();
    std::map<Bytes, std::uint64_t> hostSessions; // remote key -> when the owner last got a session
    SimulatedHostTransport transport;
    std::shared_ptr<SimulatedHostTransport::Device> paired;
    std::shared_ptr<SimulatedHostTransport::Device> fresh;
    std::uint64_t start = 0;
    Wait pairedWait;
    Wait freshWait;
    std::size_t replies = 0; // flood first messages answered with a handshake reply
    std::size_t retries = 0; // and with the retry datagram
    FlowTable<std::string, FakeDatagramPath> flows{UDPTransportListener::maxIdlePaths};
};

struct BurstCase {
    const char* name;
    Flood flood;
    std::size_t count;
    std::size_t addresses; // datagram i comes from address i % addresses,
    std::size_t ports; // from port (i / addresses) % ports of it
    // What the flood itself gets: first messages answered (the rest get the retry datagram). All of it
    // arrives at one instant, so no more than one burst of the work budgets is answered.
    std::size_t answered;
};

// "10.9.x.y:port"
std::string burstEndpoint(std::size_t address, std::size_t port) {
    return "10.9." + std::to_string(address / 256) + "." + std::to_string(address % 256) + ":" + std::to_string(1024 + port);
}

class HandshakeFloodTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(HandshakeFloodTest, APairedPhoneGetsInAtOnceAndANewPhoneWithinOneHonouredRetry) {
    const BurstCase& c = GetParam();
    FloodWorld world;
    std::vector<Bytes> datagrams;
    for (std::size_t i = 0; i < c.count; ++i) {
        datagrams.push_back(floodFirstMessage(c.flood, static_cast<std::uint32_t>(1'000'000 + i), world.hostKey.publicKey()));
    }
    for (std::size_t i = 0; i < c.count; ++i) {
        world.floodFrom(burstEndpoint(i % c.addresses, (i / c.addresses) % c.ports), datagrams[i]);
    }
    // Beyond the answers, the retry datagram as far as one burst of the host's retry budget goes, and
    // nothing after that.
    const double retryBurst = TokenBucket::burstUnits(HandshakeAdmission::Budgets{}.retriesPerSecond, HandshakeAdmission::budgetBurst);
    EXPECT_EQ(world.replies, c.answered);
    EXPECT_EQ(world.retries, std::min(c.count - c.answered, static_cast<std::size_t>(retryBurst)));

    const TransportHostEngine& engine = world.transport.hostEngine();
    const std::size_t endpoints = std::min(c.count, c.addresses * c.ports);
    world.transport.hostQueue()->runSync([&] {
        EXPECT_EQ(engine.admission().rateEndpointCount(), std::min(endpoints, HandshakeAdmission::maxRateEndpoints));
        if (c.flood == Flood::unknownKeysIK) {
            EXPECT_EQ(engine.cachedRefusalCount(), std::min(c.answered, TransportHostEngine::maxCachedRefusals));
            EXPECT_EQ(engine.cachedResponseCount(), engine.cachedRefusalCount());
        } else {
            // Each answer is held: young handshakes of one address beyond the places it keeps too.
            EXPECT_EQ(engine.pendingCount(), c.answered);
        }
    });

    world.connectBoth();
    std::printf("[flood] %-38s paired phone: %s, new phone: %s\n", c.name, FloodWorld::text(world.pairedWait).c_str(),
                FloodWorld::text(world.freshWait).c_str());
    ASSERT_TRUE(world.pairedWait.device && world.pairedWait.host) << "the paired phone was locked out";
    EXPECT_LE(*world.pairedWait.host, atOnce);
    ASSERT_TRUE(world.freshWait.device && world.freshWait.host) << "the new phone was locked out";
    if (c.addresses == 1) {
        EXPECT_LE(*world.freshWait.host, atOnce);
    } else {
        EXPECT_LE(*world.freshWait.host, TransportClientEngine::maxRetryDelay + atOnce);
    }

    world.transport.hostQueue()->runSync([&] {
        EXPECT_LE(engine.pendingCount(), engine.admission().pendingXXCap());
        EXPECT_LE(engine.pendingCount() + engine.unconfirmedCount(), HandshakeAdmission::maxPendingHandshakes);
        EXPECT_LE(engine.cachedRefusalCount(), TransportHostEngine::maxCachedRefusals);
        EXPECT_LE(engine.cachedResponseCount() - engine.cachedRefusalCount(), TransportHostEngine::maxCachedResponses);
        EXPECT_LE(engine.admission().rateEndpointCount(), HandshakeAdmission::maxRateEndpoints);
    });
}

// A burst is answered only as far as one burst of the work budgets goes, whatever its ports and
// addresses: 20 XX replies (20 ms of the 1,000 a second), 4 IK refusals (the refusal budget's least
// burst), and from one address as many XX as its share answers, young ones beyond the places it
// keeps included (being first holds nothing a later phone needs: those give way once old); the rest
// get the retry datagram within the retry budget's burst, then nothing. Keyed by endpoint alone, as
// before, every one of the 4,200 from many ports was answered, each with five X25519 operations.
INSTANTIATE_TEST_SUITE_P(
    Floods, HandshakeFloodTest,
    ::testing::Values(BurstCase{"16 XX from 16 ports of one address", Flood::strangersXX, 16, 1, 16, 16},
                      BurstCase{"16 XX from 16 addresses", Flood::strangersXX, 16, 16, 1, 16},
                      BurstCase{"4200 XX from 4200 addresses", Flood::strangersXX, 4200, 4200, 1, 20},
                      BurstCase{"4200 IK from one endpoint", Flood::unknownKeysIK, 4200, 1, 1, 4},
                      BurstCase{"4200 IK from 210 ports of one address", Flood::unknownKeysIK, 4200, 1, 210, 4},
                      BurstCase{"4200 IK from 16 ports of 16 addresses", Flood::unknownKeysIK, 4200, 16, 16, 4},
                      BurstCase{"4200 IK from 4200 addresses", Flood::unknownKeysIK, 4200, 4200, 1, 4}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return test::caseName(info.param.name); });

class HandshakeStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HandshakeStreamTest, FromThePairedPhonesAddressKeepsNeitherItNorANewPhoneFromThatAddressWaiting) {
    const StreamCase& c = GetParam();
    FloodWorld world;
    const std::string address = "192.168.1.20";

    // The paired phone has a session from its address.
    const auto before = world.transport.connect(world.pairedKey, protocol::StaticPublicKey{world.hostKey.publicKey()}, {},
                                          address + ":40000");
    for (int i = 0; i < 100 && !world.hostSessions.contains(world.pairedKey.publicKey()); ++i) {
        world.executor.advance(1 * ms);
    }
    ASSERT_TRUE(world.hostSessions.contains(world.pairedKey.publicKey()) && before->session());

    // The stream: every datagram from a port not used before, a bounded number of them.
    const std::uint64_t interval = 1'000'000 / c.perSecond;
    std::uint64_t next = world.executor.now();
    std::size_t sent = 0;
    const std::size_t most = static_cast<std::size_t>(c.perSecond * 3);
    const auto stream = [&] {
        for (; next <= world.executor.now() && sent < most; next += interval, ++sent) {
            world.floodFrom(address + ":" + std::to_string(1024 + sent),
                            floodFirstMessage(c.flood, static_cast<std::uint32_t>(1'000'000 + sent), world.hostKey.publicKey()));
        }
    };
    // A second and a half of it alone: keyed by address, its window would be full by now.
    const std::uint64_t reconnect = world.executor.now() + 1500 * ms;
    while (world.executor.now() < reconnect) {
        world.executor.advance(1 * ms);
        stream();
    }
    world.connectBoth(stream, address + ":40001", address + ":40002");
    std::printf("[stream] %-26s (%zu sent) paired phone: %s, new phone: %s\n", c.name, sent,
                FloodWorld::text(world.pairedWait).c_str(), FloodWorld::text(world.freshWait).c_str());

    ASSERT_TRUE(world.pairedWait.device && world.pairedWait.host) << "the paired phone was locked out";
    EXPECT_LE(*world.pairedWait.host, atOnce);
    EXPECT_EQ(FloodWorld::retriesTo(*world.paired), 0u);
    ASSERT_TRUE(world.freshWait.device && world.freshWait.host) << "the new phone was locked out";
    EXPECT_LE(*world.freshWait.host, atOnce);
    EXPECT_EQ(FloodWorld::retriesTo(*world.fresh), 0u);

    // What the stream itself got: the IK ones each counted in a window of its own port and read, then
    // refused within the refusal budget and sent the retry datagram beyond it, as far as the retry
    // budget goes (nothing after that); the unreadable ones
    // dropped before anything was counted or made for them.
    EXPECT_GE(sent, static_cast<std::size_t>(c.perSecond * 3 / 2));
    const TransportHostEngine& engine = world.transport.hostEngine();
    if (c.flood == Flood::unknownKeysIK) {
        world.transport.hostQueue()->runSync([&] { EXPECT_EQ(world.replies + world.retries + engine.withheldRetryCount(), sent); });
        const double refusals = HandshakeAdmission::Budgets{}.refusalsPerSecond;
        EXPECT_LE(static_cast<double>(world.replies), refusals * 3 + HandshakeBudget::minimumBurst);
        if (c.perSecond < refusals) {
            EXPECT_EQ(world.replies, sent);
        }
    } else {
        EXPECT_EQ(world.replies + world.retries, 0u);
        world.transport.hostQueue()->runSync([&] { EXPECT_GE(engine.droppedCount(), sent); });
    }
    world.transport.hostQueue()->runSync([&] {
        // A window for every port heard from within the last second or two (pruning runs once a second).
        EXPECT_LE(engine.admission().rateEndpointCount(), std::min<std::size_t>(sent + 3, HandshakeAdmission::maxRateEndpoints));
        if (c.flood == Flood::unknownKeysIK) {
            EXPECT_GE(engine.admission().rateEndpointCount(), c.perSecond / 2);
        }
        EXPECT_LE(engine.cachedRefusalCount(), TransportHostEngine::maxCachedRefusals);
        EXPECT_EQ(engine.pendingCount(), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Streams, HandshakeStreamTest, ::testing::ValuesIn(test::streamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return test::caseName(info.param.name); });

// Sustained floods, every datagram as the UDP listener hands it on (a new endpoint each): whatever
// arrives, from one address with a new port each time, from the paired phone's own address, from many
// addresses (among them many of the phones' own /64, as one device may hold), or junk, the paired
// phone gets in within a few sends, a new phone too, and the X25519 operations the host performs each
// virtual second stay within the work budgets. Some rows add what an attacker who sees the phones'
// datagrams can do to their own handshakes (Attack): a forged message 3, recordings of the paired
// phone sent as its reply passes, a restart of the listener; or lose the new phone's message 3 under a
// flood of addresses. The flood's
// datagrams are made before anything is counted, so every operation counted is the host's (or one of
// the two phones' few).

// Where the flood and the two phones are.
enum class Network {
    v4, // flood from 10.9.x.y (or the paired phone's own address), phones at 192.168.1.20 and .30
    sameSlash64, // flood from neighbours in the phones' IPv6 /64 (addresses ::99 on)
    linkLocal, // flood from link-local addresses on two interfaces, a phone on each
};

// What an attacker who sees the phones' datagrams does besides the flood (or a network that loses one).
enum class Attack {
    none,
    // A message 3 for every XX reply the host sends the new phone (the phone's sender index, the
    // host's local index, 64 random bytes), from an address of the attacker's own, as the reply passes.
    forgedThirdMessage,
    // Recordings of the paired phone's first messages that the host never answered, sent as the
    // host's reply to each of its first messages passes: 3 from the phone's own address (other ports),
    // or 8 from 8 other addresses.
    recordingsFromThePhonesAddress,
    recordingsFromEightAddresses,
    // The listener restarts at 2 s (a new engine, the same memory of answered keys) and the paired
    // phone reconnects at 2.1 s, while the flood plays back what the host answered before the restart.
    listenerRestart,
    // The new phone's first message 3 is lost on its way.
    lostThirdMessage,
};

struct WorkCase {
    const char* name;
    Flood flood;
    std::size_t perSecond; // in all
    std::size_t addresses; // flood addresses; 0: the paired phone's own address
    // Replays: the flood plays back this many distinct first messages of the paired phone's key, as a
    // listener on its network could have recorded them (never answered before: the worst case).
    std::size_t replayed = 0;
    Network network = Network::v4;
    std::uint64_t linkDelay = 5 * ms; // each way, between the phones and the host
    Attack attack = Attack::none;
};

std::string pairedEndpoint(const WorkCase& c) {
    switch (c.network) {
    case Network::v4: return "192.168.1.20:40001";
    case Network::sameSlash64: return "[2001:db8:1:2::20]:40001";
    case Network::linkLocal: return "[fe80::20%eth1]:40001";
    }
    return {};
}

std::string freshEndpoint(const WorkCase& c) {
    switch (c.network) {
    case Network::v4: return "192.168.1.30:40002";
    case Network::sameSlash64: return "[2001:db8:1:2::30]:40002";
    case Network::linkLocal: return "[fe80::30%eth0]:40002";
    }
    return {};
}

std::string floodEndpoint(const WorkCase& c, std::size_t i) {
    const std::string port = ":" + std::to_string(1024 + i % 60000);
    const std::size_t a = c.addresses == 0 ? 0 : i % c.addresses;
    switch (c.network) {
    case Network::v4:
        if (c.addresses == 0) {
            return "192.168.1.20" + port;
        }
        return "10.9." + std::to_string(a / 256) + "." + std::to_string(a % 256) + port;
    case Network::sameSlash64: return "[2001:db8:1:2::" + std::to_string(99 + a) + "]" + port;
    case Network::linkLocal: return "[fe80::" + std::to_string(99 + a) + "%eth" + std::to_string(a % 2) + "]" + port;
    }
    return {};
}

// More distinct first messages than the reply cache keeps refusals of, replayed in turn, so that no
// repeat is ever answered from the cache.
const std::vector<Bytes>& floodPool(Flood flood, const Bytes& hostKey) {
    static std::map<std::pair<Flood, Bytes>, std::vector<Bytes>> pools;
    std::vector<Bytes>& pool = pools[{flood, hostKey}];
    if (pool.empty()) {
        const std::size_t size = flood == Flood::unreadable ? 1 : TransportHostEngine::maxCachedRefusals + 200;
        for (std::size_t i = 0; i < size; ++i) {
            pool.push_back(test::floodFirstMessage(flood, static_cast<std::uint32_t>(1'000'000 + i), hostKey));
        }
    }
    return pool;
}

// `count` first messages the paired phone wrote (IK, fresh ephemeral keys), for a replay flood.
std::vector<Bytes> recordedFirstMessages(const FloodWorld& world, std::size_t count, std::uint32_t firstSender = 2'000'000) {
    const security::NoiseHandshakeFactory phone(world.pairedKey);
    std::vector<Bytes> recorded;
    for (std::size_t i = 0; i < count; ++i) {
        recorded.push_back(test::writeFirstMessage(protocol::HandshakePattern::ik, static_cast<std::uint32_t>(firstSender + i),
                                                   world.hostKey.publicKey(), phone)
                               .datagram);
    }
    return recorded;
}

class HandshakeWorkTest : public ::testing::TestWithParam<WorkCase> {};

TEST_P(HandshakeWorkTest, ThePairedPhoneGetsInWithinAFewSendsAndTheHostsWorkStaysWithinTheBudget) {
    const WorkCase& c = GetParam();
    FloodWorld world(c.linkDelay);
    const std::vector<Bytes> pool = c.replayed > 0     ? recordedFirstMessages(world, c.replayed)
                                    : c.perSecond > 0 ? floodPool(c.flood, world.hostKey.publicKey())
                                                      : std::vector<Bytes>{};

    // The flood runs for four virtual seconds, each datagram at its own time (a step of the virtual
    // clock a datagram, at most a millisecond), so that the phones' first messages meet the budgets as
    // the flood leaves them, not just after a millisecond of refill; after 1.5 s the paired phone (IK)
    // and a new phone (XX, from an address of its own) connect.
    const std::uint64_t step = std::clamp<std::uint64_t>(second / std::max<std::size_t>(c.perSecond, 1), 1, ms);
    const std::uint64_t duration = 4 * second;
    const std::uint64_t connectAt = 1500 * ms;
    std::shared_ptr<SimulatedHostTransport::Device> paired;
    std::shared_ptr<SimulatedHostTransport::Device> fresh;
    std::shared_ptr<SimulatedHostTransport::Device> reconnected; // the paired phone after a restart
    const std::uint64_t restartAt = 2 * second;
    const std::uint64_t reconnectAt = 2100 * ms;
    // Never answered, distinct from the flood's: what the attacker sends as the phones' replies pass.
    const bool recordsAtReconnect =
        c.attack == Attack::recordingsFromThePhonesAddress || c.attack == Attack::recordingsFromEightAddresses;
    const std::vector<Bytes> recordings = recordsAtReconnect ? recordedFirstMessages(world, 64, 3'000'000) : std::vector<Bytes>{};
    std::size_t recordingsSent = 0;
    std::size_t repliesSeen = 0; // host replies to the phone the attack watches, already acted on
    const auto attack = [&] {
        const auto& watched = c.attack == Attack::forgedThirdMessage ? fresh : paired;
        if (!watched || (c.attack != Attack::forgedThirdMessage && !recordsAtReconnect)) {
            return;
        }
        const auto& sentByHost = watched->fromHost().sent;
        for (; repliesSeen < sentByHost.size(); ++repliesSeen) {
            const Bytes& datagram = sentByHost[repliesSeen].datagram;
            if (!isReply(datagram)) {
                continue;
            }
            const protocol::HandshakeEnvelope reply = PacketCodec::decodeHandshake(datagram);
            if (c.attack == Attack::forgedThirdMessage) {
                Bytes noise(64);
                security::crypto::randomFill(noise);
                world.floodFrom("10.66.0.1:5000",
                                PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), HandshakePattern::xx, 2,
                                                              reply.receiverIndex, reply.senderIndex, noise}));
                continue;
            }
            const std::size_t count = c.attack == Attack::recordingsFromThePhonesAddress ? 3 : 8;
            for (std::size_t i = 0; i < count && recordingsSent < recordings.size(); ++i, ++recordingsSent) {
                const std::string endpoint = c.attack == Attack::recordingsFromThePhonesAddress
                                                 ? "192.168.1.20:" + std::to_string(41000 + recordingsSent)
                                                 : "10.77.0." + std::to_string(1 + i) + ":4000";
                world.floodFrom(endpoint, recordings[recordingsSent]);
            }
        }
    };
    std::size_t sent = 0;
    std::vector<std::uint64_t> perSecond; // X25519 operations of each virtual second
    std::uint64_t counted = security::crypto::x25519OperationCount();
    const std::uint64_t start = world.executor.now();
    while (world.executor.now() < start + duration) {
        const std::uint64_t elapsed = world.executor.now() - start;
        if (elapsed == connectAt) {
            paired = world.transport.connect(world.pairedKey, protocol::StaticPublicKey{world.hostKey.publicKey()}, {},
                                             pairedEndpoint(c));
            fresh = world.transport.connect(world.freshKey, std::nullopt, {}, freshEndpoint(c));
            if (c.attack == Attack::lostThirdMessage) {
                fresh->loseToHost([lost = false](const Bytes& datagram) mutable {
                    if (lost || !isReply(datagram) || PacketCodec::decodeHandshake(datagram).messageIndex != 2) {
                        return false;
                    }
                    lost = true;
                    return true;
                });
            }
        }
        if (c.attack == Attack::listenerRestart && elapsed == restartAt) {
            world.transport.restartListener();
        }
        if (c.attack == Attack::listenerRestart && elapsed == reconnectAt) {
            reconnected = world.transport.connect(world.pairedKey, protocol::StaticPublicKey{world.hostKey.publicKey()}, {},
                                                  "192.168.1.20:40003");
        }
        const std::size_t due = static_cast<std::size_t>(c.perSecond * (elapsed + step) / second);
        for (; sent < due; ++sent) {
            world.floodFrom(floodEndpoint(c, sent), pool[sent % pool.size()]);
        }
        world.executor.advance(step);
        attack();
        if ((world.executor.now() - start) % second == 0) {
            const std::uint64_t now = security::crypto::x25519OperationCount();
            perSecond.push_back(now - counted);
            counted = now;
        }
    }

    std::string figures;
    for (const std::uint64_t operations : perSecond) {
        figures += " " + std::to_string(operations);
    }
    std::uint64_t steps = 0;
    world.transport.hostQueue()->runSync([&] { steps = world.flows.steps(); });
    std::printf("[work] %-44s X25519 a second:%s; paired phone %zu retries, new phone %zu; path bookkeeping %.2f steps a "
                "datagram\n",
                c.name, figures.c_str(), paired ? FloodWorld::retriesTo(*paired) : 0,
                fresh ? FloodWorld::retriesTo(*fresh) : 0,
                static_cast<double>(steps) / static_cast<double>(std::max<std::size_t>(sent, 1)));

    ASSERT_TRUE(paired && world.hasSessionSince(world.pairedKey, start + connectAt)) << "the paired phone was kept out";
    EXPECT_LE(FloodWorld::retriesTo(*paired), 2u);
    ASSERT_TRUE(fresh && world.hasSessionSince(world.freshKey, start + connectAt)) << "the new phone was kept out";
    EXPECT_LE(FloodWorld::retriesTo(*fresh), 2u);
    if (c.attack == Attack::listenerRestart) {
        ASSERT_TRUE(reconnected && world.hasSessionSince(world.pairedKey, start + reconnectAt))
            << "the paired phone was kept out after the restart";
        EXPECT_LE(FloodWorld::retriesTo(*reconnected), 2u);
    }
    if (recordsAtReconnect) {
        EXPECT_GT(recordingsSent, 0u);
    }

    // Each read under the recognition budget is two operations at most (es, ss), each first message
    // read and answered under an address's share five at most (an IK read, then a key pair and two
    // agreements), each refusal three more; bursts add a budget's 20 ms; the two phones need ten.
    const HandshakeAdmission::Budgets budgets;
    const auto withBurst = [](double rate) { return rate + TokenBucket::burstUnits(rate, HandshakeAdmission::budgetBurst); };
    const double bound = 2 * withBurst(budgets.recognitionsPerSecond) + 5 * withBurst(budgets.handshakesPerSecond) +
                         3 * withBurst(budgets.refusalsPerSecond) + 10;
    for (std::size_t s = 0; s < perSecond.size(); ++s) {
        EXPECT_LE(static_cast<double>(perSecond[s]), bound) << "second " << s;
    }
    // Keeping the flows is a few looks a datagram, however many handshakes the flood made the host hold.
    EXPECT_LE(static_cast<double>(steps), 4.0 * static_cast<double>(sent));
    if (c.replayed > 0 && c.replayed <= 2 * c.perSecond) {
        // Each recording is answered once at most, then known, across a restart of the listener too:
        // once all were played, the flood costs no key agreement (the phones' own handshakes aside),
        // whatever their number.
        EXPECT_LE(perSecond[2] + perSecond[3], 20u);
        // And once they are old the host holds no more than a few of them.
        world.transport.hostQueue()->runSync(
            [&] { EXPECT_LE(world.transport.hostEngine().unconfirmedCount(), HandshakeAdmission::maxUnconfirmedPerKey); });
    } else if (c.replayed > 0) {
        // A stream of recordings never answered before: each is held, young, for the completion
        // allowance and then trimmed, so the host holds what the stream brings within the allowance
        // and a few old ones.
        const double young = static_cast<double>(c.perSecond) * static_cast<double>(HandshakeAdmission::completionAllowance) / 1e6;
        world.transport.hostQueue()->runSync([&] {
            EXPECT_LE(static_cast<double>(world.transport.hostEngine().unconfirmedCount()),
                      young + static_cast<double>(HandshakeAdmission::maxUnconfirmedPerKey) + 2);
        });
    }
    if (c.flood == Flood::unreadable) {
        // Junk costs no key agreement at all, and leaves nothing behind.
        EXPECT_LE(*std::max_element(perSecond.begin(), perSecond.end()), 20u);
        world.transport.hostQueue()->runSync([&] {
            EXPECT_GE(world.transport.hostEngine().droppedCount(), sent);
            EXPECT_LE(world.transport.hostEngine().admission().rateEndpointCount(), 4u);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Floods, HandshakeWorkTest,
    ::testing::Values(WorkCase{"IK from one address, a new port each, 10000/s", Flood::unknownKeysIK, 10000, 1},
                      WorkCase{"IK from the paired phone's address, 2000/s", Flood::unknownKeysIK, 2000, 0},
                      WorkCase{"IK from 64 addresses, 10000/s in all", Flood::unknownKeysIK, 10000, 64},
                      WorkCase{"XX from one address, a new port each, 10000/s", Flood::strangersXX, 10000, 1},
                      WorkCase{"XX from the paired phone's address, 2000/s", Flood::strangersXX, 2000, 0},
                      WorkCase{"XX from 64 addresses, 10000/s in all", Flood::strangersXX, 10000, 64},
                      WorkCase{"17 bytes from new ports, 10000/s", Flood::unreadable, 10000, 1},
                      WorkCase{"1 recorded IK of the paired key, 1000/s", Flood::unknownKeysIK, 1000, 1, 1},
                      WorkCase{"300 recorded IK of the paired key, 1000/s", Flood::unknownKeysIK, 1000, 1, 300},
                      WorkCase{"1100 recorded IK of the paired key, 1000/s", Flood::unknownKeysIK, 1000, 1, 1100},
                      WorkCase{"one forged message 3 on the new phone's reply, XX from 64 addresses, 10000/s",
                               Flood::strangersXX, 10000, 64, 0, Network::v4, 10 * ms, Attack::forgedThirdMessage},
                      WorkCase{"3 recordings from the phone's address as its reply passes", Flood::unknownKeysIK, 0, 1, 0,
                               Network::v4, 10 * ms, Attack::recordingsFromThePhonesAddress},
                      WorkCase{"8 recordings from 8 addresses as its reply passes", Flood::unknownKeysIK, 0, 1, 0,
                               Network::v4, 10 * ms, Attack::recordingsFromEightAddresses},
                      WorkCase{"recordings from the phone's address, a new one each, 100/s, phones 20 ms away",
                               Flood::unknownKeysIK, 100, 0, 400, Network::v4, 20 * ms},
                      WorkCase{"recordings from the phone's address, a new one each, 1000/s", Flood::unknownKeysIK, 1000, 0,
                               4000, Network::v4, 10 * ms},
                      WorkCase{"recordings from 8 addresses, a new one each, 1000/s", Flood::unknownKeysIK, 1000, 8, 4000,
                               Network::v4, 10 * ms},
                      WorkCase{"300 recorded IK from the phone's address, 1000/s, across a listener restart",
                               Flood::unknownKeysIK, 1000, 0, 300, Network::v4, 10 * ms, Attack::listenerRestart},
                      WorkCase{"XX from 20000 addresses, the new phone's message 3 lost, phones 20 ms away, 10000/s",
                               Flood::strangersXX, 10000, 20000, 0, Network::v4, 20 * ms, Attack::lostThirdMessage},
                      WorkCase{"XX from a neighbour in the phones' /64, 10000/s", Flood::strangersXX, 10000, 1, 0,
                               Network::sameSlash64},
                      WorkCase{"XX from link-local on two interfaces, 10000/s", Flood::strangersXX, 10000, 2, 0,
                               Network::linkLocal},
                      WorkCase{"XX from 20000 addresses, phones 50 ms away, 10000/s", Flood::strangersXX, 10000, 20000, 0,
                               Network::v4, 25 * ms},
                      WorkCase{"XX from 9 addresses of the phones' /64 in turn, 10000/s", Flood::strangersXX, 10000, 9, 0,
                               Network::sameSlash64},
                      WorkCase{"XX from 64 addresses of the phones' /64 in turn, 10000/s", Flood::strangersXX, 10000, 64, 0,
                               Network::sameSlash64}),
    [](const ::testing::TestParamInfo<WorkCase>& info) { return test::caseName(info.param.name); });

} // namespace
} // namespace druvel::transport
