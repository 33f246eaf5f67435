#include "tests/app/streaming/LayerTestSupport.h"

namespace druvel::streaming {
namespace {

using hostcore::ScreenCaptureError;
using hostcore::StreamPipelineEvent;
using layertest::display;
using layertest::plan;
using protocol::StreamLayer;

class LayerPipelineTest : public layertest::LayerFixture {};

TEST_F(LayerPipelineTest, StartConfiguresEncoderAndCaptureAndAnnouncesTheFirstConfiguration) {
    layer->start(display(), plan(), sink);

    ASSERT_EQ(encoder->configurations().size(), 1u);
    const auto encoderConfiguration = encoder->configurations()[0];
    EXPECT_EQ(encoderConfiguration.size, (protocol::PixelSize{1280, 720}));
    EXPECT_EQ(encoderConfiguration.frameRate, 60);
    EXPECT_EQ(encoderConfiguration.targetBitrate, 20'000'000u);
    EXPECT_EQ(encoder->configurationIDs()[0], protocol::ConfigurationID{1});

    ASSERT_EQ(capture->starts().size(), 1u);
    const auto captureConfiguration = capture->starts()[0];
    EXPECT_EQ(captureConfiguration.displayID, protocol::DisplayID{7});
    EXPECT_FALSE(captureConfiguration.sourceRect) << "the base layer captures the whole display";
    EXPECT_EQ(captureConfiguration.outputSize, (protocol::PixelSize{1280, 720}));
    EXPECT_EQ(captureConfiguration.maxFrameRate, 60);
    EXPECT_TRUE(captureConfiguration.showsCursor);

    protocol::StreamConfiguration expected;
    expected.streamID = protocol::StreamID{0};
    expected.configurationID = protocol::ConfigurationID{1};
    expected.layer = StreamLayer::base;
    expected.isActive = true;
    expected.displayID = protocol::DisplayID{7};
    expected.codec = protocol::VideoCodec::h264;
    expected.encodedSize = {1280, 720};
    expected.sourceRect = {{0, 0}, {1920, 1080}};
    expected.maxFrameRate = 60;
    expected.targetBitrate = 20'000'000;
    EXPECT_EQ(sink->configurations(), std::vector<protocol::StreamConfiguration>{expected});
    EXPECT_EQ(layer->targetBitrate(), 20'000'000u);
}

TEST_F(LayerPipelineTest, FramesOfAnotherSizeAreCountedAndDroppedAndTheRestEncoded) {
    layer->start(display(), plan(), sink);
    frame(protocol::PixelSize{640, 360});
    EXPECT_TRUE(encoder->submissions().empty());
    frame();
    const auto stats = layer->statistics();
    EXPECT_EQ(stats.droppedMismatchedFrames, 1u);
    EXPECT_EQ(stats.capturedFrames, 1u);
    EXPECT_EQ(stats.encodedFrames, 1u);
    EXPECT_EQ(stats.keyframes, 1u) << "the first output of a configuration is a keyframe";
    EXPECT_EQ(stats.bytes, 100u);
    EXPECT_EQ(sink->frames().size(), 1u);
}

TEST_F(LayerPipelineTest, AFrameCapturedBeforeStartReturnsIsEncodedFirst) {
    capture->duringNextStart([this] { capture->deliverNow(); });
    layer->start(display(), plan(), sink);
    ASSERT_EQ(encoder->submissions().size(), 1u);
    EXPECT_EQ(encoder->submissions()[0].captureTime, 1u);
    EXPECT_EQ(layer->statistics().capturedFrames, 1u);
    ASSERT_EQ(sink->frames().size(), 1u);
    EXPECT_TRUE(sink->frames()[0].metadata.flags.contains(protocol::VideoFrameFlags::keyframe));
}

TEST_F(LayerPipelineTest, EncoderFailuresRecreateTheEncoderAtMostOncePerSecond) {
    layer->start(display(), plan(), sink);
    frame();
    const auto failure = std::make_exception_ptr(std::runtime_error("session lost"));

    encoder->failEncoding(failure);
    executor.runUntilIdle();
    EXPECT_EQ(encoder->configurations().size(), 2u);
    EXPECT_EQ(sink->events(), std::vector<StreamPipelineEvent>{StreamPipelineEvent::encoderReset(StreamLayer::base)});
    EXPECT_EQ(encoder->submissions().size(), 2u) << "the held frame is encoded again";

    executor.advance(500'000);
    encoder->failEncoding(failure);
    executor.runUntilIdle();
    EXPECT_EQ(encoder->configurations().size(), 2u) << "half a second later: only logged";

    executor.advance(500'000);
    encoder->failEncoding(failure);
    executor.runUntilIdle();
    EXPECT_EQ(encoder->configurations().size(), 3u) << "one second after the re-creation";
    EXPECT_EQ(sink->events().size(), 2u);
    // The same configuration id, so the new session's output is still accepted.
    EXPECT_EQ(encoder->configurationIDs(),
              (std::vector<protocol::ConfigurationID>{{1}, {1}, {1}}));
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "encoder error: session lost"), 3);

    encoder->failNextConfigure(std::make_exception_ptr(std::runtime_error("no encoder")));
    executor.advance(1'000'000);
    encoder->failEncoding(failure);
    executor.runUntilIdle();
    EXPECT_EQ(logLines.back(), "encoder re-create failed: no encoder");
    EXPECT_EQ(sink->events().size(), 2u) << "a failed re-creation reports nothing";
}

TEST_F(LayerPipelineTest, ConfigurationIdWrapsFrom65535ToZero) {
    layer->start(display(), plan(), sink);
    for (int i = 0; i < 65'534; ++i) {
        layer->reconfigure(display(), plan());
    }
    EXPECT_EQ(encoder->configurationIDs().back(), protocol::ConfigurationID{65'535});
    layer->reconfigure(display(), plan());
    EXPECT_EQ(encoder->configurationIDs().back(), protocol::ConfigurationID{0});
    EXPECT_EQ(sink->configurations().back().configurationID, protocol::ConfigurationID{0});
}

TEST_F(LayerPipelineTest, OutputOfAnOlderConfigurationIsDroppedUncounted) {
    layer->start(display(), plan(), sink);
    encoder->setHoldOutput(true);
    frame();
    layer->reconfigure(display(), plan({1024, 576}));
    encoder->release();
    EXPECT_TRUE(sink->frames().empty());
    EXPECT_EQ(layer->statistics().encodedFrames, 0u);

    // A frame of the old size still in flight from capture is counted as mismatched.
    frame(protocol::PixelSize{1280, 720});
    EXPECT_EQ(layer->statistics().droppedMismatchedFrames, 1u);
}

struct CaptureStopCase {
    const char* name;
    ScreenCaptureError error;
    std::vector<StreamPipelineEvent> events;
};

class LayerCaptureStopTest : public layertest::LayerFixture,
                             public ::testing::WithParamInterface<CaptureStopCase> {};

TEST_P(LayerCaptureStopTest, StopIsAnnouncedAndTheNextReconfigureResumes) {
    layer->start(display(), plan(), sink);
    frame();
    capture->stopBySystem(std::make_exception_ptr(GetParam().error));
    executor.runUntilIdle();

    ASSERT_EQ(sink->configurations().size(), 2u);
    EXPECT_FALSE(sink->configurations()[1].isActive);
    EXPECT_EQ(sink->events(), GetParam().events);

    // Nothing runs now: frames are not encoded and the refinement timer was cancelled.
    executor.advance(1'000'000);
    EXPECT_EQ(encoder->submissions().size(), 1u);

    layer->reconfigure(display(), plan());
    EXPECT_EQ(capture->starts().size(), 2u) << "capture is started again, not updated";
    EXPECT_TRUE(capture->updates().empty());
    EXPECT_TRUE(sink->configurations().back().isActive);
    EXPECT_EQ(sink->events().back(), StreamPipelineEvent::layerResumed(StreamLayer::base));
    frame();
    EXPECT_EQ(encoder->submissions().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LayerCaptureStopTest,
    ::testing::Values(
        CaptureStopCase{"permission",
                        ScreenCaptureError::screenRecordingPermissionDenied(),
                        {StreamPipelineEvent::permissionDenied(),
                         StreamPipelineEvent::layerStopped(
                             StreamLayer::base, "ScreenCaptureError.screenRecordingPermissionDenied",
                             ScreenCaptureError::screenRecordingPermissionDenied().localizedDescription())}},
        CaptureStopCase{"stream",
                        ScreenCaptureError::streamFailed(-3, "display gone"),
                        {StreamPipelineEvent::layerStopped(StreamLayer::base,
                                                           "ScreenCaptureError.streamFailed(-3, display gone)",
                                                           "display gone")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayerPipelineTest, ACaptureStopWhileNotRunningChangesNothing) {
    layer->start(display(), plan(), sink);
    capture->failNextUpdate(std::make_exception_ptr(ScreenCaptureError::streamFailed(1, "busy")));
    EXPECT_THROW(layer->reconfigure(display(), plan()), ScreenCaptureError);
    const auto messages = sink->messages().size();
    capture->stopBySystem(std::make_exception_ptr(ScreenCaptureError::streamFailed(2, "gone")));
    executor.runUntilIdle();
    EXPECT_EQ(sink->messages().size(), messages);
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(LayerPipelineTest, AFailedStartReportsAMissingPermissionAndReleasesTheSink) {
    capture->failNextStart(std::make_exception_ptr(ScreenCaptureError::screenRecordingPermissionDenied()));
    try {
        layer->start(display(), plan(), sink);
        FAIL() << "start must throw";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error, ScreenCaptureError::screenRecordingPermissionDenied());
    }
    EXPECT_EQ(sink->events(), std::vector<StreamPipelineEvent>{StreamPipelineEvent::permissionDenied()});
    EXPECT_EQ(encoder->invalidations(), 1);
    EXPECT_TRUE(sink->configurations().empty());

    // Started again on the same object.
    layer->start(display(), plan(), sink);
    EXPECT_EQ(sink->configurations().back().configurationID, protocol::ConfigurationID{2});
}

TEST_F(LayerPipelineTest, StopReleasesCaptureEncoderSinkAndTheHeldFrame) {
    layer->start(display(), plan(), sink);
    frame();
    layer->stop();
    EXPECT_EQ(capture->stops(), 1);
    EXPECT_EQ(encoder->invalidations(), 1);
    EXPECT_EQ(capture->outstandingFrames(), 0u) << "no frame buffer is kept after stop";
    executor.advance(1'000'000);
    EXPECT_EQ(encoder->submissions().size(), 1u);
}

struct LimitsCase {
    double scale;
    RateController::Limits expected;
};

TEST(LayerPipelineLimits, ScaledLimitsKeepAFloorAndTheMinimumBelowTheMaximum) {
    const auto p = plan();  // limits 1,000,000 ... 30,000,000
    const std::vector<LimitsCase> cases = {
        {1.0, {1'000'000, 30'000'000}},
        {0.15, {300'000, 4'500'000}},
        {0.005, {300'000, 300'000}},    // treated as 0.01: maximum 300,000 at the floor
        {0.01, {300'000, 300'000}},
    };
    for (const auto& c : cases) {
        LayerAllocation allocation;
        allocation.limitScale = c.scale;
        EXPECT_EQ(LayerPipeline::effectiveLimits(p, allocation), c.expected) << "scale " << c.scale;
    }
    // Below the floor the minimum follows the scaled maximum.
    StreamPlan small = plan();
    small.limits = {1'000'000, 10'000'000};
    LayerAllocation allocation;
    allocation.limitScale = 0.005;
    EXPECT_EQ(LayerPipeline::effectiveLimits(small, allocation), (RateController::Limits{100'000, 300'000}));
    allocation.limitScale = 0.15;
    EXPECT_EQ(LayerPipeline::effectiveLimits(small, allocation), (RateController::Limits{300'000, 1'500'000}));
}

TEST_F(LayerPipelineTest, AnAllocationCapsTheFrameRateAndTheTargetAndLiftingItRefinesOnce) {
    layer->start(display(), plan(), sink);
    frame();
    LayerAllocation capped{10, 0.15, 0.15};
    layer->applyAllocation(capped, 3'000'000);
    ASSERT_EQ(capture->updates().size(), 1u);
    EXPECT_EQ(capture->updates()[0].maxFrameRate, 10);
    EXPECT_EQ(layer->targetBitrate(), 3'000'000u);
    EXPECT_EQ(encoder->bitrates().back(), 3'000'000u);

    layer->applyAllocation(LayerAllocation{}, 23'000'000);
    EXPECT_EQ(capture->updates().back().maxFrameRate, 60);
    EXPECT_EQ(layer->targetBitrate(), 23'000'000u);
    EXPECT_EQ(lastOptions(), layertest::refinement()) << "the held picture is sent once more at full rate";
    // The announced configuration keeps the plan's frame rate.
    EXPECT_EQ(sink->configurations().size(), 1u);
}

TEST_F(LayerPipelineTest, ReceiverReportsMoveTheTargetAndReportsOfOtherStreamsAreIgnored) {
    layer->start(display(), plan(), sink);
    protocol::ReceiverReport report;
    report.intervalMicroseconds = 100'000;
    report.receivedBytes = 50'000;
    report.delayGradient = 6000;
    hostcore::TransportFeedback feedback;
    feedback.estimatedBandwidth = 4'000'000;

    protocol::ReceiverReport other = report;
    other.streamID = protocol::StreamID{1};
    layer->handleReceiverReport(other, feedback);
    executor.runUntilIdle();
    EXPECT_EQ(layer->targetBitrate(), 20'000'000u);

    layer->handleReceiverReport(report, feedback);
    executor.runUntilIdle();
    EXPECT_EQ(layer->targetBitrate(), 3'600'000u);
    EXPECT_EQ(encoder->bitrates().back(), 3'600'000u);
}

} // namespace
} // namespace druvel::streaming
