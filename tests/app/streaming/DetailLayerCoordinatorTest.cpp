#include "tests/app/streaming/PipelineTestSupport.h"

#include "app/streaming/DetailSinkProxy.h"

#include <cmath>
#include <limits>

namespace druvel::streaming {
namespace {

using hostcore::ScreenCaptureError;
using hostcore::StreamPipelineEvent;
using pipelinetest::viewport;
using pipelinetest::zoomed;
using protocol::StreamLayer;

class DetailLayerCoordinatorTest : public pipelinetest::PipelineFixture {};

TEST_F(DetailLayerCoordinatorTest, ActivatesAfterTheSettleTimeWithTheBaseCappedAndTheSharesSplit) {
    start();
    EXPECT_EQ(coordinator()->feedbackShare(StreamLayer::base), 1.0) << "no entry before the first activation";
    const auto total = target(StreamLayer::base);
    pipeline->handleViewportUpdate(viewport(1, zoomed));
    executor.advance(settings.detailTuning.settleMicroseconds - 1);
    EXPECT_FALSE(coordinator()->isActive());
    EXPECT_TRUE(captures[StreamLayer::detail].back()->starts().empty());
    executor.advance(1);
    ASSERT_TRUE(coordinator()->isActive());

    const auto detailCapture = capture(StreamLayer::detail);
    ASSERT_EQ(detailCapture->starts().size(), 1u);
    EXPECT_TRUE(detailCapture->starts()[0].sourceRect) << "the detail layer captures a region";
    EXPECT_EQ(capture(StreamLayer::base)->updates().back().maxFrameRate, 10);
    EXPECT_EQ(coordinator()->feedbackShare(StreamLayer::base), 0.15);
    EXPECT_EQ(coordinator()->feedbackShare(StreamLayer::detail), 0.85);
    EXPECT_EQ(target(StreamLayer::base), static_cast<std::uint32_t>(0.15 * total));
    EXPECT_EQ(coordinator()->statistics().activations, 1);

    // The detail layer announces itself as stream 1.
    const auto configurations = sink->configurations();
    ASSERT_FALSE(configurations.empty());
    EXPECT_EQ(configurations.back().layer, StreamLayer::detail);
    EXPECT_EQ(configurations.back().streamID, protocol::StreamID{1});
    EXPECT_TRUE(configurations.back().isActive);
    EXPECT_EQ(logLines.back().rfind("detail on ", 0), 0u) << logLines.back();
}

TEST_F(DetailLayerCoordinatorTest, AFailedActivationBlocksForTwoSecondsThenRetries) {
    prepareCapture = [](testsupport::ScriptedCaptureSource& source, StreamLayer layer) {
        if (layer == StreamLayer::detail) {
            source.failNextStart(std::make_exception_ptr(ScreenCaptureError::streamFailed(5, "no region")));
        }
    };
    start();
    pipeline->handleViewportUpdate(viewport(1, zoomed));
    executor.advance(settings.detailTuning.settleMicroseconds);
    EXPECT_FALSE(coordinator()->isActive());
    EXPECT_EQ(coordinator()->statistics().failures, 1);
    EXPECT_EQ(logLines.back(), "detail start failed: ScreenCaptureError.streamFailed(5, no region)");
    EXPECT_TRUE(sink->events().empty()) << "a detail failure never reaches the session";

    executor.advance(DetailLayerCoordinator::retryHoldoffMicroseconds - 1);
    EXPECT_EQ(coordinator()->statistics().operations.size(), 1u) << "blocked although the planner keeps its target";
    executor.advance(1);
    EXPECT_TRUE(coordinator()->isActive());
    EXPECT_EQ(coordinator()->statistics().activations, 1);
}

struct FailedChangeCase {
    const char* name;
    protocol::DisplayRect visible;  // the next viewport
};

class DetailFailedChangeTest : public pipelinetest::PipelineFixture,
                               public ::testing::WithParamInterface<FailedChangeCase> {};

TEST_P(DetailFailedChangeTest, AFailedMoveOrReshapeSwitchesTheDetailLayerOff) {
    activate();
    capture(StreamLayer::detail)->failNextUpdate(std::make_exception_ptr(ScreenCaptureError::streamFailed(9, "lost")));
    pipeline->handleViewportUpdate(viewport(2, GetParam().visible));
    executor.advance(settings.detailTuning.settleMicroseconds);
    const auto stats = coordinator()->statistics();
    EXPECT_EQ(stats.failures, 1);
    EXPECT_EQ(stats.deactivations, 1);
    EXPECT_EQ(stats.moves + stats.reshapes, 0);
    EXPECT_FALSE(coordinator()->isActive());
    ASSERT_EQ(stats.operations.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<DetailLayerCoordinator::Deactivate>(stats.operations[2]));
}

INSTANTIATE_TEST_SUITE_P(Changes, DetailFailedChangeTest,
                         ::testing::Values(FailedChangeCase{"move", {{1700, 1000}, {400, 260}}},
                                           FailedChangeCase{"reshape", {{500, 300}, {200, 130}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetailLayerCoordinatorTest, DeactivationGivesTheBaseTheSummedTargetAndLiftsTheCap) {
    activate();
    const std::uint64_t sum = target(StreamLayer::base) + target(StreamLayer::detail);
    // Zoomed out to the whole display: no more detail than the base layer shows.
    pipeline->handleViewportUpdate(viewport(2, {{0, 0}, {2560, 1440}}));
    executor.advance(settings.detailTuning.settleMicroseconds);
    EXPECT_FALSE(coordinator()->isActive());
    EXPECT_EQ(target(StreamLayer::base), sum);
    EXPECT_EQ(capture(StreamLayer::base)->updates().back().maxFrameRate, 60);
    EXPECT_EQ(coordinator()->feedbackShare(StreamLayer::base), 1.0);
    EXPECT_EQ(coordinator()->feedbackShare(StreamLayer::detail), 1.0);
    EXPECT_FALSE(capture(StreamLayer::detail)->running());
    const auto configurations = sink->configurations();
    EXPECT_EQ(configurations.back().layer, StreamLayer::detail);
    EXPECT_FALSE(configurations.back().isActive);
    EXPECT_EQ(logLines.back(), "detail off");
}

TEST_F(DetailLayerCoordinatorTest, ClearingTheContextReturnsOnlyOnceTheDetailLayerIsOff) {
    activate();
    coordinator()->updateContext(std::nullopt);
    // No executor step in between: the call itself waited for the deactivation.
    EXPECT_FALSE(coordinator()->isActive());
    EXPECT_EQ(coordinator()->statistics().deactivations, 1);
    EXPECT_FALSE(capture(StreamLayer::detail)->running());

    const auto operations = coordinator()->statistics().operations.size();
    coordinator()->updateContext(std::nullopt);  // nothing applied: returns at once
    EXPECT_EQ(coordinator()->statistics().operations.size(), operations);
}

TEST_F(DetailLayerCoordinatorTest, AfterShutdownContextsReturnAtOnceAndViewportsAreIgnored) {
    activate();
    const auto kept = coordinator();
    pipeline->stop();
    EXPECT_FALSE(kept->isActive());
    EXPECT_EQ(kept->statistics().deactivations, 1);
    EXPECT_EQ(capture(StreamLayer::base)->stops(), 1);

    DetailLayerCoordinator::Context context;
    context.display = pipelinetest::display();
    context.basePlan = StreamPlan{};
    context.frameRate = 60;
    context.sink = sink;
    kept->updateContext(context);
    kept->handleViewport(viewport(10, zoomed));
    executor.advance(10'000'000);
    EXPECT_EQ(kept->statistics().operations.size(), 2u);
    EXPECT_EQ(executor.pendingCount(), 0u) << "no timer is armed after shutdown";
}

TEST_F(DetailLayerCoordinatorTest, TheDetailLayersStopStaysWithTheCoordinatorWhileOtherEventsReachTheSession) {
    activate();
    capture(StreamLayer::detail)->stopBySystem(
        std::make_exception_ptr(ScreenCaptureError::screenRecordingPermissionDenied()));
    executor.runUntilIdle();
    EXPECT_EQ(sink->events(), std::vector<StreamPipelineEvent>{StreamPipelineEvent::permissionDenied()});
    EXPECT_EQ(logLines.back(), "detail off");
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "detail capture stopped; detail layer off for a while"),
              logLines.end());
    auto stats = coordinator()->statistics();
    EXPECT_EQ(stats.failures, 1);
    EXPECT_EQ(stats.deactivations, 1);

    // Back on after the hold-off; an encoder reset of the detail layer does reach the session.
    executor.advance(DetailLayerCoordinator::retryHoldoffMicroseconds);
    ASSERT_TRUE(coordinator()->isActive());
    capture(StreamLayer::detail)->deliver();
    executor.runUntilIdle();
    encoders[StreamLayer::detail]->failEncoding(std::make_exception_ptr(std::runtime_error("gpu")));
    executor.runUntilIdle();
    EXPECT_EQ(sink->events().back(), StreamPipelineEvent::encoderReset(StreamLayer::detail));

    // The base layer's stop does reach it.
    capture(StreamLayer::base)->stopBySystem(std::make_exception_ptr(ScreenCaptureError::streamFailed(1, "x")));
    executor.runUntilIdle();
    EXPECT_EQ(sink->events().back(),
              StreamPipelineEvent::layerStopped(StreamLayer::base, "ScreenCaptureError.streamFailed(1, x)", "x"));
    for (const auto& event : sink->events()) {
        if (const auto* stopped = std::get_if<StreamPipelineEvent::LayerStopped>(&event.value)) {
            EXPECT_EQ(stopped->layer, StreamLayer::base);
        }
    }
}

TEST_F(DetailLayerCoordinatorTest, AViewportWithANonFiniteFieldYieldsNoDetailTarget) {
    start();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::uint32_t sequence = 1;
    for (const protocol::DisplayRect visible : {protocol::DisplayRect{{nan, 300}, {400, 260}},
                                                protocol::DisplayRect{{500, inf}, {400, 260}},
                                                protocol::DisplayRect{{500, 300}, {inf, 260}}}) {
        pipeline->handleViewportUpdate(viewport(sequence++, visible));
        executor.advance(1'000'000);
    }
    auto velocity = viewport(sequence++, zoomed);
    velocity.velocity = {nan, 0};
    pipeline->handleViewportUpdate(velocity);
    executor.advance(1'000'000);
    EXPECT_TRUE(coordinator()->statistics().operations.empty());
    EXPECT_TRUE(capture(StreamLayer::detail)->starts().empty());
}

TEST(DetailSinkProxy, KeepsTheDetailLayersStopAndResumeAndPassesEverythingElse) {
    auto target = std::make_shared<testsupport::RecordingFrameSink>();
    int stops = 0;
    DetailSinkProxy proxy(target, [&] { ++stops; });
    const std::vector<StreamPipelineEvent> kept = {
        StreamPipelineEvent::layerStopped(StreamLayer::detail, "ScreenCaptureError.notRunning"),
        StreamPipelineEvent::layerResumed(StreamLayer::detail),
    };
    const std::vector<StreamPipelineEvent> passed = {
        StreamPipelineEvent::layerStopped(StreamLayer::base, "x"),
        StreamPipelineEvent::layerResumed(StreamLayer::base),
        StreamPipelineEvent::encoderReset(StreamLayer::detail),
        StreamPipelineEvent::encoderReset(StreamLayer::base),
        StreamPipelineEvent::permissionDenied(),
    };
    for (const auto& event : kept) {
        proxy.reportEvent(event);
    }
    for (const auto& event : passed) {
        proxy.reportEvent(event);
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(target->events(), passed);
    proxy.sendVideoFrame(protocol::EncodedVideoFrame{});
    proxy.send(protocol::SessionMessage{protocol::StreamConfiguration{}});
    EXPECT_EQ(target->frames().size(), 1u);
    EXPECT_EQ(target->messages().size(), 1u);
}

} // namespace
} // namespace druvel::streaming
