// End to end over real sockets: the host's listener with an owner that answers pings and streams
// video, the connector's session on the other side, and a relay between them that loses datagrams
// in both directions. Every reliable message arrives in order; every video frame arrives in order, is
// reported lost, or is passed over because a newer keyframe was already complete.
//
// How many frames the keyframe skip passes over depends on how late the repairs come, which is the
// machine's timing. The sender therefore keeps at most a window of frames ahead of the newest one
// the client has had its say on: a keyframe can then only pass over the frames of its own window,
// which bounds the count by what the test sets, however loaded the machine is.

#include "tests/support/LoopbackUDP.h"
#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/support/VideoTestFrames.h"
#include "tests/transport/UDPTestWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <set>
#include <thread>

namespace druvel::transport {
namespace {

using testsupport::RecordingTransportSessionDelegate;
using testsupport::waitFor;

// Hands every call on to the recorder and keeps the newest frame delivered or reported lost, which
// the sender reads for its window without copying the recorded calls.
class FrameProgress final : public TransportSessionDelegate {
public:
    explicit FrameProgress(std::shared_ptr<RecordingTransportSessionDelegate> recorder)
        : recorder_(std::move(recorder)) {}

    // -1 until a first frame has been delivered or reported lost.
    std::int64_t newestResolved() const { return newest_.load(); }

    void didChangeState(const std::shared_ptr<TransportSession>& session, const TransportState& state) override {
        recorder_->didChangeState(session, state);
    }
    void didReceiveMessage(const std::shared_ptr<TransportSession>& session,
                           const protocol::SessionMessage& message) override {
        recorder_->didReceiveMessage(session, message);
    }
    void didReceiveVideoFrame(const std::shared_ptr<TransportSession>& session, const protocol::EncodedVideoFrame& frame,
                              const FrameReceiveTiming& timing) override {
        recorder_->didReceiveVideoFrame(session, frame, timing);
        resolve(frame.metadata.frameNumber.rawValue);
    }
    void didLoseVideoFrame(const std::shared_ptr<TransportSession>& session, protocol::FrameNumber frameNumber,
                           protocol::StreamID stream) override {
        recorder_->didLoseVideoFrame(session, frameNumber, stream);
        resolve(frameNumber.rawValue);
    }
    void didUpdateStats(const std::shared_ptr<TransportSession>& session, const TransportStats& stats) override {
        recorder_->didUpdateStats(session, stats);
    }

private:
    void resolve(std::uint32_t frameNumber) {
        const auto n = static_cast<std::int64_t>(frameNumber);
        if (n > newest_.load()) {
            newest_.store(n); // calls come one at a time on the delegate's queue
        }
    }

