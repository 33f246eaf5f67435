// The pipeline on real threads: one thread per queue, encoder output on a thread of its own, frames
// delivered while the controller's calls arrive. Run under ThreadSanitizer by the CI's second pass;
// under AddressSanitizer the first pass checks that shutting down with frames in flight leaks
// nothing. Waits are bounded by counts of polls, never asserted on time.

#include "app/streaming/DefaultStreamPipeline.h"
#include "app/streaming/DispatchPipelineScheduler.h"
#include "hostcore/ScreenCaptureError.h"
#include "platform/AsioSerialQueue.h"
#include "tests/support/RecordingFrameSink.h"
#include "tests/support/ScriptedCaptureSource.h"
#include "tests/support/ScriptedVideoEncoder.h"
#include "transport/RawMonotonicClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace druvel::streaming {
namespace {

using protocol::StreamLayer;

protocol::DisplayInfo display() {
    protocol::DisplayInfo d;
    d.id = protocol::DisplayID{1};
    d.size = {2560, 1440};
    d.pixelSize = {5120, 2880};
    d.backingScale = 2;
    d.refreshRate = 60;
    return d;
}

protocol::ClientCapabilities client() {
    protocol::ClientCapabilities c;
    c.codecs = {protocol::VideoCodec::h264};
    c.maxFrameRate = 60;
    return c;
}

protocol::ClientScreenInfo screen() {
    protocol::ClientScreenInfo s;
    s.nativePixelSize = {1290, 2796};
    s.scale = 3;
    return s;
}

protocol::ViewportUpdate viewport(std::uint32_t sequence, protocol::DisplayRect visible) {
    protocol::ViewportUpdate v;
    v.sequence = sequence;
    v.displayID = protocol::DisplayID{1};
    v.visibleRect = visible;
    v.viewPixelSize = {1179, 767};
    return v;
}

// Polls `condition` every millisecond, at most `polls` times.
template <typename Condition>
bool eventually(Condition condition, int polls = 10'000) {
    for (int i = 0; i < polls; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

class StreamingConcurrent : public ::testing::Test {
protected:
    std::shared_ptr<platform::SerialQueue> encoderOutput = std::make_shared<platform::AsioSerialQueue>("encoder.out");
    std::mutex lock;
    std::map<StreamLayer, std::shared_ptr<testsupport::ScriptedCaptureSource>> captures;
    std::map<StreamLayer, std::shared_ptr<testsupport::ScriptedVideoEncoder>> encoders;
    std::shared_ptr<testsupport::RecordingFrameSink> sink = std::make_shared<testsupport::RecordingFrameSink>();
    std::shared_ptr<DefaultStreamPipeline> pipeline = std::make_shared<DefaultStreamPipeline>(
        StreamPipelineSettings{},
        [this](StreamLayer layer, std::shared_ptr<platform::SerialQueue> queue) {
            auto source = std::make_shared<testsupport::ScriptedCaptureSource>(std::move(queue));
            std::lock_guard hold(lock);
            captures[layer] = source;
            return source;
        },
        [this](StreamLayer layer) {
            auto encoder = std::make_shared<testsupport::ScriptedVideoEncoder>(true, encoderOutput);
            std::lock_guard hold(lock);
            encoders[layer] = encoder;
            return encoder;
        },
        std::make_shared<transport::RawMonotonicClock>(), std::make_shared<DispatchPipelineScheduler>(),
        std::make_shared<ThreadedPipelineExecution>());

    std::shared_ptr<testsupport::ScriptedCaptureSource> capture(StreamLayer layer) {
        std::lock_guard hold(lock);
        return captures[layer];
    }

    // Delivers frames on both layers until stopped.
    struct Feeder {
        std::atomic<bool> stop{false};
        std::thread thread;
        ~Feeder() {
            stop = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    };

    void feed(Feeder& feeder) {
        feeder.thread = std::thread([this, &feeder] {
            while (!feeder.stop) {
                for (auto layer : {StreamLayer::base, StreamLayer::detail}) {
                    auto source = capture(layer);
                    if (source && source->running()) {
                        try {
                            source->deliver();
                        } catch (const std::logic_error&) {
                            // Stopped between the check and the delivery.
                        }
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
};

TEST_F(StreamingConcurrent, ControllerCallsWhileFramesFlowOnBothLayers) {
    pipeline->start(display(), client(), screen(), protocol::FeatureFlags::detailLayer, sink);
    Feeder feeder;
    feed(feeder);

    pipeline->handleViewportUpdate(viewport(1, {{500, 300}, {400, 260}}));
    ASSERT_TRUE(eventually([&] { return pipeline->detailCoordinator()->isActive(); }));

    hostcore::TransportFeedback feedback;
    feedback.estimatedBandwidth = 10'000'000;
    for (std::uint32_t i = 0; i < 50; ++i) {
        protocol::ReceiverReport report;
        report.streamID = protocol::StreamID{static_cast<std::uint8_t>(i % 2)};
        report.intervalMicroseconds = 100'000;
        report.receivedBytes = 100'000;
        pipeline->handleReceiverReport(report, feedback);
        protocol::KeyframeRequest request;
        request.streamID = report.streamID;
        pipeline->handleKeyframeRequest(request);
        protocol::LTRAcknowledgement ack;
        ack.streamID = report.streamID;
        ack.frameNumber = protocol::FrameNumber{i};
        ack.token = i;
        pipeline->handleLTRAcknowledgement(ack);
        pipeline->handleViewportUpdate(viewport(2 + i, {{500.0 + 40 * (i % 5), 300}, {400, 260}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pipeline->setCursorComposited(true);
    auto other = display();
    other.id = protocol::DisplayID{2};
    pipeline->reconfigure(other);
    EXPECT_FALSE(pipeline->detailCoordinator()->isActive()) << "another display: the context went with it";

    ASSERT_TRUE(eventually([&] { return !sink->frames().empty(); }));
    pipeline->stop();
    EXPECT_EQ(pipeline->layer(StreamLayer::base), nullptr);
    EXPECT_FALSE(capture(StreamLayer::base)->running());
    EXPECT_FALSE(capture(StreamLayer::detail)->running());
}

TEST_F(StreamingConcurrent, StoppingWithFramesInFlightReleasesEveryFrame) {
    pipeline->start(display(), client(), screen(), protocol::FeatureFlags::detailLayer, sink);
    pipeline->handleViewportUpdate(viewport(1, {{500, 300}, {400, 260}}));
    {
        Feeder feeder;
        feed(feeder);
        ASSERT_TRUE(eventually([&] { return pipeline->detailCoordinator()->isActive(); }));
        ASSERT_TRUE(eventually([&] { return sink->frames().size() > 20; }));
        pipeline->stop();  // frames still queued on both layers and in the encoder's output
    }
    auto base = capture(StreamLayer::base);
    auto detail = capture(StreamLayer::detail);
    pipeline.reset();
    // Once the layers are gone no buffer is referenced any more (what was queued was dropped).
    EXPECT_TRUE(eventually([&] { return base->outstandingFrames() == 0 && detail->outstandingFrames() == 0; }));
}

TEST_F(StreamingConcurrent, CaptureStopsAndEncoderFailuresFromOtherThreadsWhileFramesFlow) {
    pipeline->start(display(), client(), screen(), protocol::FeatureFlags{}, sink);
    Feeder feeder;
    feed(feeder);
    ASSERT_TRUE(eventually([&] { return !sink->frames().empty(); }));

    std::shared_ptr<testsupport::ScriptedVideoEncoder> encoder;
    {
        std::lock_guard hold(lock);
        encoder = encoders[StreamLayer::base];
    }
    std::thread failing([&] { encoder->failEncoding(std::make_exception_ptr(std::runtime_error("lost"))); });
    std::thread stopping([&] {
        capture(StreamLayer::base)->stopBySystem(
            std::make_exception_ptr(hostcore::ScreenCaptureError::streamFailed(3, "gone")));
    });
    failing.join();
    stopping.join();
    const auto stopped = hostcore::StreamPipelineEvent::layerStopped(
        StreamLayer::base, "ScreenCaptureError.streamFailed(3, gone)", "gone");
    ASSERT_TRUE(eventually([&] {
        const auto events = sink->events();
        return std::find(events.begin(), events.end(), stopped) != events.end();
    }));

    pipeline->reconfigure(display());
    EXPECT_TRUE(capture(StreamLayer::base)->running());
    const auto resumed = hostcore::StreamPipelineEvent::layerResumed(StreamLayer::base);
    const auto events = sink->events();
    EXPECT_NE(std::find(events.begin(), events.end(), resumed), events.end());
    const auto before = sink->frames().size();
    EXPECT_TRUE(eventually([&] { return sink->frames().size() > before; })) << "frames flow again";
    pipeline->stop();
}

} // namespace
} // namespace druvel::streaming
