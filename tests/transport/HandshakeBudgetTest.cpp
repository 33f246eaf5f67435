// The host's handshake work under sustained floods, on virtual time with the real host engine and real
// client engines: whatever arrives, from one address with a new port each time, from the paired
// phone's own address, from many addresses, or junk, the paired phone gets in within a few sends, a
// new phone too, and the X25519 operations the host performs each virtual second stay within the
// budgets. Also the fair-share budget itself and the keys addresses share it under.

#include "security/Crypto.h"
#include "security/InMemoryPairedPeerStore.h"
#include "security/NoiseHandshakeFactory.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/SimulatedHostTransport.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "transport/HandshakeAdmission.h"
#include "transport/HandshakeBudget.h"
#include "transport/TransportClientEngine.h"
#include "transport/TransportHostEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::HandshakePattern;
using test::Flood;
using testsupport::FakeDatagramPath;
using testsupport::SimulatedHostTransport;

constexpr std::uint64_t ms = 1000;
constexpr std::uint64_t second = 1000 * ms;

TEST(HandshakeBudgetTest, AnAddressAskingWithoutPauseGetsItsShareAndAQuietOneStillFindsItsOwn) {
    HandshakeBudget budget(1000, 20 * ms, 64);
    std::map<std::string, std::size_t> granted;
    // Three seconds: the flooder asks 10,000 times a second, the quiet address once every 100 ms.
    for (std::uint64_t now = 0; now < 3 * second; now += 100) {
        granted["flood"] += budget.take("flood", now) ? 1 : 0;
        if (now % (100 * ms) == 0) {
            granted["quiet"] += budget.take("quiet", now) ? 1 : 0;
        }
    }
    EXPECT_EQ(granted["quiet"], 30u);
    // Half of 1,000 a second while both ask, plus the bursts: never the whole budget.
    EXPECT_GE(granted["flood"], 1400u);
    EXPECT_LE(granted["flood"], 1600u);
}

TEST(HandshakeBudgetTest, ManyAddressesTogetherGetNoMoreThanTheBudgetAndTheTableStaysBounded) {
    HandshakeBudget budget(1000, 20 * ms, 64);
    std::size_t granted = 0;
    std::uint32_t address = 0;
    // 20,000 a second, every one from an address not seen before: the table turns over every 64.
    for (std::uint64_t now = 0; now < 2 * second; now += 50) {
        granted += budget.take("10.0." + std::to_string(address / 256) + "." + std::to_string(address % 256), now) ? 1 : 0;
        address += 1;
        ASSERT_LE(budget.addressCount(), 64u);
    }
    // The host's own bucket: 1,000 a second plus its burst of 20 ms.
    EXPECT_LE(granted, 2020u);
    EXPECT_GE(granted, 1900u);
    // A new address still gets a share while the table is full.
    EXPECT_TRUE(budget.take("192.0.2.1", 2 * second + 10 * ms));
}

TEST(HandshakeAdmissionTest, AddressesShareUnderTheirIPv6Slash64OrAsTheyAre) {
    struct Row {
        const char* source;
        const char* key;
    };
    for (const Row& row : {Row{"192.0.2.7", "192.0.2.7"},
                           Row{"[2001:db8:1:2:aaaa:bbbb:cccc:dddd]", "2001:db8:1:2::/64"},
                           Row{"[2001:db8:1:2::1]", "2001:db8:1:2::/64"},
                           Row{"[fe80::1%eth0]", "fe80::/64"},
                           Row{"[2001:db8:1:3::1]", "2001:db8:1:3::/64"},
                           Row{"fake", "fake"}}) {
        EXPECT_EQ(HandshakeAdmission::shareKey(row.source), row.key) << row.source;
    }
}

// The host's transport with a paired phone, flooded on virtual time; the flood's datagrams are made
// before anything is counted, so that every X25519 operation counted is the host's (or one of the
// two phones' few).
struct BudgetWorld {
    BudgetWorld()
        : transport(executor, hostKey, store,
                    [this](const std::shared_ptr<UDPTransportSession>& session) {
                        hostSessions[session->remoteStaticKey()->rawRepresentation] = executor.now();
                    },
                    {}) {
        store->save(test::pairedPeer(pairedKey.publicKey()));
    }

    // As the UDP listener does for a datagram from an endpoint it has no path for.
    void floodFrom(const std::string& endpoint, const Bytes& datagram) {
        transport.hostQueue()->runSync([&] {
            TransportHostEngine& engine = transport.hostEngine();
            if (engine.acceptsNewFlow(datagram)) {
                engine.handleDatagram(datagram, std::make_shared<FakeDatagramPath>(endpoint));
            }
        });
    }

