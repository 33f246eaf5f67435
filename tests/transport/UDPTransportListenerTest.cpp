// The host's UDP listener on loopback with the real host engine: readiness and the bound port,
// refused starts, flows and their pruning, answers from the address the client aimed at, stop with
// live sessions.

#include "protocol/HandshakeEnvelope.h"
#include "protocol/ProtocolVersion.h"
#include "tests/support/LoopbackUDP.h"
#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/transport/UDPTestWorld.h"
#include "transport/HandshakeAdmission.h"
#include "transport/PacketCodec.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using testsupport::LoopbackSocket;
using testsupport::waitFor;
using test::UDPWorld;

// An XX first message as a client writes it.
Bytes xxFirstMessage(const UDPWorld& world, std::uint32_t senderIndex) {
    protocol::HandshakeEnvelope envelope;
    envelope.protocolVersion = protocol::ProtocolVersion::current();
    envelope.pattern = protocol::HandshakePattern::xx;
    envelope.senderIndex = senderIndex;
    const Bytes prologue = PacketCodec::handshakePrologue(PacketCodec::encodeHandshake(envelope));
    security::NoiseHandshakeFactory factory(world.clientKey);
    auto state = factory.makeInitiator(std::nullopt, prologue);
    envelope.noiseMessage = state->writeMessage({});
    return PacketCodec::encodeHandshake(envelope);
}

struct ListenerTest : ::testing::Test {
    std::uint16_t startListener() {
        listener->start(0, std::nullopt, [this](const std::shared_ptr<TransportSession>& session) {
            std::lock_guard guard(sessionsLock);
            sessions.push_back(session);
        });
        return listener->waitUntilReady();
    }

    UDPWorld world;
    std::shared_ptr<UDPTransportListener> listener = world.makeListener();
    std::mutex sessionsLock;
    std::vector<std::shared_ptr<TransportSession>> sessions;
};

TEST_F(ListenerTest, PortZeroBindsAFreePortThatWaitersLearnBeforeAndAfterReadiness) {
    std::promise<std::uint16_t> early;
    listener->waitUntilReady([&](std::uint16_t port, std::optional<ListenerError> failure) {
        EXPECT_FALSE(failure);
        early.set_value(port);
    });
    const std::uint16_t late = startListener();
    EXPECT_NE(late, 0);
    EXPECT_EQ(early.get_future().get(), late);
    EXPECT_EQ(listener->waitUntilReady(), late);
    EXPECT_EQ(listener->boundPort(), late);
}

TEST_F(ListenerTest, ASecondStartAndAnOccupiedPortAreRefused) {
    const std::uint16_t port = startListener();
    try {
        listener->start(0, std::nullopt, {});
        FAIL() << "a second start went through";
    } catch (const ListenerError& error) {
        EXPECT_EQ(error.errorCase(), ListenerError::Case::alreadyStarted);
        EXPECT_EQ(error.description(), "alreadyStarted");
    }
    EXPECT_EQ(listener->waitUntilReady(), port); // unchanged

    // No address reuse: a second host on the same port fails instead of sharing the datagrams.
    auto second = world.makeListener();
    try {
        second->start(port, std::nullopt, {});
        FAIL() << "two listeners share port " << port;
    } catch (const ListenerError& error) {
        EXPECT_EQ(error.errorCase(), ListenerError::Case::failed);
        EXPECT_EQ(error.description(), "failed(\"Address already in use\")");
    }
    // A failed start still counts as the one start.
    EXPECT_THROW(second->start(0, std::nullopt, {}), ListenerError);
}

TEST_F(ListenerTest, AnswersLeaveFromTheAddressTheClientAimedAtAndFlowsAreDescribedByInterfaceAndPeer) {
    const std::uint16_t port = startListener();
    struct Case {
        std::string clientAddress;
        std::string target;
        std::string description;
    };
    LoopbackSocket v4("127.0.0.1");
    LoopbackSocket v6("::1");
    const std::vector<std::pair<LoopbackSocket*, Case>> cases{
        {&v4, {"127.0.0.1", "127.0.0.2", "lo 127.0.0.1:" + std::to_string(v4.port())}},
        {&v6, {"::1", "::1", "lo [::1]:" + std::to_string(v6.port())}},
    };
    std::uint32_t index = 1;
    for (const auto& [socket, c] : cases) {
        SCOPED_TRACE(c.target);
        socket->sendTo(c.target, port, xxFirstMessage(world, index++));
        const auto reply = socket->receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->from, c.target);
        EXPECT_EQ(reply->fromPort, port);
        EXPECT_EQ(PacketCodec::decodeHandshake(reply->bytes).messageIndex, 1);
        const auto descriptions = world.onHostQueue([&] { return listener->pathDescriptions(); });
        EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), c.description), descriptions.end());
    }
}

