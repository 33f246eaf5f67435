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
// Strategies: one table of every way tried so far to keep the two phones out (floods of every kind,
// squats on a phone's address, a phone's sender index taken first, forged and recorded messages), each
// row saying whether it spends less than the host's work budgets; those that do must keep neither
// phone waiting more than 2 s.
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
#include <ostream>
#include <string>
#include <utility>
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
bool isHandshake(const Bytes& datagram) { return !datagram.empty() && datagram[0] == rawValue(PacketKind::handshake); }
bool isReply(const Bytes& datagram) { return isHandshake(datagram); }

struct FloodWorld {
    // `linkDelay`: each way between the phones and the host, in µs.
    explicit FloodWorld(std::uint64_t linkDelay = 5 * ms)
        : transport(executor, hostKey, store,
                    [this](const std::shared_ptr<UDPTransportSession>& session) {
                        hostSessions[session->remoteStaticKey()->rawRepresentation] = executor.now();
                        handed.push_back({session->remoteStaticKey()->rawRepresentation, session->core()->localIndex(),
                                          session->core()->peerIndex(), executor.now()});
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
            sends += path->sent.size();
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
        if (wait.device) {
            return std::to_string(*wait.device / ms) + " ms (host " +
                   (wait.host ? std::to_string(*wait.host / ms) + " ms)" : std::string("never)"));
        }
        return wait.gaveUp ? "gave up after " + std::to_string(*wait.gaveUp / ms) + " ms" : std::string("no outcome");
    }

    bool hasSessionSince(const security::StaticKeyPair& key, std::uint64_t since) const {
        const auto it = hostSessions.find(key.publicKey());
        return it != hostSessions.end() && it->second >= since;
    }

    // When the host handed its owner the session of the handshake that gave `device` its session: the
    // device's key, and its indexes the other way round. None while the device has no session, or when
    // the host never made that one.
    std::optional<std::uint64_t> handedOver(const SimulatedHostTransport::Device& device) const {
        const auto session = device.session();
        if (!session) {
            return std::nullopt;
        }
        for (const Handed& h : handed) {
            if (h.key == device.key().publicKey() && h.localIndex == session->core()->peerIndex() &&
                h.peerIndex == session->core()->localIndex()) {
                return h.at;
            }
        }
        return std::nullopt;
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
    struct Handed {
        Bytes key; // the remote static key
        std::uint32_t localIndex = 0;
        std::uint32_t peerIndex = 0;
        std::uint64_t at = 0;
    };
    std::vector<Handed> handed; // every session the owner got, in order
    SimulatedHostTransport transport;
    std::shared_ptr<SimulatedHostTransport::Device> paired;
    std::shared_ptr<SimulatedHostTransport::Device> fresh;
    std::uint64_t start = 0;
    Wait pairedWait;
    Wait freshWait;
    std::size_t replies = 0; // flood first messages answered with a handshake reply
    std::size_t retries = 0; // and with the retry datagram
    std::size_t sends = 0; // every datagram the host sent the flood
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

// Every way tried so far to keep the phones out, a row each, on virtual time with the real host engine
// and the real client engines of two phones: the paired one (IK) and a new one (XX, from an address of
// its own). Flood datagrams are handed on as the UDP listener hands them on (a new endpoint each), and
// a row may add what an attacker who sees the phones' datagrams does to their own handshakes (Attack):
//   - floods of every kind (XX from strangers, IK with keys nobody paired, junk), from one address with
//     a new port each time, from many addresses (among them many of the phones' own /64, as one device
//     may hold), from a phone's own address;
//   - squats: XX first messages from the new phone's own address (other ports, a new key and sender
//     index each), from before it connects, or from just after its first message reached the host;
//   - the phone's sender index taken first: before each of its sends of the first message reaches the
//     host, a first message with the same sender index from another address does;
//   - a forged message 3; recordings of the paired phone played from its address or from others, and
//     across a restart of the listener; the new phone's message 3 lost;
//   - a copy of a phone's first message with a byte appended (which the host reads as the message it
//     copies), from another address, before each of the phone's sends, or after its first send was
//     lost; the same together with byte-identical copies from thousands of spoofed sources; copies of
//     one answered first message from thousands of spoofed sources, counting what the host sends them;
//   - a neighbour in the phones' /64 beside hundreds of other networks that each ask once a second.
// Whatever a row does, the paired phone gets in within a few sends, the new phone too, the tables stay
// within their caps and the X25519 operations the host performs each virtual second stay within the
// work budgets. A row says whether it spends less than the budgets (Spend); then nothing it does may
// keep a phone waiting: both phones have their sessions, on the phone and on the host, within 2 s of
// starting to connect, and no phone completes a handshake that the host does not hand over as a
// session. Beyond the budgets a stranger can delay those the budgets leave out, and each row prints
// how long the phones waited; a row beyond them may still say how long its phones may wait at most
// (phonesWithin). The flood's datagrams are made before anything is counted, so every
// operation counted is the host's, or one of the two phones' few, or of the few first messages an
// attacker writes as the phones' pass.

// Where the flood and the two phones are.
enum class Network {
    v4, // flood from 10.9.x.y, phones at 192.168.1.20 and .30
    sameSlash64, // flood from neighbours in the phones' IPv6 /64 (addresses ::99 on)
    linkLocal, // flood from link-local addresses on two interfaces, a phone on each
};

// Where the flood comes from, a new port each datagram.
enum class Source {
    addresses, // `addresses` addresses of the row's network, in turn
    pairedPhonesAddress,
    newPhonesAddress, // a squat on the new phone's places
};

// When the flood starts; it runs on to the end of the run, datagram k at k / perSecond from its start.
// A squat's answers age (rule 5) one allowance after they were made, and a phone's first message that
// reaches the host in the very instant one ages takes its place, only because the simulation hands on
// a phone's datagram before a flood datagram of the same instant: squats keep half a millisecond off
// the phones' millisecond grid, as nothing would keep them on it.
enum class Start {
    early, // with the run, 1.5 s before the phones start to connect
    beforeThePhones, // half a millisecond into the run
    afterThePhones, // half a millisecond after the phones' first messages reached the host
};

// Whether what a row sends (flood and attack) spends less than the host's work budgets
// (HandshakeWorkBudgets: answers, recognitions of IK first messages and refusals of keys nobody
// paired, a second). Junk and recordings the host knows spend nothing.
enum class Spend { withinTheBudgets, beyondThem };

enum class Whose { pairedPhone, newPhone };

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
    // The sender index of one phone's attempt (`preempted`) taken first: as each of its sends of the
    // first message leaves (the first and every resend), the attacker writes a first message of its own
    // (`intruder`'s pattern, a key of its own) with that sender index and sends it from an address of
    // its own, a new port each; it reaches the host before the phone's, which is a link delay away.
    senderIndexTaken,
    // A copy of each first message of one phone's attempt (`preempted`) with one byte appended, sent
    // from an address of the attacker's own as the phone's passes: it reaches the host first.
    appendedCopy,
    // The phone's first send of its first message is lost; the attacker, who saw it, sends the copy
    // with a byte appended 100 ms later, before the phone sends again.
    appendedCopyAfterLostSend,
    // appendedCopy for the paired phone, and from then on the flood (perSecond from `addresses`
    // spoofed sources) sends byte-identical copies of the phone's first message.
    appendedCopyWithCopies,
};

struct WorkCase {
    const char* name;
    Spend spend;
    Flood flood = Flood::strangersXX;
    std::size_t perSecond = 0; // in all
    Source source = Source::addresses;
    std::size_t addresses = 1; // for Source::addresses
    Start start = Start::early;
    // Replays: the flood plays back this many distinct first messages of the paired phone's key, as a
    // listener on its network could have recorded them (never answered before: the worst case).
    std::size_t replayed = 0;
    Network network = Network::v4;
    std::uint64_t linkDelay = 5 * ms; // each way, between the phones and the host
    Attack attack = Attack::none;
    Whose preempted = Whose::newPhone; // Attack::senderIndexTaken and the appended copies
    HandshakePattern intruder = HandshakePattern::xx;
    // The flood sends copies of one first message, answered once (its first datagram).
    bool copies = false;
    // Besides the flood: XX from a new address of the phones' /64 for each datagram, so many a second;
    // and from so many other /64s, each one a second.
    std::size_t newAddressesPerSecond = 0;
    std::size_t quietNetworks = 0;
    // Beyond the budgets: how long the phones may wait at most (0: no bound).
    std::uint64_t phonesWithin = 0;
};

// The host sends copies of an answered first message no more than this many datagrams a second: its
// budget of answers to other endpoints, plus the retry datagrams, and their bursts.
constexpr double mostSendsToCopiers = 2500;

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
    // Never one of the ports the phones (40001 on) and the recordings (41000 on) send from.
    const std::size_t p = 1024 + i % 60000;
    const std::string port = ":" + std::to_string(p < 40000 ? p : p + 2000);
    const auto addressOf = [](const std::string& endpoint) { return endpoint.substr(0, endpoint.rfind(':')); };
    switch (c.source) {
    case Source::pairedPhonesAddress: return addressOf(pairedEndpoint(c)) + port;
    case Source::newPhonesAddress: return addressOf(freshEndpoint(c)) + port;
    case Source::addresses: break;
    }
    const std::size_t a = i % c.addresses;
    switch (c.network) {
    case Network::v4: return "10.9." + std::to_string(a / 256) + "." + std::to_string(a % 256) + port;
    case Network::sameSlash64: return "[2001:db8:1:2::" + std::to_string(99 + a) + "]" + port;
    case Network::linkLocal: return "[fe80::" + std::to_string(99 + a) + "%eth" + std::to_string(a % 2) + "]" + port;
    }
    return {};
}

// "[2001:db8:1:2::b:k]:port": a new address of the phones' /64 for each k.
std::string newAddressEndpoint(std::size_t k) {
    char text[64];
    std::snprintf(text, sizeof text, "[2001:db8:1:2::b:%zx]:%zu", k % 65536, 1024 + k / 65536);
    return text;
}

// "[2001:db8:n::1]:5000", network n of the quiet ones (n from 0x100 on).
std::string quietNetworkEndpoint(std::size_t n) {
    char text[64];
    std::snprintf(text, sizeof text, "[2001:db8:%zx::1]:5000", 0x100 + n);
    return text;
}

// At least `least` distinct first messages, and more than the reply cache keeps refusals of, replayed
// in turn, so that no repeat is ever answered from the cache.
std::vector<Bytes> floodPool(Flood flood, const Bytes& hostKey, std::size_t least) {
    const std::size_t size =
        flood == Flood::unreadable || least == 1 ? 1 : std::max(TransportHostEngine::maxCachedRefusals + 200, least);
    std::vector<Bytes> pool;
    for (std::size_t i = 0; i < size; ++i) {
        pool.push_back(test::floodFirstMessage(flood, static_cast<std::uint32_t>(1'000'000 + i), hostKey));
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

// One phone's connection attempt and how long it waited, counted from its start.
struct Attempt {
    std::shared_ptr<SimulatedHostTransport::Device> device;
    std::uint64_t startedAt = 0;
    FloodWorld::Wait wait{};

    void note(std::uint64_t now) {
        if (device && !wait.device && device->session()) {
            wait.device = now - startedAt;
        }
        if (device && !wait.gaveUp && device->failure()) {
            wait.gaveUp = now - startedAt;
        }
    }
};

void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }

class HandshakeStrategyTest : public ::testing::TestWithParam<WorkCase> {};

TEST_P(HandshakeStrategyTest, NoWayTriedKeepsAPhoneOutAndTheHostsWorkStaysWithinTheBudgets) {
    const WorkCase& c = GetParam();
    const bool withinBudgets = c.spend == Spend::withinTheBudgets;
    FloodWorld world(c.linkDelay);

    // The flood runs for four virtual seconds, each datagram at its own time of the virtual clock, so
    // that the phones' first messages meet the budgets as the flood leaves them, not just after a
    // millisecond of refill; after 1.5 s the paired phone (IK) and a new phone (XX, from an address of
    // its own) connect.
    const std::uint64_t duration = 4 * second;
    const std::uint64_t connectAt = 1500 * ms;
    const std::uint64_t floodStart = c.start == Start::early            ? 0
                                     : c.start == Start::beforeThePhones ? ms / 2
                                                                         : connectAt + c.linkDelay + ms / 2;
    const auto dueAt = [&](std::size_t k) { return floodStart + k * second / c.perSecond; };
    // Within the budgets every flood datagram is a first message of its own, each spending them; so are
    // those of the streams beside the flood.
    const std::size_t floodLength = c.perSecond * (duration - floodStart) / second + 1;
    const std::size_t besideLength = (c.newAddressesPerSecond + c.quietNetworks) * (duration - floodStart) / second + 1;
    const bool besides = c.newAddressesPerSecond + c.quietNetworks > 0;
    const std::vector<Bytes> pool = c.replayed > 0     ? recordedFirstMessages(world, c.replayed)
                                    : c.copies        ? floodPool(c.flood, world.hostKey.publicKey(), 1)
                                    : c.perSecond > 0 ? floodPool(c.flood, world.hostKey.publicKey(),
                                                                  withinBudgets || besides ? floodLength + besideLength : 0)
                                                      : std::vector<Bytes>{};
    // The streams beside the flood take the pool from its end.
    std::size_t besideSent = 0;
    std::size_t newAddressesSent = 0;
    std::size_t quietSent = 0;
    const auto besideDue = [&](std::size_t k, std::size_t perSecond) { return floodStart + k * second / perSecond; };
    // What the flood copies, once the attack has seen it (Attack::appendedCopyWithCopies).
    Bytes copied;
    Attempt paired;
    Attempt fresh;
    Attempt reconnected; // the paired phone after a restart
    const std::uint64_t restartAt = 2 * second;
    const std::uint64_t reconnectAt = 2100 * ms;
    // Never answered, distinct from the flood's: what the attacker sends as the phones' replies pass.
    const bool recordsAtReconnect =
        c.attack == Attack::recordingsFromThePhonesAddress || c.attack == Attack::recordingsFromEightAddresses;
    const std::vector<Bytes> recordings = recordsAtReconnect ? recordedFirstMessages(world, 64, 3'000'000) : std::vector<Bytes>{};
    std::size_t recordingsSent = 0;
    std::size_t repliesSeen = 0; // host replies to the phone the attack watches, already acted on
    std::size_t phoneSendsSeen = 0; // datagrams of the phone the attack watches (`preempted`), already acted on
    std::size_t indexesTaken = 0;
    std::size_t copiesSent = 0;
    std::optional<std::uint64_t> lostAt; // when the phone's lost first send left it
    Bytes lost;
    const auto appendOne = [](Bytes datagram) {
        datagram.push_back(0x5a);
        return datagram;
    };
    // Calls `act` with each first message the watched phone (`preempted`) sent since the last call.
    const auto onPhonesFirstMessages = [&](const auto& act) {
        const auto& phone = c.preempted == Whose::pairedPhone ? paired.device : fresh.device;
        if (!phone) {
            return;
        }
        const auto& sentByPhone = phone->toHost().sent;
        for (; phoneSendsSeen < sentByPhone.size(); ++phoneSendsSeen) {
            const Bytes& datagram = sentByPhone[phoneSendsSeen].datagram;
            if (isHandshake(datagram) && PacketCodec::decodeHandshake(datagram).messageIndex == 0) {
                act(datagram);
            }
        }
    };
    // Runs after each step of the clock, a millisecond at most after what it acts on was sent.
    const auto attack = [&] {
        if (c.attack == Attack::appendedCopy || c.attack == Attack::appendedCopyWithCopies) {
            onPhonesFirstMessages([&](const Bytes& datagram) {
                world.floodFrom("10.66.0.3:" + std::to_string(7000 + copiesSent++), appendOne(datagram));
                if (c.attack == Attack::appendedCopyWithCopies) {
                    copied = datagram;
                }
            });
            return;
        }
        if (c.attack == Attack::appendedCopyAfterLostSend) {
            if (lostAt && world.executor.now() >= *lostAt + 100 * ms && copiesSent == 0) {
                world.floodFrom("10.66.0.3:7000", appendOne(lost));
                copiesSent += 1;
            }
            return;
        }
        if (c.attack == Attack::senderIndexTaken) {
            onPhonesFirstMessages([&](const Bytes& datagram) {
                const security::NoiseHandshakeFactory intruder(security::StaticKeyPair::generate());
                world.floodFrom("10.66.0.2:" + std::to_string(6000 + indexesTaken),
                                test::writeFirstMessage(c.intruder, PacketCodec::decodeHandshake(datagram).senderIndex,
                                                        world.hostKey.publicKey(), intruder)
                                    .datagram);
                indexesTaken += 1;
            });
            return;
        }
        const auto& watched = c.attack == Attack::forgedThirdMessage ? fresh.device : paired.device;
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
    const auto noteAll = [&] {
        for (Attempt* a : {&paired, &fresh, &reconnected}) {
            a->note(world.executor.now());
        }
    };
    std::size_t sent = 0;
    std::vector<std::uint64_t> perSecond; // X25519 operations of each virtual second
    std::vector<std::size_t> sendsPerSecond; // datagrams the host sent the flood and the attacker
    std::size_t sendsCounted = 0;
    std::uint64_t counted = security::crypto::x25519OperationCount();
    const std::uint64_t start = world.executor.now();
    while (world.executor.now() < start + duration) {
        const std::uint64_t elapsed = world.executor.now() - start;
        if (elapsed == connectAt) {
            // Attack::appendedCopyAfterLostSend: the first send of the phone's first message is lost.
            const auto loseFirstSend = [&](Whose whose) -> std::function<bool(const Bytes&)> {
                if (c.attack != Attack::appendedCopyAfterLostSend || c.preempted != whose) {
                    return {};
                }
                return [&](const Bytes& datagram) {
                    if (lostAt || !isHandshake(datagram) || PacketCodec::decodeHandshake(datagram).messageIndex != 0) {
                        return false;
                    }
                    lostAt = world.executor.now();
                    lost = datagram;
                    return true;
                };
            };
            paired = {world.transport.connect(world.pairedKey, protocol::StaticPublicKey{world.hostKey.publicKey()}, {},
                                              pairedEndpoint(c), loseFirstSend(Whose::pairedPhone)),
                      world.executor.now()};
            fresh = {world.transport.connect(world.freshKey, std::nullopt, {}, freshEndpoint(c), loseFirstSend(Whose::newPhone)),
                     world.executor.now()};
            if (c.attack == Attack::lostThirdMessage) {
                fresh.device->loseToHost([lost = false](const Bytes& datagram) mutable {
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
            reconnected = {world.transport.connect(world.pairedKey, protocol::StaticPublicKey{world.hostKey.publicKey()}, {},
                                                   "192.168.1.20:40003"),
                           world.executor.now()};
        }
        for (; c.perSecond > 0 && dueAt(sent) <= elapsed; ++sent) {
            if (c.attack != Attack::appendedCopyWithCopies) {
                world.floodFrom(floodEndpoint(c, sent), pool[sent % pool.size()]);
            } else if (!copied.empty()) {
                world.floodFrom(floodEndpoint(c, sent), copied);
            }
        }
        for (; c.newAddressesPerSecond > 0 && besideDue(newAddressesSent, c.newAddressesPerSecond) <= elapsed;
             ++newAddressesSent, ++besideSent) {
            world.floodFrom(newAddressEndpoint(newAddressesSent), pool[pool.size() - 1 - besideSent % pool.size()]);
        }
        for (; c.quietNetworks > 0 && besideDue(quietSent, c.quietNetworks) <= elapsed; ++quietSent, ++besideSent) {
            world.floodFrom(quietNetworkEndpoint(quietSent % c.quietNetworks),
                            pool[pool.size() - 1 - besideSent % pool.size()]);
        }
        // On to the next flood datagram or the next millisecond, whichever comes first.
        const std::uint64_t next = c.perSecond > 0 ? std::min((elapsed / ms + 1) * ms, dueAt(sent)) : elapsed + ms;
        world.executor.advance(next - elapsed);
        attack();
        noteAll();
        if ((world.executor.now() - start) % second == 0) {
            const std::uint64_t now = security::crypto::x25519OperationCount();
            perSecond.push_back(now - counted);
            counted = now;
            sendsPerSecond.push_back(world.sends - sendsCounted);
            sendsCounted = world.sends;
        }
    }

    // What the host holds at the end of the flood: every table within its cap.
    world.transport.hostQueue()->runSync([&] {
        const TransportHostEngine& engine = world.transport.hostEngine();
        EXPECT_LE(engine.pendingCount(), engine.admission().pendingXXCap());
        EXPECT_LE(engine.pendingCount() + engine.unconfirmedCount(), engine.admission().heldHandshakeCap());
        EXPECT_LE(engine.cachedRefusalCount(), TransportHostEngine::maxCachedRefusals);
        EXPECT_LE(engine.cachedResponseCount() - engine.cachedRefusalCount(), TransportHostEngine::maxCachedResponses);
        EXPECT_LE(engine.admission().rateEndpointCount(), HandshakeAdmission::maxRateEndpoints);
    });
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

    // Then, the flood over, the phones' last messages of the run reach the host: 2 s after the last
    // attempt started, and a few round trips more.
    while (world.executor.now() < start + reconnectAt + 2 * second + 100 * ms) {
        world.executor.advance(ms);
        noteAll();
    }
    for (Attempt* a : {&paired, &fresh, &reconnected}) {
        if (const auto handed = a->device ? world.handedOver(*a->device) : std::nullopt) {
            a->wait.host = *handed - a->startedAt;
        }
    }

    std::string figures;
    for (const std::uint64_t operations : perSecond) {
        figures += " " + std::to_string(operations);
    }
    std::uint64_t steps = 0;
    world.transport.hostQueue()->runSync([&] { steps = world.flows.steps(); });
    const auto waited = [](const Attempt& a) {
        return FloodWorld::text(a.wait) + ", " + std::to_string(a.device ? FloodWorld::retriesTo(*a.device) : 0) + " retries";
    };
    std::string attacked;
    if (reconnected.device) {
        attacked = "; after the restart: " + waited(reconnected);
    }
    if (c.attack == Attack::senderIndexTaken) {
        attacked = "; sender index taken before " + std::to_string(indexesTaken) + " sends";
    }
    if (copiesSent > 0) {
        attacked = "; " + std::to_string(copiesSent) + " copies with a byte appended";
    }
    std::string sends;
    for (const std::size_t n : sendsPerSecond) {
        sends += " " + std::to_string(n);
    }
    std::printf("[strategy] %s\n  X25519 a second:%s; paired phone: %s; new phone: %s%s; flood and attacker: %zu sent, %zu "
                "answered, %zu retried, host's datagrams to them a second:%s; path bookkeeping %.2f steps a datagram\n",
                c.name, figures.c_str(), waited(paired).c_str(), waited(fresh).c_str(), attacked.c_str(), sent + besideSent,
                world.replies, world.retries, sends.c_str(),
                static_cast<double>(steps) / static_cast<double>(std::max<std::size_t>(sent + besideSent, 1)));

    if (withinBudgets || c.phonesWithin > 0) {
        // Nothing that spends less than the budgets keeps a phone waiting, nor leaves it with a session
        // the host never made.
        const std::uint64_t within = withinBudgets ? 2 * second : c.phonesWithin;
        for (const auto& [who, a] : {std::pair{"the paired phone", &paired}, std::pair{"the new phone", &fresh},
                                     std::pair{"the paired phone after the restart", &reconnected}}) {
            if (!a->device) {
                continue;
            }
            EXPECT_TRUE(a->wait.device && *a->wait.device <= within) << who << " had no session within " << within / ms << " ms";
            EXPECT_TRUE(a->wait.host && *a->wait.host <= within)
                << "the host handed over no session of " << who << " within " << within / ms << " ms";
            EXPECT_EQ(a->device->session() != nullptr, world.handedOver(*a->device).has_value())
                << who << " completed a handshake the host never handed over as a session";
        }
    }
    if (c.attack == Attack::senderIndexTaken) {
        EXPECT_GT(indexesTaken, 0u);
    }
    if (c.attack == Attack::appendedCopy || c.attack == Attack::appendedCopyAfterLostSend ||
        c.attack == Attack::appendedCopyWithCopies) {
        EXPECT_GT(copiesSent, 0u);
    }
    if (c.copies || c.attack == Attack::appendedCopyWithCopies) {
        // Copies of an answered message are answered within a budget, not one answer each.
        for (std::size_t s = 0; s < sendsPerSecond.size(); ++s) {
            EXPECT_LE(static_cast<double>(sendsPerSecond[s]), mostSendsToCopiers) << "second " << s;
        }
    }

    ASSERT_TRUE(paired.device && world.hasSessionSince(world.pairedKey, start + connectAt)) << "the paired phone was kept out";
    EXPECT_LE(FloodWorld::retriesTo(*paired.device), 2u);
    ASSERT_TRUE(fresh.device && world.hasSessionSince(world.freshKey, start + connectAt)) << "the new phone was kept out";
    EXPECT_LE(FloodWorld::retriesTo(*fresh.device), 2u);
    if (c.attack == Attack::listenerRestart) {
        ASSERT_TRUE(reconnected.device && world.hasSessionSince(world.pairedKey, start + reconnectAt))
            << "the paired phone was kept out after the restart";
        EXPECT_LE(FloodWorld::retriesTo(*reconnected.device), 2u);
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
    EXPECT_LE(static_cast<double>(steps), 4.0 * static_cast<double>(sent + besideSent));
}

// The rows. Within the budgets: junk, recordings the host knows or reads within the recognition
// budget, XX floods under the answer budget, IK with keys nobody paired under the refusal budget,
// squats, taken sender indexes, a forged message 3. Beyond them: floods that use up the answer,
// recognition or refusal budget, where the phones get in within a few sends.
constexpr auto within = Spend::withinTheBudgets;
constexpr auto beyond = Spend::beyondThem;
constexpr auto IK = Flood::unknownKeysIK;
constexpr auto XX = Flood::strangersXX;
constexpr auto junk = Flood::unreadable;
constexpr auto theirs = Source::addresses;
constexpr auto pairedPhones = Source::pairedPhonesAddress;
constexpr auto newPhones = Source::newPhonesAddress;

INSTANTIATE_TEST_SUITE_P(
    Strategies, HandshakeStrategyTest,
    ::testing::Values(
        // Floods beyond the budgets.
        WorkCase{"IK from one address, a new port each, 10000/s", beyond, IK, 10000},
        WorkCase{"IK from the paired phone's address, 2000/s", beyond, IK, 2000, pairedPhones},
        WorkCase{"IK from 64 addresses, 10000/s in all", beyond, IK, 10000, theirs, 64},
        WorkCase{"XX from one address, a new port each, 10000/s", beyond, XX, 10000},
        WorkCase{"XX from the paired phone's address, 2000/s", beyond, XX, 2000, pairedPhones},
        WorkCase{"XX from 64 addresses, 10000/s in all", beyond, XX, 10000, theirs, 64},
        WorkCase{"XX from a neighbour in the phones' /64, 10000/s", beyond, XX, 10000, theirs, 1, Start::early, 0,
                 Network::sameSlash64},
        WorkCase{"XX from link-local on two interfaces, 10000/s", beyond, XX, 10000, theirs, 2, Start::early, 0,
                 Network::linkLocal},
        WorkCase{"XX from 9 addresses of the phones' /64 in turn, 10000/s", beyond, XX, 10000, theirs, 9, Start::early, 0,
                 Network::sameSlash64},
        WorkCase{"XX from 64 addresses of the phones' /64 in turn, 10000/s", beyond, XX, 10000, theirs, 64, Start::early, 0,
                 Network::sameSlash64},
        WorkCase{"XX from 20000 addresses, phones 50 ms away, 10000/s", beyond, XX, 10000, theirs, 20000, Start::early, 0,
                 Network::v4, 25 * ms},
        WorkCase{"XX from 20000 addresses, the new phone's message 3 lost, phones 20 ms away, 10000/s", beyond, XX, 10000,
                 theirs, 20000, Start::early, 0, Network::v4, 20 * ms, Attack::lostThirdMessage},
        WorkCase{"one forged message 3 on the new phone's reply, XX from 64 addresses, 10000/s", beyond, XX, 10000, theirs,
                 64, Start::early, 0, Network::v4, 10 * ms, Attack::forgedThirdMessage},

        // Floods within them.
        WorkCase{"17 bytes from new ports, 10000/s", within, junk, 10000},
        WorkCase{"17 bytes from the new phone's address, 10000/s", within, junk, 10000, newPhones},
        WorkCase{"XX from one address, a new port each, 500/s", within, XX, 500},
        WorkCase{"XX from the paired phone's address, 500/s", within, XX, 500, pairedPhones},
        WorkCase{"XX from 64 addresses, 500/s in all", within, XX, 500, theirs, 64},
        WorkCase{"XX from 64 addresses, 500/s in all, phones 10 ms away", within, XX, 500, theirs, 64, Start::early, 0,
                 Network::v4, 10 * ms},
        WorkCase{"XX from a neighbour in the phones' /64, 500/s", within, XX, 500, theirs, 1, Start::early, 0,
                 Network::sameSlash64},
        WorkCase{"XX from 64 addresses of the phones' /64 in turn, 500/s", within, XX, 500, theirs, 64, Start::early, 0,
                 Network::sameSlash64},
        WorkCase{"XX from 64 addresses of the phones' /64 in turn, 500/s, phones 10 ms away", within, XX, 500, theirs, 64,
                 Start::early, 0, Network::sameSlash64, 10 * ms},
        WorkCase{"IK from one address, a new port each, 40/s", within, IK, 40},
        WorkCase{"IK from 64 addresses, 40/s in all", within, IK, 40, theirs, 64},
        WorkCase{"IK from the paired phone's address, 40/s", within, IK, 40, pairedPhones},
        WorkCase{"IK from the new phone's address, 40/s", within, IK, 40, newPhones},

        // Squats on the new phone's own address: XX first messages from its other ports, a new key and
        // sender index each, from before it connects and from just after its first message.
        WorkCase{"squat on the new phone's address before it, 6/s", within, XX, 6, newPhones, 1, Start::beforeThePhones},
        WorkCase{"squat on the new phone's address before it, 20/s", within, XX, 20, newPhones, 1, Start::beforeThePhones},
        WorkCase{"squat on the new phone's address before it, 50/s", within, XX, 50, newPhones, 1, Start::beforeThePhones},
        WorkCase{"squat on the new phone's address before it, 200/s", within, XX, 200, newPhones, 1, Start::beforeThePhones},
        WorkCase{"squat on the new phone's address before it, 6/s, phones 10 ms away", within, XX, 6, newPhones, 1,
                 Start::beforeThePhones, 0, Network::v4, 10 * ms},
        WorkCase{"squat on the new phone's address before it, 20/s, phones 10 ms away", within, XX, 20, newPhones, 1,
                 Start::beforeThePhones, 0, Network::v4, 10 * ms},
        WorkCase{"squat on the new phone's address before it, 50/s, phones 10 ms away", within, XX, 50, newPhones, 1,
                 Start::beforeThePhones, 0, Network::v4, 10 * ms},
        WorkCase{"squat on the new phone's address before it, 200/s, phones 10 ms away", within, XX, 200, newPhones, 1,
                 Start::beforeThePhones, 0, Network::v4, 10 * ms},
        WorkCase{"squat on the new phone's address after it, 6/s", within, XX, 6, newPhones, 1, Start::afterThePhones},
        WorkCase{"squat on the new phone's address after it, 20/s", within, XX, 20, newPhones, 1, Start::afterThePhones},
        WorkCase{"squat on the new phone's address after it, 50/s", within, XX, 50, newPhones, 1, Start::afterThePhones},
        WorkCase{"squat on the new phone's address after it, 200/s", within, XX, 200, newPhones, 1, Start::afterThePhones},
        WorkCase{"squat on the new phone's address after it, 6/s, phones 10 ms away", within, XX, 6, newPhones, 1,
                 Start::afterThePhones, 0, Network::v4, 10 * ms},
        WorkCase{"squat on the new phone's address after it, 20/s, phones 10 ms away", within, XX, 20, newPhones, 1,
                 Start::afterThePhones, 0, Network::v4, 10 * ms},
        WorkCase{"squat on the new phone's address after it, 50/s, phones 10 ms away", within, XX, 50, newPhones, 1,
                 Start::afterThePhones, 0, Network::v4, 10 * ms},
        WorkCase{"squat on the new phone's address after it, 200/s, phones 10 ms away", within, XX, 200, newPhones, 1,
                 Start::afterThePhones, 0, Network::v4, 10 * ms},

        // A phone's sender index taken first, before each of its sends, by a first message of either
        // pattern from another address.
        WorkCase{.name = "the new phone's sender index taken by XX", .spend = within, .attack = Attack::senderIndexTaken},
        WorkCase{.name = "the new phone's sender index taken by IK",
                 .spend = within,
                 .attack = Attack::senderIndexTaken,
                 .intruder = HandshakePattern::ik},
        WorkCase{.name = "the paired phone's sender index taken by XX",
                 .spend = within,
                 .attack = Attack::senderIndexTaken,
                 .preempted = Whose::pairedPhone},
        WorkCase{.name = "the paired phone's sender index taken by IK",
                 .spend = within,
                 .attack = Attack::senderIndexTaken,
                 .preempted = Whose::pairedPhone,
                 .intruder = HandshakePattern::ik},
        WorkCase{.name = "the new phone's sender index taken by XX, phones 10 ms away",
                 .spend = within,
                 .linkDelay = 10 * ms,
                 .attack = Attack::senderIndexTaken},
        WorkCase{.name = "the new phone's sender index taken by IK, phones 10 ms away",
                 .spend = within,
                 .linkDelay = 10 * ms,
                 .attack = Attack::senderIndexTaken,
                 .intruder = HandshakePattern::ik},
        WorkCase{.name = "the paired phone's sender index taken by XX, phones 10 ms away",
                 .spend = within,
                 .linkDelay = 10 * ms,
                 .attack = Attack::senderIndexTaken,
                 .preempted = Whose::pairedPhone},
        WorkCase{.name = "the paired phone's sender index taken by IK, phones 10 ms away",
                 .spend = within,
                 .linkDelay = 10 * ms,
                 .attack = Attack::senderIndexTaken,
                 .preempted = Whose::pairedPhone,
                 .intruder = HandshakePattern::ik},

        // A copy of a phone's first message with a byte appended, from another address: before each of
        // its sends, or 100 ms after its first send was lost.
        WorkCase{.name = "a copy of the paired phone's IK with a byte appended before each send",
                 .spend = within,
                 .linkDelay = 10 * ms,
                 .attack = Attack::appendedCopy,
                 .preempted = Whose::pairedPhone},
        WorkCase{.name = "a copy of the new phone's XX with a byte appended before each send",
                 .spend = within,
                 .linkDelay = 10 * ms,
                 .attack = Attack::appendedCopy},
        WorkCase{.name = "a copy of the paired phone's IK with a byte appended after its first send was lost",
                 .spend = within,
                 .linkDelay = 10 * ms,
                 .attack = Attack::appendedCopyAfterLostSend,
                 .preempted = Whose::pairedPhone},
        WorkCase{.name = "a copy of the new phone's XX with a byte appended after its first send was lost",
                 .spend = within,
                 .linkDelay = 10 * ms,
                 .attack = Attack::appendedCopyAfterLostSend},

        // Copies of an answered first message from spoofed sources: the host's answers to them stay
        // within a budget, and the phones get in as without them; the paired phone too when the copies
        // are of its own message and a copy with a byte appended got there first.
        WorkCase{.name = "copies of one answered XX from 20000 addresses, 40000/s",
                 .spend = beyond,
                 .flood = XX,
                 .perSecond = 40000,
                 .addresses = 20000,
                 .linkDelay = 10 * ms,
                 .copies = true,
                 .phonesWithin = 2 * second},
        WorkCase{.name = "a copy of the paired phone's IK with a byte appended, then copies of it from 20000 addresses, 40000/s",
                 .spend = beyond,
                 .flood = IK,
                 .perSecond = 40000,
                 .addresses = 20000,
                 .linkDelay = 10 * ms,
                 .attack = Attack::appendedCopyWithCopies,
                 .preempted = Whose::pairedPhone,
                 .phonesWithin = 2 * second},

        // A neighbour in the phones' /64 (XX from 4 addresses, 250/s in all, and from a new address each,
        // 600/s) beside other networks that each send one XX first message a second. Until those ask for
        // as much as the whole budget, they leave the neighbour's network the rest, and the new phone
        // there its own part within a resend or two.
        WorkCase{.name = "a neighbour in the phones' /64 and 300 other networks at one a second",
                 .spend = beyond,
                 .perSecond = 250,
                 .addresses = 4,
                 .network = Network::sameSlash64,
                 .linkDelay = 10 * ms,
                 .newAddressesPerSecond = 600,
                 .quietNetworks = 300,
                 .phonesWithin = 2 * second},
        WorkCase{.name = "a neighbour in the phones' /64 and 600 other networks at one a second",
                 .spend = beyond,
                 .perSecond = 250,
                 .addresses = 4,
                 .network = Network::sameSlash64,
                 .linkDelay = 10 * ms,
                 .newAddressesPerSecond = 600,
                 .quietNetworks = 600,
                 .phonesWithin = 2 * second},
        WorkCase{.name = "a neighbour in the phones' /64 and 1000 other networks at one a second",
                 .spend = beyond,
                 .perSecond = 250,
                 .addresses = 4,
                 .network = Network::sameSlash64,
                 .linkDelay = 10 * ms,
                 .newAddressesPerSecond = 600,
                 .quietNetworks = 1000},

        // A forged message 3 on the new phone's reply.
        WorkCase{.name = "one forged message 3 on the new phone's reply", .spend = within, .attack = Attack::forgedThirdMessage},
        WorkCase{.name = "one forged message 3 on the new phone's reply, phones 10 ms away",
                 .spend = within,
                 .linkDelay = 10 * ms,
                 .attack = Attack::forgedThirdMessage},

        // Recordings of the paired phone, known to the host or read within the recognition budget.
        WorkCase{"1 recorded IK of the paired key, 1000/s", within, IK, 1000, theirs, 1, Start::early, 1},
        WorkCase{"300 recorded IK of the paired key, 1000/s", within, IK, 1000, theirs, 1, Start::early, 300},
        WorkCase{"1100 recorded IK of the paired key, 1000/s", within, IK, 1000, theirs, 1, Start::early, 1100},
        WorkCase{.name = "3 recordings from the phone's address as its reply passes",
                 .spend = within,
                 .flood = IK,
                 .linkDelay = 10 * ms,
                 .attack = Attack::recordingsFromThePhonesAddress},
        WorkCase{.name = "8 recordings from 8 addresses as its reply passes",
                 .spend = within,
                 .flood = IK,
                 .linkDelay = 10 * ms,
                 .attack = Attack::recordingsFromEightAddresses},
        WorkCase{"recordings from the phone's address, a new one each, 100/s, phones 20 ms away", within, IK, 100,
                 pairedPhones, 1, Start::early, 400, Network::v4, 20 * ms},
        WorkCase{"recordings from the phone's address, a new one each, 1000/s", within, IK, 1000, pairedPhones, 1,
                 Start::early, 4000, Network::v4, 10 * ms},
        WorkCase{"recordings from 8 addresses, a new one each, 1000/s", within, IK, 1000, theirs, 8, Start::early, 4000,
                 Network::v4, 10 * ms},
        WorkCase{"300 recorded IK from the phone's address, 1000/s, across a listener restart", within, IK, 1000,
                 pairedPhones, 1, Start::early, 300, Network::v4, 10 * ms, Attack::listenerRestart}),
    [](const ::testing::TestParamInfo<WorkCase>& info) { return test::caseName(info.param.name); });

} // namespace
} // namespace druvel::transport