    std::shared_ptr<RecordingTransportSessionDelegate> recorder_;
    std::atomic<std::int64_t> newest_{-1};
};

class PingAnswerer final : public TransportSessionDelegate {
public:
    void didChangeState(const std::shared_ptr<TransportSession>&, const TransportState&) override {}
    void didReceiveMessage(const std::shared_ptr<TransportSession>& session,
                           const protocol::SessionMessage& message) override {
        if (const auto* ping = std::get_if<protocol::Ping>(&message)) {
            protocol::Pong pong;
            pong.id = ping->id;
            pong.clientSendTime = ping->clientSendTime;
            session->send(protocol::SessionMessage(pong));
        } else if (const auto* request = std::get_if<protocol::KeyframeRequest>(&message)) {
            session->send(protocol::SessionMessage(*request));
        }
    }
    void didReceiveVideoFrame(const std::shared_ptr<TransportSession>&, const protocol::EncodedVideoFrame&,
                              const FrameReceiveTiming&) override {}
    void didLoseVideoFrame(const std::shared_ptr<TransportSession>&, protocol::FrameNumber, protocol::StreamID) override {}
    void didUpdateStats(const std::shared_ptr<TransportSession>&, const TransportStats&) override {}
};

// A keyframe every keyframeInterval frames; the sender keeps at most frameWindow frames ahead of the
// client's newest delivered or lost one.
constexpr std::uint32_t keyframeInterval = 100;
constexpr std::uint32_t frameWindow = 8;

// Pings from the client, answered by the host's owner; video frames from the host. Checks that every
// Pong arrives in order and every frame arrives intact and in order or is reported lost.
void exchange(std::uint32_t messageCount, std::uint32_t frameCount, testsupport::LoopbackRelay::Drop dropToHost,
              testsupport::LoopbackRelay::Drop dropToClient, bool expectDrops) {

    test::UDPWorld world;
    world.pairClient();
    auto listener = world.makeListener();
    auto hostDelegateQueue = std::make_shared<platform::AsioSerialQueue>("test.host");
    auto answerer = std::make_shared<PingAnswerer>();
    std::mutex lock;
    std::shared_ptr<TransportSession> hostSession;
    listener->start(0, std::nullopt, [&](const std::shared_ptr<TransportSession>& session) {
        session->setDelegate(answerer, hostDelegateQueue);
        std::lock_guard guard(lock);
        hostSession = session;
    });
    const std::uint16_t port = listener->waitUntilReady();

    testsupport::LoopbackRelay relay(port, std::move(dropToHost), std::move(dropToClient));

    auto connector = world.makeConnector();
    auto session = connector->connectSession({protocol::HostEndpoint::hostPort("127.0.0.1", relay.port())},
                                             protocol::StaticPublicKey{world.hostKey.publicKey()});
    auto delegate = std::make_shared<RecordingTransportSessionDelegate>();
    auto progress = std::make_shared<FrameProgress>(delegate);
    auto clientDelegateQueue = std::make_shared<platform::AsioSerialQueue>("test.client");
    session->setDelegate(progress, clientDelegateQueue);

    // Pings go on the unreliable telemetry channel; the numbered requests on the reliable control
    // channel, echoed by the host's owner.
    session->send(protocol::SessionMessage{protocol::Ping{1, {}}});
    for (std::uint32_t id = 1; id <= messageCount; ++id) {
        protocol::KeyframeRequest request;
        request.lastDecodedFrame = protocol::FrameNumber{id};
        session->send(protocol::SessionMessage(request));
    }
    if (!waitFor([&] {
            std::lock_guard guard(lock);
            return hostSession != nullptr;
        })) {
        ADD_FAILURE() << "no session on the host";
        return;
    }
    std::shared_ptr<TransportSession> host;
    {
        std::lock_guard guard(lock);
        host = hostSession;
    }
    // A few frames beyond the counted ones: a frame lost whole is only known lost once a later one
    // arrives. When frames are counted, frame n leaves once every frame up to n - window has been
    // delivered or reported lost. (Without counted frames the few sent only show that video crosses
    // beside the reliable flood, which may hold them back for long.)
    constexpr std::uint32_t trailingFrames = 20;
    for (std::uint32_t n = 0; n < frameCount + trailingFrames; ++n) {
        if (frameCount > 0 && n >= frameWindow &&
            !waitFor([&] { return progress->newestResolved() >= static_cast<std::int64_t>(n - frameWindow); },
                     std::chrono::seconds(60))) {
            ADD_FAILURE() << "frame " << n - frameWindow << " was neither delivered nor reported lost";
            break;
        }
        host->sendVideoFrame(test::makeVideoFrame(1, n, 2500, n % keyframeInterval == 0));
        // A frame every millisecond or so, as an encoder would hand them over (only a pace, no
        // assertion depends on it).
        std::this_thread::sleep_for(std::chrono::microseconds(800));
    }

    // Delivery is in frame order, so once a frame at or past the last counted one is delivered or
    // reported lost, every counted frame has had its say. Without counted frames, the first frame
    // delivered is waited for: the reliable flood may hold the video back until it has drained.
    const auto counts = [&] {
        std::size_t pongs = 0;
        std::optional<std::uint32_t> newestResolved;
        bool anyDelivered = false;
        const auto resolve = [&](std::uint32_t n) { newestResolved = std::max(newestResolved.value_or(0), n); };
        for (const auto& call : delegate->calls()) {
            if (const auto* message = std::get_if<protocol::SessionMessage>(&call)) {
                pongs += std::holds_alternative<protocol::KeyframeRequest>(*message) ? 1 : 0;
            } else if (const auto* frame = std::get_if<RecordingTransportSessionDelegate::Frame>(&call)) {
                resolve(frame->frame.metadata.frameNumber.rawValue);
                anyDelivered = true;
            } else if (const auto* lost = std::get_if<RecordingTransportSessionDelegate::Lost>(&call)) {
                resolve(lost->frameNumber.rawValue);
            }
        }
        const bool framesDone =
            frameCount == 0 ? anyDelivered : (newestResolved && *newestResolved + 1 >= frameCount);
        return std::pair{pongs, framesDone};
    };
    EXPECT_TRUE(waitFor([&] { return counts() == std::pair<std::size_t, bool>{messageCount, true}; },
                        std::chrono::seconds(120)))
        << counts().first << " echoed messages, frames done: " << counts().second;

    std::uint32_t expectedPong = 1;
    bool pongSeen = false;
    std::optional<std::uint32_t> lastFrame;
    std::set<std::uint32_t> seen;
    std::size_t delivered = 0;
    for (const auto& call : delegate->calls()) {
        if (const auto* message = std::get_if<protocol::SessionMessage>(&call)) {
            if (const auto* echo = std::get_if<protocol::KeyframeRequest>(message)) {
                EXPECT_EQ(echo->lastDecodedFrame, protocol::FrameNumber{expectedPong++});
            } else if (std::holds_alternative<protocol::Pong>(*message)) {
                pongSeen = true;
            }
        } else if (const auto* frame = std::get_if<RecordingTransportSessionDelegate::Frame>(&call)) {
            const std::uint32_t n = frame->frame.metadata.frameNumber.rawValue;
            EXPECT_EQ(frame->frame, test::makeVideoFrame(1, n, 2500, n % keyframeInterval == 0)) << n;
            if (lastFrame) {
                EXPECT_GT(n, *lastFrame);
            }
            lastFrame = n;
            EXPECT_TRUE(seen.insert(n).second) << n;
            delivered += 1;
        } else if (const auto* lost = std::get_if<RecordingTransportSessionDelegate::Lost>(&call)) {
            EXPECT_TRUE(seen.insert(lost->frameNumber.rawValue).second) << lost->frameNumber.rawValue;
        }
    }
    // A frame with no event of its own must have been passed over by the keyframe skip: the next
    // frame delivered after it is a keyframe.
    std::set<std::uint32_t> deliveredNumbers;
    for (const auto& call : delegate->calls()) {
        if (const auto* frame = std::get_if<RecordingTransportSessionDelegate::Frame>(&call)) {
            deliveredNumbers.insert(frame->frame.metadata.frameNumber.rawValue);
        }
    }
    std::size_t skipped = 0;
    for (std::uint32_t n = 0; n < frameCount; ++n) {
        if (seen.contains(n)) {
            continue;
        }
        skipped += 1;
        const auto next = deliveredNumbers.upper_bound(n);
        EXPECT_TRUE(next != deliveredNumbers.end() && *next % keyframeInterval == 0)
            << "frame " << n << " was neither delivered, reported lost nor passed over by a keyframe";
    }
    // A keyframe left once every frame up to frameWindow before it had had its say, so it passed over
    // at most the frameWindow - 1 frames before it; the keyframes 100, 200, ... frameCount can each
    // have passed over counted frames.
    EXPECT_LE(skipped, (frameCount / keyframeInterval) * (frameWindow - 1));
    EXPECT_TRUE(pongSeen || expectDrops);
    EXPECT_GT(delivered, 0u);
    EXPECT_EQ(relay.dropped() > 0, expectDrops);

    session->close(protocol::GoodbyeReason::normal);
    listener->stop();
}

// One datagram in 40 is lost toward the host, one in 30 toward the client.
bool lossToHost(std::uint64_t i) { return i % 40 == 39; }
bool lossToClient(std::uint64_t i) { return i % 30 == 29; }

TEST(UDPLoopbackConcurrent, TenThousandReliableMessagesCrossALossyRelayInOrder) {
    exchange(10'000, 0, lossToHost, lossToClient, true);
}

// A keyframe every 100 frames: an incomplete frame still waiting for its repair when the next keyframe
// completes is passed over without an event, as the receiver's keyframe skip intends.
TEST(UDPLoopbackConcurrent, AThousandFramesCrossALossyRelayDeliveredInOrderOrReportedLost) {
    exchange(1, 1'000, lossToHost, lossToClient, true);
}

} // namespace
} // namespace druvel::transport
