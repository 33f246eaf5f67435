// The host engine and the client engine talking to each other over a simulated link that drops,
// duplicates or holds back one handshake datagram: both sides end up established on the same
// handshake, and a ping from the client's owner is answered with a pong by the host's owner.

#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "transport/TransportClientEngine.h"
#include "transport/TransportHostEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::HandshakePattern;
using testsupport::RecordingTransportSessionDelegate;

constexpr std::uint64_t ms = 1000;

enum class Fault { drop, duplicate, reorder };
enum class Direction { toHost, toClient };

struct InteropCase {
    HandshakePattern pattern;
    Direction direction;
    int nth; // which handshake datagram in that direction, from 1
    Fault fault;
};

std::string caseName(const ::testing::TestParamInfo<InteropCase>& info) {
    const InteropCase& c = info.param;
    std::string name = c.pattern == HandshakePattern::ik ? "IK" : "XX";
    name += c.direction == Direction::toHost ? "_ToHost" : "_ToClient";
    name += std::to_string(c.nth);
    name += c.fault == Fault::drop ? "_Dropped" : c.fault == Fault::duplicate ? "_Duplicated" : "_Reordered";
    return name;
}

// One direction of the link: 5 ms of latency, and the fault applied to one handshake datagram. A held
// datagram goes after the next data packet, or after 300 ms when none comes.
class FaultyLink {
public:
    FaultyLink(std::shared_ptr<platform::SerialQueue> to, std::function<void(const Bytes&)> receive,
               std::optional<InteropCase> fault)
        : to_(std::move(to)), receive_(std::move(receive)), fault_(fault) {}

    void carry(const Bytes& datagram) {
        const bool handshake = !datagram.empty() && datagram[0] == 1;
        if (handshake && fault_ && ++handshakes_ == fault_->nth) {
            applied = true;
            switch (fault_->fault) {
            case Fault::drop: return;
            case Fault::duplicate:
                schedule(datagram);
                schedule(datagram);
                return;
            case Fault::reorder:
                held_ = datagram;
                to_->postAfter(std::chrono::microseconds(300 * ms), [this] { release(); });
                return;
            }
        }
        schedule(datagram);
        if (!handshake && held_) {
            release();
        }
    }

    bool applied = false;

private:
    void schedule(const Bytes& datagram) {
        to_->postAfter(std::chrono::microseconds(5 * ms), [this, datagram] { receive_(datagram); });
    }
    void release() {
        if (held_) {
            schedule(*held_);
            held_.reset();
        }
    }

    std::shared_ptr<platform::SerialQueue> to_;
    std::function<void(const Bytes&)> receive_;
    std::optional<InteropCase> fault_;
    int handshakes_ = 0;
    std::optional<Bytes> held_;
};

struct HandshakeInteropTest : ::testing::TestWithParam<InteropCase> {};

