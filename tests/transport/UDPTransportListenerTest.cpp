// The host's UDP listener on loopback with the real host engine: readiness and the bound port,
// refused starts, flows and their pruning, answers from the address the client aimed at, the order in
// which a batch of datagrams is handed over, truncated datagrams, stop with live sessions.

#include "protocol/HandshakeEnvelope.h"
#include "protocol/ProtocolVersion.h"
#include "tests/support/LoopbackUDP.h"
#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/support/SessionPackets.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "tests/transport/UDPTestWorld.h"
#include "transport/FrameType.h"
#include "transport/HandshakeAdmission.h"
#include "transport/PacketCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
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

// An XX handshake driven by hand from a socket of its own, up to message 3: the host's reply read,
// message 3 written but not sent, the session's keys in hand.
struct HandDrivenXX {
    explicit HandDrivenXX(const std::string& address = "127.0.0.1") : socket(address) {}

    void handshake(const UDPWorld& world, std::uint16_t port, std::uint32_t senderIndex,
                   const security::StaticKeyPair& key = security::StaticKeyPair::generate()) {
        hostPort = port;
        const security::NoiseHandshakeFactory factory(key);
        auto first =
            test::writeFirstMessage(protocol::HandshakePattern::xx, senderIndex, world.hostKey.publicKey(), factory);
        send(first.datagram);
        const auto answer = socket.receive();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->bytes.at(0), rawValue(PacketKind::handshake));
        const protocol::HandshakeEnvelope reply = PacketCodec::decodeHandshake(answer->bytes);
        hostIndex = reply.senderIndex;
        (void)first.state->readMessage(reply.noiseMessage);
        third = PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), protocol::HandshakePattern::xx, 2,
                                              senderIndex, hostIndex, first.state->writeMessage({})});
        keys = first.state->split();
    }
    void send(ByteView datagram) { socket.sendTo("127.0.0.1", hostPort, datagram); }
    // A data packet of the session carrying a Ping.
    Bytes ping(const UDPWorld& world, std::uint32_t id) {
        Bytes frames;
        const Bytes message = world.messageCodec->encode(protocol::SessionMessage{protocol::Ping{id, {}}});
        PacketCodec::encodeDatagram(protocol::ChannelID::telemetry, message, frames);
        return testsupport::sealSessionPacket(frames, nextPacket++, hostIndex, *keys.sendCipher);
    }

    LoopbackSocket socket;
    std::uint16_t hostPort = 0;
    std::uint32_t hostIndex = 0;
    Bytes third;
    protocol::HandshakeResult keys;
    std::uint64_t nextPacket = 0;
};

struct ListenerTest : ::testing::Test {
    std::uint16_t startListener() {
        listener->start(0, std::nullopt, [this](const std::shared_ptr<TransportSession>& session) {
            if (onHostSession) {
                onHostSession(session);
            }
            std::lock_guard guard(sessionsLock);
            sessions.push_back(session);
        });
        return listener->waitUntilReady();
    }

    // Holds the host's transport queue until the returned promise is set: what arrives meanwhile
    // waits in the socket and is read as one batch.
    std::promise<void> holdHostQueue() {
        std::promise<void> release;
        auto released = std::make_shared<std::shared_future<void>>(release.get_future().share());
        std::promise<void> held;
        world.hostQueue->post([&held, released] {
            held.set_value();
            released->wait();
        });
        held.get_future().wait();
        return release;
    }

    std::shared_ptr<UDPTransportSession> hostSession(std::size_t i) {
        std::lock_guard guard(sessionsLock);
        return std::dynamic_pointer_cast<UDPTransportSession>(sessions.at(i));
    }
    std::size_t sessionCount() {
        std::lock_guard guard(sessionsLock);
        return sessions.size();
    }

    UDPWorld world;
    std::shared_ptr<UDPTransportListener> listener = world.makeListener();
    // Called on the transport queue with each session the host hands over, before its first packet is
    // read. Set before the listener starts.
    std::function<void(const std::shared_ptr<TransportSession>&)> onHostSession;
    std::mutex sessionsLock;
    std::vector<std::shared_ptr<TransportSession>> sessions;
};

