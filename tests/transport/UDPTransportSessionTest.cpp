// The session object: event buffering and hand-over to the delegate, the outbox seen from the owner's
// thread, what happens to sends after a close, and several owner threads at once.

#include "platform/AsioSerialQueue.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "tests/support/FakeDatagramPath.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/support/SessionPackets.h"
#include "transport/PacketCodec.h"
#include "transport/RawMonotonicClock.h"
#include "transport/SerialQueueTransportExecutor.h"
#include "transport/UDPTransportSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace druvel::transport {
namespace {

using testsupport::RecordingTransportSessionDelegate;

protocol::SessionMessage clipboardChunk(std::uint32_t index, std::size_t size) {
    protocol::ClipboardChunk chunk;
    chunk.offerID = 1;
    chunk.index = index;
    chunk.data.assign(size, 0x5a);
    return chunk;
}

SessionCore::Parameters sessionParameters(const std::shared_ptr<DatagramPath>& path,
                                          std::shared_ptr<const protocol::PacketCipher> sendCipher,
                                          std::shared_ptr<const protocol::PacketCipher> receiveCipher) {
    SessionCore::Parameters parameters;
    parameters.role = SessionCore::Role::responder;
    parameters.localIndex = 7;
    parameters.peerIndex = 9;
    parameters.result.sendCipher = std::move(sendCipher);
    parameters.result.receiveCipher = std::move(receiveCipher);
    parameters.result.remoteStaticKey = protocol::StaticPublicKey{Bytes(32, 0x11)};
    parameters.result.handshakeHash = Bytes(32, 0x22);
    parameters.path = path;
    parameters.knownPaths = {path};
    parameters.isPeerPaired = true;
    parameters.initialRTTSample = 40'000;
    parameters.messageCodec = std::make_shared<protocol::BinaryMessageCodec>();
    parameters.metadataCodec = std::make_shared<protocol::BinaryVideoFrameMetadataCodec>();
    return parameters;
}

// One session on virtual time; the peer's packets are sealed by the test.
struct SessionFixture : ::testing::Test {
    SessionFixture() {
        transportQueue = executor.makeQueue("druvel.transport.host");
        delegateQueue = executor.makeQueue("druvel.session");
        transportExecutor = std::make_shared<SerialQueueTransportExecutor>(transportQueue, executor.clock());
        path = std::make_shared<testsupport::FakeDatagramPath>("path-a");
        peerReceiveCipher = testsupport::makeRandomPacketCipher();
        peerSendCipher = testsupport::makeRandomPacketCipher();
        transportQueue->runSync([&] {
            session = UDPTransportSession::make(sessionParameters(path, peerReceiveCipher, peerSendCipher),
                                                transportExecutor);
        });
    }

    void onQueue(const std::function<void()>& work) { transportQueue->runSync(work); }
    void start() { onQueue([&] { session->core()->start(); }); }