TEST_P(HandshakeInteropTest, BothSidesEstablishOnOneHandshakeAndAPingIsAnswered) {
    const InteropCase& c = GetParam();
    test::HandshakeWorld world;
    world.pairClient();
    const auto hostOwnerQueue = world.executor.makeQueue("druvel.session");
    const auto clientOwnerQueue = world.executor.makeQueue("client.owner");

    // Each side sends on its own path object to the other.
    auto hostSide = world.path("client 192.168.1.20:50000"); // the host's path to the client
    auto clientSide = world.path("host 192.168.1.10:57890"); // the client's path to the host

    std::shared_ptr<TransportHostEngine> host;
    std::shared_ptr<TransportClientEngine> client;
    auto hostDelegate = std::make_shared<RecordingTransportSessionDelegate>();
    auto clientDelegate = std::make_shared<RecordingTransportSessionDelegate>();
    std::vector<std::shared_ptr<UDPTransportSession>> hostSessions;
    std::vector<TransportClientEngine::Outcome> outcomes;

    hostDelegate->onMessage = [](const std::shared_ptr<TransportSession>& session, const protocol::SessionMessage& m) {
        if (const auto* ping = std::get_if<protocol::Ping>(&m)) {
            session->send(protocol::Pong{ping->id, ping->clientSendTime, {1}, {2}});
        }
    };

    FaultyLink toHost(world.hostQueue, [&](const Bytes& d) { host->handleDatagram(d, hostSide); },
                      c.direction == Direction::toHost ? std::optional(c) : std::nullopt);
    FaultyLink toClient(world.clientQueue, [&](const Bytes& d) { client->handleDatagram(d, clientSide); },
                        c.direction == Direction::toClient ? std::optional(c) : std::nullopt);
    hostSide->setForward([&](const Bytes& d) { toClient.carry(d); });
    clientSide->setForward([&](const Bytes& d) { toHost.carry(d); });

    host = std::make_shared<TransportHostEngine>(
        world.hostExecutor, world.hostFactory, world.store, world.messageCodec, world.metadataCodec, "Studio",
        TransportConfiguration{}, [&](const std::shared_ptr<UDPTransportSession>& session) {
            session->setDelegate(hostDelegate, hostOwnerQueue);
            hostSessions.push_back(session);
        });
    std::optional<protocol::StaticPublicKey> expected;
    if (c.pattern == HandshakePattern::ik) {
        expected = protocol::StaticPublicKey{world.hostKey.publicKey()};
    }
    client = std::make_shared<TransportClientEngine>(
        world.clientExecutor, world.clientFactory, expected, world.messageCodec, world.metadataCodec,
        TransportConfiguration{}, std::vector<TransportClientEngine::Candidate>{{clientSide, true}},
        [&](TransportClientEngine::Outcome outcome) {
            if (const auto* session = std::get_if<std::shared_ptr<UDPTransportSession>>(&outcome)) {
                (*session)->setDelegate(clientDelegate, clientOwnerQueue);
            }
            outcomes.push_back(std::move(outcome));
        });
    world.clientQueue->runSync([&] { client->start(); });
    world.executor.advance(3000 * ms);

    EXPECT_TRUE(toHost.applied || toClient.applied);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<UDPTransportSession>>(outcomes[0]))
        << std::get<TransportConnectError>(outcomes[0]).description();
    const auto clientSession = std::get<std::shared_ptr<UDPTransportSession>>(outcomes[0]);
    ASSERT_EQ(hostSessions.size(), 1u);
    const auto hostSession = hostSessions[0];
    EXPECT_EQ(hostSession->handshakeHash(), clientSession->handshakeHash());
    EXPECT_EQ(hostSession->remoteStaticKey()->rawRepresentation, world.clientKey.publicKey());
    EXPECT_EQ(clientSession->remoteStaticKey()->rawRepresentation, world.hostKey.publicKey());
    EXPECT_TRUE(hostSession->state().is<TransportState::Established>());
    EXPECT_TRUE(clientSession->state().is<TransportState::Established>());
    if (c.pattern == HandshakePattern::xx) {
        EXPECT_EQ(clientSession->remoteHostName(), "Studio");
    }

    clientSession->send(protocol::Ping{77, {123}});
    world.executor.advance(500 * ms);
    bool answered = false;
    for (const auto& message : clientDelegate->messages()) {
        if (const auto* pong = std::get_if<protocol::Pong>(&message)) {
            answered = pong->id == 77 && pong->clientSendTime.rawValue == 123;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(clientDelegate->states().front(), TransportState::established(c.pattern == HandshakePattern::ik));
    EXPECT_EQ(hostDelegate->states().front(), TransportState::established(true));

    world.hostQueue->runSync([&] { host->closeAll(protocol::GoodbyeReason::hostShuttingDown); });
    world.executor.advance(100 * ms);
    EXPECT_EQ(clientSession->state(),
              TransportState::closed(TransportCloseReason::remote(protocol::GoodbyeReason::hostShuttingDown)));
}

std::vector<InteropCase> interopCases() {
    std::vector<InteropCase> cases;
    for (const Fault fault : {Fault::drop, Fault::duplicate, Fault::reorder}) {
        cases.push_back({HandshakePattern::ik, Direction::toHost, 1, fault});
        cases.push_back({HandshakePattern::ik, Direction::toClient, 1, fault});
        cases.push_back({HandshakePattern::xx, Direction::toHost, 1, fault});
        cases.push_back({HandshakePattern::xx, Direction::toClient, 1, fault});
        cases.push_back({HandshakePattern::xx, Direction::toHost, 2, fault});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(HandshakeDatagramFaults, HandshakeInteropTest, ::testing::ValuesIn(interopCases()), caseName);

} // namespace
} // namespace druvel::transport