TEST_F(ListenerTest, IdleFlowsArePrunedPastSixteenWhileFlowsInUseStayAndANewFlowLosesNothing) {
    const std::uint16_t port = startListener();
    // Three flows with a pending handshake each: in use.
    std::vector<std::unique_ptr<LoopbackSocket>> busy;
    for (std::uint32_t i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<LoopbackSocket>());
        busy.back()->sendTo("127.0.0.1", port, xxFirstMessage(world, 100 + i));
        ASSERT_TRUE(busy.back()->receive());
    }
    // Datagrams from new endpoints that could lead nowhere make no flow at all.
    std::vector<std::unique_ptr<LoopbackSocket>> junk;
    for (const Bytes& datagram : {Bytes{0xEE, 0x01}, Bytes(17, 0x01), Bytes(40, 0x02)}) {
        junk.push_back(std::make_unique<LoopbackSocket>());
        junk.back()->sendTo("127.0.0.1", port, datagram);
    }
    ASSERT_TRUE(waitFor([&] { return world.onHostQueue([&] { return listener->engine()->droppedCount(); }) == 3; }));
    EXPECT_EQ(world.onHostQueue([&] { return listener->pathCount(); }), 3u);
    // Thirteen idle flows (first messages of the right size that fail to read) bring the count to
    // sixteen: nothing is pruned yet.
    protocol::HandshakeEnvelope unreadable = PacketCodec::decodeHandshake(xxFirstMessage(world, 300));
    unreadable.pattern = protocol::HandshakePattern::ik;
    unreadable.noiseMessage = Bytes(HandshakeAdmission::minFirstMessageIK, 0x01);
    std::vector<std::unique_ptr<LoopbackSocket>> idle;
    for (int i = 0; i < 13; ++i) {
        idle.push_back(std::make_unique<LoopbackSocket>());
        idle.back()->sendTo("127.0.0.1", port, PacketCodec::encodeHandshake(unreadable));
    }
    ASSERT_TRUE(waitFor([&] { return world.onHostQueue([&] { return listener->pathCount(); }) == 16; }));

    // The seventeenth flow's first datagram is a handshake: it is answered, and the idle flows go.
    LoopbackSocket newcomer;
    newcomer.sendTo("127.0.0.1", port, xxFirstMessage(world, 200));
    const auto reply = newcomer.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(PacketCodec::decodeHandshake(reply->bytes).receiverIndex, 200u);
    EXPECT_EQ(world.onHostQueue([&] { return listener->pathCount(); }), 4u);
    EXPECT_EQ(world.onHostQueue([&] { return listener->engine()->pendingCount(); }), 4u);
}

TEST_F(ListenerTest, TruncatedDatagramsAreDroppedAndCounted) {
    const std::uint16_t port = startListener();
    LoopbackSocket socket;
    socket.sendTo("127.0.0.1", port, Bytes(UDPSocket::receiveBufferSize + 1, 0x42));
    socket.sendTo("127.0.0.1", port, xxFirstMessage(world, 7));
    ASSERT_TRUE(socket.receive());
    EXPECT_EQ(world.onHostQueue([&] { return listener->truncatedCount(); }), 1u);
}

TEST_F(ListenerTest, AdvertisementsArePublishedWithTheBoundPortReplacedAndWithdrawnAtStop) {
    const protocol::BonjourAdvertisement first{"Studio", {{"v", "1"}, {"fp", "ab"}, {"pm", "0"}}};
    const protocol::BonjourAdvertisement second{"Studio", {{"v", "1"}, {"fp", "ab"}, {"pm", "1"}}};
    listener->start(0, first, {});
    const std::uint16_t port = listener->waitUntilReady();
    listener->updateAdvertisement(second);
    listener->updateAdvertisement(std::nullopt);
    listener->stop();
    listener->updateAdvertisement(first); // after stop: nothing
    world.onHostQueue([] { return 0; });
    const auto calls = world.advertiser->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].advertisement, first);
    EXPECT_EQ(calls[0].port, port);
    EXPECT_EQ(calls[1].advertisement, second);
    EXPECT_FALSE(calls[2].advertisement);
    EXPECT_FALSE(calls[3].advertisement); // the stop withdraws
}

TEST_F(ListenerTest, StopClosesEachLiveSessionWithItsClosePacketsAndAnswersNothingAfterwards) {
    world.pairClient();
    const std::uint16_t port = startListener();
    auto connector = world.makeConnector();
    testsupport::LoopbackRelay relayA(port);
    testsupport::LoopbackRelay relayB(port);
    auto delegateA = std::make_shared<testsupport::RecordingTransportSessionDelegate>();
    auto delegateB = std::make_shared<testsupport::RecordingTransportSessionDelegate>();
    auto delegateQueue = std::make_shared<platform::AsioSerialQueue>("test.delegate");
    auto clientA = connector->connectSession({protocol::HostEndpoint::hostPort("127.0.0.1", relayA.port())},
                                             protocol::StaticPublicKey{world.hostKey.publicKey()});
    auto clientB = connector->connectSession({protocol::HostEndpoint::hostPort("127.0.0.1", relayB.port())},
                                             std::nullopt);
    clientA->setDelegate(delegateA, delegateQueue);
    clientB->setDelegate(delegateB, delegateQueue);
    // Both sessions live on the host (IK confirmed by the client's first data packet).
    clientA->send(protocol::SessionMessage{protocol::Ping{1, {}}});
    clientB->send(protocol::SessionMessage{protocol::Ping{2, {}}});
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard guard(sessionsLock);
        return sessions.size() == 2;
    }));

    const std::uint64_t beforeA = relayA.toClient();
    const std::uint64_t beforeB = relayB.toClient();
    listener->stop();
    const auto closedByHost = [](const testsupport::RecordingTransportSessionDelegate& delegate) {
        const auto states = delegate.states();
        return !states.empty() && states.back() == TransportState::closed(TransportCloseReason{
                                                      TransportCloseReason::Remote{protocol::GoodbyeReason::hostShuttingDown}});
    };
    ASSERT_TRUE(waitFor([&] { return closedByHost(*delegateA) && closedByHost(*delegateB); }));
    EXPECT_GE(relayA.toClient() - beforeA, 2u);
    EXPECT_GE(relayB.toClient() - beforeB, 2u);

    // Once the flows are cancelled the socket is closed: a new handshake gets no answer.
    ASSERT_TRUE(waitFor([&] { return world.onHostQueue([&] { return listener->pathCount(); }) == 0; }));
    LoopbackSocket late;
    late.sendTo("127.0.0.1", port, xxFirstMessage(world, 9));
    EXPECT_FALSE(late.receive(std::chrono::milliseconds(300)));
}

} // namespace
} // namespace druvel::transport