    void peerSends(const protocol::SessionMessage& message) {
        Bytes frames;
        PacketCodec::encodeFrame(DatagramFrame{protocol::channel(message), protocol::BinaryMessageCodec{}.encode(message)},
                                 frames);
        const std::uint64_t number = peerPacketNumber++;
        const Bytes datagram = testsupport::sealSessionPacket(frames, number, 7, *peerSendCipher);
        onQueue([&] { session->core()->receive(datagram, number, path); });
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> transportQueue;
    std::shared_ptr<platform::SerialQueue> delegateQueue;
    std::shared_ptr<SerialQueueTransportExecutor> transportExecutor;
    std::shared_ptr<testsupport::FakeDatagramPath> path;
    std::shared_ptr<const protocol::PacketCipher> peerReceiveCipher;
    std::shared_ptr<const protocol::PacketCipher> peerSendCipher;
    std::shared_ptr<UDPTransportSession> session;
    std::uint64_t peerPacketNumber = 0;
};

TEST_F(SessionFixture, EventsBeforeTheDelegateArriveOldestFirstStartingWithEstablished) {
    start();
    peerSends(protocol::Ping{1, {}});
    peerSends(protocol::Ping{2, {}});
    executor.runUntilIdle();
    EXPECT_EQ(session->state(), TransportState::established(true));

    // Without a delegate the buffer stays and keeps growing.
    session->setDelegate(nullptr, delegateQueue);
    peerSends(protocol::Ping{3, {}});
    executor.runUntilIdle();

    auto delegate = std::make_shared<RecordingTransportSessionDelegate>();
    session->setDelegate(delegate, delegateQueue);
    // The transport records more before the delegate's queue runs: it must queue up behind.
    onQueue([&] { session->core()->close(protocol::GoodbyeReason::normal); });
    executor.runUntilIdle();

    const auto calls = delegate->calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::get<TransportState>(calls[0]), TransportState::established(true));
    std::vector<std::uint32_t> pings;
    for (const auto& message : delegate->messages()) {
        pings.push_back(std::get<protocol::Ping>(message).id);
    }
    EXPECT_EQ(pings, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(delegate->states().back(),
              TransportState::closed(TransportCloseReason::local(protocol::GoodbyeReason::normal)));
    EXPECT_TRUE(delegate->allFrom(session.get()));
    EXPECT_EQ(session->bufferedEventCount(), 0u);
}

TEST_F(SessionFixture, AFullBufferShedsFramesAndStatisticsFirstThenTheOldest) {
    const auto max = static_cast<std::size_t>(session->maxBufferedEvents());
    ASSERT_EQ(max, 4096u);
    onQueue([&] {
        session->reportState(TransportState::established(true));
        session->reportStats(TransportStats{}, TransportDiagnostics{});
        for (std::size_t i = 2; i < max; ++i) {
            session->reportLostFrame(protocol::FrameNumber{static_cast<std::uint32_t>(i)}, protocol::StreamID{0});
        }
        session->reportState(TransportState::recovering(1)); // the statistics event goes
        session->reportState(TransportState::recovering(2)); // now the oldest of all: established
    });
    EXPECT_EQ(session->bufferedEventCount(), max);
    auto delegate = std::make_shared<RecordingTransportSessionDelegate>();
    session->setDelegate(delegate, delegateQueue);
    executor.runUntilIdle();
    const auto calls = delegate->calls();
    ASSERT_EQ(calls.size(), max);
    EXPECT_EQ(std::get<RecordingTransportSessionDelegate::Lost>(calls.front()).frameNumber.rawValue, 2u);
    EXPECT_EQ(std::get<TransportState>(calls[max - 2]), TransportState::recovering(1));
    EXPECT_EQ(std::get<TransportState>(calls.back()), TransportState::recovering(2));
    // Statistics were shed, but the readable value follows.
    EXPECT_TRUE(session->stats().has_value());
}

TEST_F(SessionFixture, AVanishedDelegateLosesEventsWhileStateAndStatsFollow) {
    auto delegate = std::make_shared<RecordingTransportSessionDelegate>();
    session->setDelegate(delegate, delegateQueue);
    start();
    executor.runUntilIdle();
    ASSERT_EQ(delegate->states().size(), 1u);
    std::weak_ptr<RecordingTransportSessionDelegate> watch = delegate;
    delegate.reset();
    ASSERT_TRUE(watch.expired());

    TransportStats stats;
    stats.smoothedRTTMicroseconds = 1234;
    onQueue([&] {
        session->reportStats(stats, TransportDiagnostics{});
        session->core()->close(protocol::GoodbyeReason::normal);
    });
    executor.runUntilIdle();
    EXPECT_EQ(session->stats(), stats);
    EXPECT_TRUE(session->state().is<TransportState::Closed>());
    EXPECT_EQ(session->bufferedEventCount(), 0u);
}

TEST_F(SessionFixture, UnsentBytesCountOnTheCallersThreadAndDiscardsPerChannel) {
    start();
    executor.runUntilIdle();
    // Held back: the core takes nothing until its queue runs.
    const protocol::SessionMessage first = clipboardChunk(0, 100);
    const std::size_t size = protocol::BinaryMessageCodec{}.encode(first).size();
    session->send(first);
    EXPECT_EQ(session->unsentByteCount(protocol::ChannelID::clipboard), static_cast<std::int64_t>(size));
    EXPECT_EQ(session->unsentByteCount(protocol::ChannelID::video), 0);
    executor.runUntilIdle();
    EXPECT_EQ(session->unsentByteCount(protocol::ChannelID::clipboard), 0); // taken by the reliable sender

    for (std::uint32_t i = 1; i <= 3; ++i) {
        session->send(clipboardChunk(i, 50));
    }
    session->send(protocol::Ping{1, {}});
    EXPECT_EQ(session->discardUnsent(protocol::ChannelID::telemetry), 0);
    EXPECT_EQ(session->discardUnsent(protocol::ChannelID::clipboard), 3);
    EXPECT_EQ(session->unsentByteCount(protocol::ChannelID::clipboard), 0);
    executor.runUntilIdle();
    EXPECT_EQ(session->diagnostics().messagesDropped, 0u);
}

TEST_F(SessionFixture, SendingAfterCloseIsCountedNotLostSilently) {
    start();
    session->close(protocol::GoodbyeReason::normal);
    executor.runUntilIdle();
    ASSERT_TRUE(session->state().is<TransportState::Closed>());
    const std::uint64_t before = session->diagnostics().messagesDropped;
    session->send(clipboardChunk(0, 10)); // reliable: refused by the closed outbox
    session->send(protocol::Ping{1, {}}); // datagram
    protocol::EncodedVideoFrame frame;
    frame.payload = Bytes(10, 1);
    session->sendVideoFrame(frame);
    executor.runUntilIdle();
    EXPECT_EQ(session->diagnostics().messagesDropped, before + 3);
    EXPECT_EQ(session->unsentByteCount(protocol::ChannelID::clipboard), 0);
}

// A path that knows the endpoint its connection resolved to, once it does.
class ResolvingPath final : public DatagramPath, public ResolvedEndpointReporting {
public:
    std::string endpointDescription() const override { return "resolving"; }
    void send(ByteView) override {}
    std::optional<protocol::HostEndpoint> resolvedEndpoint() const override { return endpoint; }
    std::optional<protocol::HostEndpoint> endpoint;
};

TEST_F(SessionFixture, TheResolvedEndpointFollowsTheCurrentPathOnStateAndStatisticsReports) {
    auto resolving = std::make_shared<ResolvingPath>();
    std::shared_ptr<UDPTransportSession> other;
    onQueue([&] {
        other = UDPTransportSession::make(sessionParameters(resolving, peerReceiveCipher, peerSendCipher),
                                          transportExecutor);
        other->reportState(TransportState::established(true));
    });
    EXPECT_EQ(other->resolvedEndpoint(), std::nullopt);
    const auto endpoint = protocol::HostEndpoint::hostPort("192.0.2.7", 57890);
    resolving->endpoint = endpoint;
    onQueue([&] { other->reportStats(TransportStats{}, TransportDiagnostics{}); });
    EXPECT_EQ(other->resolvedEndpoint(), endpoint);
    resolving->endpoint.reset(); // an absent endpoint leaves the stored one
    onQueue([&] { other->reportState(TransportState::recovering(1)); });
    EXPECT_EQ(other->resolvedEndpoint(), endpoint);
    EXPECT_EQ(session->resolvedEndpoint(), std::nullopt); // a path that cannot tell
    onQueue([&] { other.reset(); });
}

TEST_F(SessionFixture, ASessionMadeOverAResolvedPathReportsItsEndpointBeforeItsCoreStarts) {
    // The connector hands the session to its owner before the core starts and reports a state, so
    // the endpoint must be there from the moment the session exists.
    auto resolving = std::make_shared<ResolvingPath>();
    const auto endpoint = protocol::HostEndpoint::hostPort("192.0.2.7", 57890);
    resolving->endpoint = endpoint;
    std::shared_ptr<UDPTransportSession> other;
    onQueue([&] {
        other = UDPTransportSession::make(sessionParameters(resolving, peerReceiveCipher, peerSendCipher),
                                          transportExecutor);
    });
    EXPECT_EQ(other->resolvedEndpoint(), endpoint);
    onQueue([&] { other.reset(); });
}

// Several owner threads send while another closes the session; the transport and the delegate run on
// real threads. Run under ThreadSanitizer in CI.
TEST(UDPTransportSessionConcurrent, SendersRacingACloseLeaveAConsistentSession) {
    auto transportQueue = std::make_shared<platform::AsioSerialQueue>("druvel.transport.host");
    auto delegateQueue = std::make_shared<platform::AsioSerialQueue>("druvel.session");
    auto transportExecutor =
        std::make_shared<SerialQueueTransportExecutor>(transportQueue, std::make_shared<RawMonotonicClock>());
    auto path = std::make_shared<testsupport::FakeDatagramPath>("path-a");
    std::shared_ptr<UDPTransportSession> session;
    transportQueue->runSync([&] {
        session = UDPTransportSession::make(sessionParameters(path, testsupport::makeRandomPacketCipher(),
                                                              testsupport::makeRandomPacketCipher()),
                                            transportExecutor);
        session->core()->start();
    });
    auto delegate = std::make_shared<RecordingTransportSessionDelegate>();

    constexpr int senders = 4;
    constexpr int perSender = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < senders + 1) {
            }
            for (int i = 0; i < perSender; ++i) {
                session->send(clipboardChunk(static_cast<std::uint32_t>(i), 20));
                session->send(protocol::Ping{static_cast<std::uint32_t>(t * perSender + i), {}});
                (void)session->unsentByteCount(protocol::ChannelID::clipboard);
                if (i % 50 == 0) {
                    (void)session->discardUnsent(protocol::ChannelID::clipboard);
                    (void)session->state();
                }
            }
        });
    }
    threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < senders + 1) {
        }
        session->setDelegate(delegate, delegateQueue);
        session->close(protocol::GoodbyeReason::normal);
    });
    for (auto& thread : threads) {
        thread.join();
    }
    transportQueue->runSync([] {});
    delegateQueue->runSync([] {});

    EXPECT_TRUE(session->state().is<TransportState::Closed>());
    EXPECT_EQ(session->unsentByteCount(protocol::ChannelID::clipboard), 0);
    const auto states = delegate->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), TransportState::established(true));
    EXPECT_TRUE(states.back().is<TransportState::Closed>());
    EXPECT_TRUE(delegate->allFrom(session.get()));
    transportQueue->runSync([&] { session.reset(); });
}

} // namespace
} // namespace druvel::transport
