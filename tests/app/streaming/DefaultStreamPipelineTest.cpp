#include "tests/app/streaming/PipelineTestSupport.h"

#include <algorithm>

namespace druvel::streaming {
namespace {

using hostcore::ScreenCaptureError;
using pipelinetest::display;
using protocol::FeatureFlags;
using protocol::StreamLayer;

class DefaultStreamPipelineTest : public pipelinetest::PipelineFixture {};

// A congested report that measures far more than any target, so that the decrease is
// decreaseFactor × target, limited by 0.9 × the bandwidth estimate the layer sees.
protocol::ReceiverReport congestedReport(std::uint8_t stream) {
    protocol::ReceiverReport report;
    report.streamID = protocol::StreamID{stream};
    report.intervalMicroseconds = 100'000;
    report.receivedBytes = 10'000'000;
    report.delayGradient = 6000;
    return report;
}

std::uint32_t decreased(std::uint32_t target, double estimateSeen) {
    return static_cast<std::uint32_t>(std::min(0.85 * target, 0.9 * estimateSeen));
}

TEST_F(DefaultStreamPipelineTest, ASecondStartThrowsAlreadyRunningAndChangesNothing) {
    start(FeatureFlags{});
    try {
        start(FeatureFlags{});
        FAIL() << "the second start must throw";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error, ScreenCaptureError::alreadyRunning());
    }
    EXPECT_EQ(captures[StreamLayer::base].size(), 1u);
    EXPECT_TRUE(capture(StreamLayer::base)->running());
}

TEST_F(DefaultStreamPipelineTest, AFailedBaseStartLeavesNothingAndTheSameObjectStartsLater) {
    prepareCapture = [](testsupport::ScriptedCaptureSource& source, StreamLayer) {
        source.failNextStart(std::make_exception_ptr(ScreenCaptureError::displayNotFound(protocol::DisplayID{1})));
    };
    EXPECT_THROW(start(), ScreenCaptureError);
    EXPECT_EQ(pipeline->layer(StreamLayer::base), nullptr);
    EXPECT_EQ(pipeline->detailCoordinator(), nullptr);
    EXPECT_TRUE(sink->messages().empty());

    prepareCapture = nullptr;
    start();
    ASSERT_NE(pipeline->layer(StreamLayer::base), nullptr);
    EXPECT_NE(pipeline->detailCoordinator(), nullptr);
    EXPECT_EQ(sink->configurations().size(), 1u);
}

TEST_F(DefaultStreamPipelineTest, WithoutTheDetailFeatureThereIsNoDetailLayerAndReportsPassUnscaled) {
    start(FeatureFlags::clientCursor);
    EXPECT_EQ(pipeline->detailCoordinator(), nullptr);
    EXPECT_EQ(pipeline->layer(StreamLayer::detail), nullptr);
    EXPECT_TRUE(captures[StreamLayer::detail].empty());
    EXPECT_EQ(encoders.count(StreamLayer::detail), 0u);

    pipeline->handleViewportUpdate(pipelinetest::viewport(1, pipelinetest::zoomed));
    executor.advance(1'000'000);
    EXPECT_EQ(captures[StreamLayer::detail].size(), 0u);

    // A keyframe request for stream 1 finds no layer.
    protocol::KeyframeRequest request;
    request.streamID = protocol::StreamID{1};
    pipeline->handleKeyframeRequest(request);
    executor.runUntilIdle();
    EXPECT_EQ(pipeline->layer(StreamLayer::base)->statistics().keyframeRequests, 0u);
    request.streamID = protocol::StreamID{0};
    pipeline->handleKeyframeRequest(request);
    executor.runUntilIdle();
    EXPECT_EQ(pipeline->layer(StreamLayer::base)->statistics().keyframeRequests, 1u);

    const auto before = target(StreamLayer::base);
    hostcore::TransportFeedback feedback;
    feedback.estimatedBandwidth = 10'000'000;
    pipeline->handleReceiverReport(congestedReport(0), feedback);
    executor.runUntilIdle();
    EXPECT_EQ(target(StreamLayer::base), decreased(before, 10'000'000));
}

TEST_F(DefaultStreamPipelineTest, TheBandwidthEstimateIsSplitByTheLayersSharesWhileTheDetailLayerRuns) {
    activate();
    hostcore::TransportFeedback feedback;
    feedback.estimatedBandwidth = 10'000'000;
    const auto base = target(StreamLayer::base);
    const auto detail = target(StreamLayer::detail);
    pipeline->handleReceiverReport(congestedReport(0), feedback);
    pipeline->handleReceiverReport(congestedReport(1), feedback);
    executor.runUntilIdle();
    EXPECT_EQ(target(StreamLayer::base), decreased(base, 1'500'000));
    EXPECT_EQ(target(StreamLayer::detail), decreased(detail, 8'500'000));
    EXPECT_LT(0.9 * 1'500'000, 0.85 * base) << "the base layer's share is what limits its decrease";
}

TEST_F(DefaultStreamPipelineTest, WithTheDetailLayerOffReportsPassUnchanged) {
    start();
    hostcore::TransportFeedback feedback;
    feedback.estimatedBandwidth = 10'000'000;
    const auto base = target(StreamLayer::base);
    pipeline->handleReceiverReport(congestedReport(0), feedback);
    executor.runUntilIdle();
    EXPECT_EQ(target(StreamLayer::base), decreased(base, 10'000'000));
}

TEST_F(DefaultStreamPipelineTest, CursorCompositingBeforeStartIsPlannedAndLaterChangesReplan) {
    pipeline->setCursorComposited(true);
    start(FeatureFlags::clientCursor);
    ASSERT_TRUE(pipeline->basePlan());
    EXPECT_TRUE(pipeline->basePlan()->showsCursor);
    EXPECT_TRUE(capture(StreamLayer::base)->starts().back().showsCursor);

    pipeline->setCursorComposited(true);  // unchanged: nothing happens
    EXPECT_TRUE(capture(StreamLayer::base)->updates().empty());

    pipeline->setCursorComposited(false);
    EXPECT_FALSE(pipeline->basePlan()->showsCursor);
    ASSERT_EQ(capture(StreamLayer::base)->updates().size(), 1u);
    EXPECT_FALSE(capture(StreamLayer::base)->updates()[0].showsCursor);
    EXPECT_EQ(sink->configurations().size(), 2u);
}

TEST_F(DefaultStreamPipelineTest, AfterStopReconfigureThrowsNotRunningAndCursorChangesAreOnlyRecorded) {
    start();
    pipeline->stop();
    EXPECT_EQ(capture(StreamLayer::base)->stops(), 1);
    EXPECT_EQ(pipeline->layer(StreamLayer::base), nullptr);
    try {
        pipeline->reconfigure(display());
        FAIL() << "reconfigure after stop must throw";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error, ScreenCaptureError::notRunning());
    }
    EXPECT_THROW(DefaultStreamPipeline(settings, nullptr, nullptr, executor.clock(), nullptr, execution)
                     .reconfigure(display()),
                 ScreenCaptureError)
        << "and before start";
    pipeline->setCursorComposited(true);
    EXPECT_TRUE(capture(StreamLayer::base)->updates().empty());