    bool hasSession(const security::StaticKeyPair& key, std::uint64_t since) const {
        const auto it = hostSessions.find(key.publicKey());
        return it != hostSessions.end() && it->second >= since;
    }
    static std::size_t retriesTo(const SimulatedHostTransport::Device& device) {
        const auto& sent = device.fromHost().sent;
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const auto& s) {
            return !s.datagram.empty() && s.datagram[0] == rawValue(PacketKind::retry);
        }));
    }

    testsupport::ManualExecutor executor;
    security::StaticKeyPair hostKey = security::StaticKeyPair::generate();
    security::StaticKeyPair pairedKey = security::StaticKeyPair::generate();
    security::StaticKeyPair freshKey = security::StaticKeyPair::generate();
    std::shared_ptr<security::InMemoryPairedPeerStore> store = std::make_shared<security::InMemoryPairedPeerStore>();
    std::map<Bytes, std::uint64_t> hostSessions; // remote key -> when the owner last got a session
    SimulatedHostTransport transport;
};

struct WorkCase {
    const char* name;
    Flood flood;
    std::size_t perSecond; // in all
    std::size_t addresses; // flood addresses; 0: the paired phone's own address
};

// The phones' addresses; the flood's are 10.9.x.y.
const std::string phoneAddress = "192.168.1.20";
const std::string freshAddress = "192.168.1.30";

std::string floodEndpoint(const WorkCase& c, std::size_t i) {
    const std::string port = ":" + std::to_string(1024 + i % 60000);
    if (c.addresses == 0) {
        return phoneAddress + port;
    }
    const std::size_t a = i % c.addresses;
    return "10.9." + std::to_string(a / 256) + "." + std::to_string(a % 256) + port;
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

class HandshakeWorkTest : public ::testing::TestWithParam<WorkCase> {};

TEST_P(HandshakeWorkTest, ThePairedPhoneGetsInWithinAFewSendsAndTheHostsWorkStaysWithinTheBudget) {
    const WorkCase& c = GetParam();
    BudgetWorld world;
    const std::vector<Bytes>& pool = floodPool(c.flood, world.hostKey.publicKey());

    // The flood runs for four virtual seconds, sent millisecond by millisecond; after 1.5 s the paired
    // phone (IK) and a new phone (XX, from an address of its own) connect.
    const std::uint64_t duration = 4 * second;
    const std::uint64_t connectAt = 1500 * ms;
    std::shared_ptr<SimulatedHostTransport::Device> paired;
    std::shared_ptr<SimulatedHostTransport::Device> fresh;
    std::size_t sent = 0;
    std::vector<std::uint64_t> perSecond; // X25519 operations of each virtual second
    std::uint64_t counted = security::crypto::x25519OperationCount();
    const std::uint64_t start = world.executor.now();
    while (world.executor.now() < start + duration) {
        const std::uint64_t elapsed = world.executor.now() - start;
        if (elapsed == connectAt) {
            paired = world.transport.connect(world.pairedKey, protocol::StaticPublicKey{world.hostKey.publicKey()}, {},
                                             phoneAddress + ":40001");
            fresh = world.transport.connect(world.freshKey, std::nullopt, {}, freshAddress + ":40002");
        }
        const std::size_t due = static_cast<std::size_t>(c.perSecond * (elapsed + ms) / second);
        for (; sent < due; ++sent) {
            world.floodFrom(floodEndpoint(c, sent), pool[sent % pool.size()]);
        }
        world.executor.advance(1 * ms);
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
    std::printf("[work] %-44s X25519 a second:%s; paired phone %zu retries, new phone %zu\n", c.name, figures.c_str(),
                paired ? BudgetWorld::retriesTo(*paired) : 0, fresh ? BudgetWorld::retriesTo(*fresh) : 0);

    ASSERT_TRUE(paired && world.hasSession(world.pairedKey, start + connectAt)) << "the paired phone was kept out";
    EXPECT_LE(BudgetWorld::retriesTo(*paired), 2u);
    ASSERT_TRUE(fresh && world.hasSession(world.freshKey, start + connectAt)) << "the new phone was kept out";
    EXPECT_LE(BudgetWorld::retriesTo(*fresh), 2u);

    // Each read under the recognition budget is two operations at most (es, ss), each first message
    // read and answered under an address's share five at most (an IK read, then a key pair and two
    // agreements), each refusal three more; bursts add a budget's 20 ms; the two phones need ten.
    const HandshakeAdmission::Budgets budgets;
    const auto withBurst = [](double rate) {
        return rate + std::max(HandshakeBudget::minimumBurst, rate * HandshakeAdmission::budgetBurst / 1e6);
    };
    const double bound = 2 * withBurst(budgets.recognitionsPerSecond) + 5 * withBurst(budgets.handshakesPerSecond) +
                         3 * withBurst(budgets.refusalsPerSecond) + 10;
    for (std::size_t s = 0; s < perSecond.size(); ++s) {
        EXPECT_LE(static_cast<double>(perSecond[s]), bound) << "second " << s;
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
                      WorkCase{"17 bytes from new ports, 10000/s", Flood::unreadable, 10000, 1}),
    [](const ::testing::TestParamInfo<WorkCase>& info) { return test::caseName(info.param.name); });

} // namespace
} // namespace druvel::transport