// What the host's transport queue saw when a session's packet reached it: the flows and sessions it
// held at that moment.
struct SeenAtReceive {
    std::size_t paths = 0;
    std::size_t sessions = 0;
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
    std::vector<Bytes> busyFirsts;
    for (std::uint32_t i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<LoopbackSocket>());
        busyFirsts.push_back(xxFirstMessage(world, 100 + i));
        busy.back()->sendTo("127.0.0.1", port, busyFirsts.back());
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
    // A first message of the right size that fails to read gets no answer and makes no flow either.
    protocol::HandshakeEnvelope unreadable = PacketCodec::decodeHandshake(xxFirstMessage(world, 300));
    unreadable.pattern = protocol::HandshakePattern::ik;
    unreadable.noiseMessage = Bytes(HandshakeAdmission::minFirstMessageIK, 0x01);
    LoopbackSocket unread;
    unread.sendTo("127.0.0.1", port, PacketCodec::encodeHandshake(unreadable));
    EXPECT_FALSE(unread.receive(std::chrono::milliseconds(300)));
    EXPECT_EQ(world.onHostQueue([&] { return listener->pathCount(); }), 3u);
    // Thirteen idle flows (copies of a first message answered before, each answered from the cache
    // and holding nothing) bring the count to sixteen: nothing is pruned yet.
    const Bytes& copied = busyFirsts.front();
    std::vector<std::unique_ptr<LoopbackSocket>> idle;
    for (int i = 0; i < 13; ++i) {
        idle.push_back(std::make_unique<LoopbackSocket>());
        idle.back()->sendTo("127.0.0.1", port, copied);
        ASSERT_TRUE(idle.back()->receive());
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

// A first message from a new endpoint that gets no answer (beyond the refusal budget and the retry
// budget) leaves no flow behind: a flood from ever new ports costs no flow per datagram. Those that
// get an answer have the flow it left on.
TEST_F(ListenerTest, FirstMessagesThatGetNoAnswerMakeNoFlow) {
    const std::uint16_t port = startListener();
    constexpr std::size_t count = 60;
    std::vector<std::unique_ptr<LoopbackSocket>> strangers;
    for (std::size_t i = 0; i < count; ++i) {
        strangers.push_back(std::make_unique<LoopbackSocket>());
        strangers.back()->sendTo(
            "127.0.0.1", port,
            test::floodFirstMessage(test::Flood::unknownKeysIK, static_cast<std::uint32_t>(1000 + i), world.hostKey.publicKey()));
    }
    // Every one is either answered (a refusal, or the retry datagram) or counted as withheld.
    std::size_t answered = 0;
    for (auto& stranger : strangers) {
        answered += stranger->receive(std::chrono::milliseconds(200)) ? 1 : 0;
    }
    const auto withheld = [&] { return world.onHostQueue([&] { return listener->engine()->withheldRetryCount(); }); };
    ASSERT_TRUE(waitFor([&] { return answered + withheld() == count; }));
    EXPECT_GT(withheld(), 0u);
    EXPECT_EQ(world.onHostQueue([&] { return listener->flowsMadeCount(); }), answered);
}

TEST_F(ListenerTest, TruncatedDatagramsAreDroppedAndCounted) {
    const std::uint16_t port = startListener();
    LoopbackSocket socket;
    socket.sendTo("127.0.0.1", port, Bytes(UDPSocket::receiveBufferSize + 1, 0x42));
    socket.sendTo("127.0.0.1", port, xxFirstMessage(world, 7));
    ASSERT_TRUE(socket.receive());
    EXPECT_EQ(world.onHostQueue([&] { return listener->truncatedCount(); }), 1u);
}

// Live sessions' data goes first within a batch (a session's datagrams never wait behind a batch of
// handshake work), everything else keeps its arrival order, and so does each flow: the data packet
// right behind the message 3 that makes its session reaches that session.
struct ListenerConcurrent : ListenerTest {};

TEST_F(ListenerConcurrent, ABatchHandsLiveSessionDataOverFirstAndEverythingElseInArrivalOrder) {
    // Each record is written and read on the transport queue.
    auto liveSeen = std::make_shared<std::vector<SeenAtReceive>>();
    auto newSeen = std::make_shared<std::vector<SeenAtReceive>>();
    const auto record = [this](const std::shared_ptr<std::vector<SeenAtReceive>>& into) {
        return [this, into](const char* where) {
            if (std::string_view(where) == "receive") {
                into->push_back({listener->pathCount(), listener->engine()->sessionCount()});
            }
        };
    };
    // The first session handed over is the live one; the second is the newcomer's.
    auto handedOver = std::make_shared<std::size_t>(0);
    onHostSession = [record, handedOver, liveSeen, newSeen](const std::shared_ptr<TransportSession>& session) {
        const auto core = std::dynamic_pointer_cast<UDPTransportSession>(session)->core();
        core->setHotPathProbe(record((*handedOver)++ == 0 ? liveSeen : newSeen));
    };
    // The live session's phone is paired: its session takes every message.
    world.pairClient();
    const std::uint16_t port = startListener();

    HandDrivenXX live;
    ASSERT_NO_FATAL_FAILURE(live.handshake(world, port, 1, world.clientKey));
    live.send(live.third);
    ASSERT_TRUE(waitFor([&] { return sessionCount() == 1; }));
    HandDrivenXX newcomer;
    ASSERT_NO_FATAL_FAILURE(newcomer.handshake(world, port, 2));
    ASSERT_EQ(world.onHostQueue([&] { return listener->pathCount(); }), 2u);

    auto delegateQueue = std::make_shared<platform::AsioSerialQueue>("test.delegate");
    auto liveDelegate = std::make_shared<testsupport::RecordingTransportSessionDelegate>();
    hostSession(0)->setDelegate(liveDelegate, delegateQueue);

    // One batch: handshake work from six new endpoints and a truncated datagram, the newcomer's
    // message 3 and first data packet, then two data packets of the live session.
    std::promise<void> release = holdHostQueue();
    std::vector<std::unique_ptr<LoopbackSocket>> strangers;
    for (std::uint32_t i = 0; i < 6; ++i) {
        strangers.push_back(std::make_unique<LoopbackSocket>("127.0.0." + std::to_string(10 + i)));
        strangers.back()->sendTo("127.0.0.1", port, xxFirstMessage(world, 100 + i));
    }
    strangers.front()->sendTo("127.0.0.1", port, Bytes(UDPSocket::receiveBufferSize + 1, 0x01));
    newcomer.send(newcomer.third);
    newcomer.send(newcomer.ping(world, 20));
    live.send(live.ping(world, 1));
    live.send(live.ping(world, 2));
    release.set_value();

    ASSERT_TRUE(waitFor([&] { return liveDelegate->messages().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return world.onHostQueue([&] { return newSeen->size(); }) == 1; }));
    const auto [live0, live1, newcomer0, truncated] = world.onHostQueue([&] {
        return std::tuple{liveSeen->at(0), liveSeen->at(1), newSeen->at(0), listener->truncatedCount()};
    });
    // The live session's packets came before every other datagram of the batch: no stranger had a
    // flow yet, the newcomer no session.
    for (const SeenAtReceive& seen : {live0, live1}) {
        EXPECT_EQ(seen.paths, 2u);
        EXPECT_EQ(seen.sessions, 1u);
    }
    EXPECT_EQ(liveDelegate->messages(),
              (std::vector<protocol::SessionMessage>{protocol::Ping{1, {}}, protocol::Ping{2, {}}}));
    // The newcomer's data came after its message 3 and after the strangers' first messages, which
    // arrived before it.
    EXPECT_EQ(newcomer0.paths, 8u);
    EXPECT_EQ(newcomer0.sessions, 2u);
    EXPECT_EQ(truncated, 1u);
}

TEST_F(ListenerTest, TruncatedDatagramsAmongBatchesAreCountedAndNeverReachTheSession) {
    const std::uint16_t port = startListener();
    HandDrivenXX live;
    ASSERT_NO_FATAL_FAILURE(live.handshake(world, port, 1));
    live.send(live.third);
    ASSERT_TRUE(waitFor([&] { return sessionCount() == 1; }));
    const auto core = hostSession(0)->core();

    // More than one batch in one wake-up; every fifth datagram too long, and each of those a data
    // packet of the live session that the session would count as malformed.
    constexpr std::uint64_t packets = 100;
    std::promise<void> release = holdHostQueue();
    for (std::uint64_t i = 0; i < packets; ++i) {
        const Bytes keepalive{rawValue(FrameType::keepalive)};
        live.send(testsupport::sealSessionPacket(keepalive, live.nextPacket++, live.hostIndex, *live.keys.sendCipher));
        if (i % 5 == 4) {
            Bytes tooLong = PacketCodec::encodeDataHeader(live.hostIndex, 1'000'000 + i);
            tooLong.resize(UDPSocket::receiveBufferSize + 100, 0x00);
            live.send(tooLong);
        }
    }
    release.set_value();

    const auto received = [&] { return world.onHostQueue([&] { return core->counters().packetsReceived; }); };
    ASSERT_TRUE(waitFor([&] { return received() == packets; }));
    const auto [truncated, malformed] =
        world.onHostQueue([&] { return std::pair{listener->truncatedCount(), core->counters().malformedPackets}; });
    EXPECT_EQ(truncated, packets / 5);
    EXPECT_EQ(malformed, 0u);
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