    // Started again, the recorded flag is planned.
    start(FeatureFlags::clientCursor);
    EXPECT_TRUE(pipeline->basePlan()->showsCursor);
}

TEST_F(DefaultStreamPipelineTest, ADisplayChangeSwitchesTheDetailLayerOffBeforeReplanningTheBase) {
    activate();
    auto other = display();
    other.id = protocol::DisplayID{2};
    pipeline->reconfigure(other);
    EXPECT_FALSE(coordinator()->isActive());
    EXPECT_EQ(coordinator()->statistics().deactivations, 1);
    EXPECT_EQ(capture(StreamLayer::base)->configuration()->displayID, protocol::DisplayID{2});
    // The detail layer's inactive announcement comes before the base layer's new configuration.
    const auto configurations = sink->configurations();
    ASSERT_GE(configurations.size(), 2u);
    EXPECT_EQ(configurations[configurations.size() - 2].layer, StreamLayer::detail);
    EXPECT_FALSE(configurations[configurations.size() - 2].isActive);
    EXPECT_EQ(configurations.back().layer, StreamLayer::base);
    EXPECT_EQ(configurations.back().displayID, protocol::DisplayID{2});
}

TEST_F(DefaultStreamPipelineTest, MessagesReachTheLayerOfTheirStream) {
    activate();
    protocol::KeyframeRequest request;
    request.streamID = protocol::StreamID{1};
    pipeline->handleKeyframeRequest(request);
    executor.runUntilIdle();
    EXPECT_EQ(pipeline->layer(StreamLayer::detail)->statistics().keyframeRequests, 1u);
    EXPECT_EQ(pipeline->layer(StreamLayer::base)->statistics().keyframeRequests, 0u);
}

} // namespace
} // namespace druvel::streaming
