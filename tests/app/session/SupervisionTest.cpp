#include "hostcore/ScreenCaptureError.h"
#include "tests/app/session/ControllerHarness.h"
#include "tests/app/session/DefaultPipelineHarness.h"

namespace druvel::session::test {
namespace {

using hostcore::HostPipelineStatus;
using hostcore::ScreenCaptureError;
using hostcore::StreamPipelineEvent;

constexpr std::uint64_t second = 1'000'000;

// "starting failed(…) running": the pipeline statuses the user saw, repeats folded.
std::string statusTrail(const std::vector<hostcore::HostSessionSnapshot>& snapshots, std::size_t from = 0) {
    std::string trail;
    std::string last;
    for (std::size_t i = from; i < snapshots.size(); ++i) {
        if (!snapshots[i].connection) {
            continue;
        }
        const auto& status = snapshots[i].connection->pipeline;
        std::string name = std::visit(
            [](const auto& value) -> std::string {
                using S = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<S, HostPipelineStatus::Idle>) return "idle";
                else if constexpr (std::is_same_v<S, HostPipelineStatus::Starting>) return "starting";
                else if constexpr (std::is_same_v<S, HostPipelineStatus::Running>) return "running";
                else if constexpr (std::is_same_v<S, HostPipelineStatus::WaitingForScreenRecording>) return "waiting";
                else if constexpr (std::is_same_v<S, HostPipelineStatus::NoDisplay>) return "noDisplay";
                else if constexpr (std::is_same_v<S, HostPipelineStatus::Stopped>) return "stopped";
                else return "failed";
            },
            status.value);
        if (name != last) {
            trail += (trail.empty() ? "" : " ") + name;
            last = name;
        }
    }
    return trail;
}

class Supervision : public ControllerHarness {
protected:
    Supervision() { startListening(); }

    std::shared_ptr<testsupport::FakeStreamPipeline> pipeline() { return pipelines.at(0); }
    int starts() {
        const auto calls = pipeline()->calls();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [](const auto& c) { return c.rfind("start ", 0) == 0; }));
    }
    void reportEvent(const StreamPipelineEvent& event) {
        pipeline()->sink()->reportEvent(event);
        run();
    }
};

const auto streamError = std::make_exception_ptr(ScreenCaptureError::streamFailed(-1, "boom"));
const std::string streamErrorText = "boom";

TEST_F(Supervision, AStartSucceedsWithItsEventAndTheRunningStatus) {
    activate(1);
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::starting());
    runChains();
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::running());
    EXPECT_EQ(eventTexts().back(), "開始傳送畫面（Display 7）");
}

TEST_F(Supervision, OrdinaryFailuresAreRetriedAfterOneTwoAndFourSecondsThenGiveUp) {
    activate(1);
    pipeline()->failStartWith(streamError);
    const auto before = published.size();
    runChains();
    for (const int delay : {1, 2, 4}) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(eventTexts().back(), "畫面擷取失敗：" + streamErrorText + "；" + std::to_string(delay) + " 秒後重試");
        EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::failed(streamErrorText));
        executor.advance(delay * second - 1);
        EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::failed(streamErrorText));
        executor.advance(1);
        run();
        runChains();
    }
    EXPECT_EQ(eventTexts().back(), "畫面擷取失敗：" + streamErrorText);
    executor.advance(60 * second);
    runChains();
    EXPECT_EQ(starts(), 4);
    EXPECT_EQ(statusTrail(published, before), "failed starting failed starting failed starting failed");
}

TEST_F(Supervision, ASuccessResetsTheRetryCount) {
    const auto transport = activate(1);
    pipeline()->failStartWith(streamError);
    runChains();
    executor.advance(1 * second);
    runChains();   // second failure: retry in 2 s
    pipeline()->failStartWith(nullptr);
    executor.advance(2 * second);
    runChains();
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::running());
    EXPECT_EQ(eventTexts().back(), "開始傳送畫面（Display 7）");

    // A later reconfiguration failure starts over at 1 s, and its retry reconfigures.
    pipeline()->failReconfigureWith(streamError);
    transport->deliverMessage(protocol::SelectDisplay{protocol::DisplayID{8}});
    run();
    runChains();
    EXPECT_EQ(eventTexts().back(), "畫面擷取失敗：" + streamErrorText + "；1 秒後重試");
    pipeline()->failReconfigureWith(nullptr);
    executor.advance(1 * second);
    runChains();
    EXPECT_EQ(pipeline()->calls().back(), "reconfigure 8");
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::running());
}

TEST_F(Supervision, ARetryThatFindsAnotherStatusDoesNothing) {
    activate(1);
    pipeline()->failStartWith(streamError);
    runChains();
    // Before the retry fires, a layer reports that capture resumed: the status is running.
    reportEvent(StreamPipelineEvent::layerResumed(protocol::StreamLayer::base));
    executor.advance(1 * second);
    runChains();
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::running());
}

struct PermissionCase {
    const char* name;
    std::exception_ptr failure;
    std::uint8_t permissions;
};

TEST_F(Supervision, AFailureWithoutScreenRecordingWaitsForThePermissionAndGrantingRestarts) {
    const std::vector<PermissionCase> cases{
        {"the failure means the permission", std::make_exception_ptr(ScreenCaptureError::screenRecordingPermissionDenied()),
         0x3},
        {"any failure while the permission is missing", streamError, 0x2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pipelines.clear();
        permissions->setState(protocol::HostPermissionState{c.permissions});
        build();
        startListening();
        const auto transport = activate(1);
        pipeline()->failStartWith(c.failure);
        runChains();

        EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::waitingForScreenRecording());
        EXPECT_EQ(eventTexts().back(), "缺少「螢幕錄製」權限，等待授權後開始傳送畫面");
        EXPECT_EQ(messagesOf<protocol::PermissionStatus>(*transport).back().permissions.rawValue, c.permissions);
        executor.advance(10 * second);
        runChains();
        EXPECT_EQ(starts(), 1);   // no retry

        pipeline()->failStartWith(nullptr);
        permissions->changeState(protocol::HostPermissionState{0x2});
        run();
        permissions->changeState(protocol::HostPermissionState{0x3});
        run();
        EXPECT_TRUE(hasEvent("已取得螢幕錄製權限，重新開始擷取"));
        EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::starting());
        runChains();
        EXPECT_EQ(starts(), 2);
        EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::running());
        permissions->setState(protocol::HostPermissionState{0x3});
    }
}

TEST_F(Supervision, LayerEventsSetTheStatusAndWriteTheirLines) {
    const auto transport = activate(1);
    runChains();
    struct Row {
        StreamPipelineEvent event;
        HostPipelineStatus status;
        std::string line;
    };
    const std::vector<Row> rows{
        // The user reads the error's sentence; its debug text stays out of the line and the status.
        {StreamPipelineEvent::layerStopped(protocol::StreamLayer::base,
                                           "ScreenCaptureError.streamFailed(1, 與 X 伺服器的連線中斷。)",
                                           "與 X 伺服器的連線中斷。"),
         HostPipelineStatus::stopped("與 X 伺服器的連線中斷。"), "畫面擷取停止（base）：與 X 伺服器的連線中斷。"},
        // Without a sentence the reason is all there is.
        {StreamPipelineEvent::layerStopped(protocol::StreamLayer::base, "gone"), HostPipelineStatus::stopped("gone"),
         "畫面擷取停止（base）：gone"},
        {StreamPipelineEvent::encoderReset(protocol::StreamLayer::detail), HostPipelineStatus::stopped("gone"),
         "編碼器重建（detail）"},
        {StreamPipelineEvent::layerResumed(protocol::StreamLayer::base), HostPipelineStatus::running(),
         "畫面擷取恢復（base）"},
        {StreamPipelineEvent::permissionDenied(), HostPipelineStatus::waitingForScreenRecording(),
         "畫面擷取：缺少螢幕錄製權限"},
        // A stop while waiting for the permission keeps the wait but is still written.
        {StreamPipelineEvent::layerStopped(protocol::StreamLayer::detail, "lost"),
         HostPipelineStatus::waitingForScreenRecording(), "畫面擷取停止（detail）：lost"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const auto publications = published.size();
        reportEvent(row.event);
        EXPECT_EQ(published.size(), publications + 1);
        EXPECT_EQ(published.back().connection->pipeline, row.status);
        EXPECT_EQ(eventTexts().back(), row.line);
    }
    EXPECT_EQ(messagesOf<protocol::PermissionStatus>(*transport).size(), 1u);
}

TEST_F(Supervision, LateResultsOfATornDownSessionChangeNothingAndTheStopFollowsTheStart) {
    const auto transport = activate(1);
    pipeline()->failStartWith(streamError);
    transport->deliverMessage(protocol::Goodbye{protocol::GoodbyeReason::normal, std::nullopt});
    run();
    const auto events = eventTexts();
    const auto publications = published.size();
    runChains();
    executor.advance(10 * second);
    runChains();

    EXPECT_EQ(pipeline()->calls(), (std::vector<std::string>{"setCursorComposited 0", "start 7", "stop"}));
    EXPECT_EQ(eventTexts(), events);
    EXPECT_EQ(published.size(), publications);
    EXPECT_EQ(controller->stoppingPipelineCount(), 0u);
}

// The real pipeline over scripted capture: what the chain's ordering means for the video.
class SupervisedDefaultPipeline : public DefaultPipelineHarness {};

TEST_F(SupervisedDefaultPipeline, ASelectionWhileTheFirstStartRunsMovesThatStartToTheSelectedDisplay) {
    const auto transport = activate(1, streamingHelloOf("Anna", 0x02));
    transport->deliverMessage(protocol::SelectDisplay{protocol::DisplayID{8}});
    run();
    const auto before = published.size() - 1;
    runChains();

    ASSERT_EQ(captures[protocol::StreamLayer::base].size(), 1u);   // started once
    EXPECT_EQ(baseCapture()->configuration()->displayID.rawValue, 8u);
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::running());
    EXPECT_EQ(statusTrail(published, before), "starting running");
    for (const auto& text : eventTexts()) {
        EXPECT_EQ(text.find("畫面擷取失敗"), std::string::npos) << text;
    }
    executor.advance(10 * 1'000'000);
    runChains();
    EXPECT_EQ(captures[protocol::StreamLayer::base].size(), 1u);
}

TEST_F(SupervisedDefaultPipeline, EveryStartSetsTheCursorFlagSoAStaleCompositedCursorIsNotPlanned) {
    baseStartFailures.push_back(std::make_exception_ptr(ScreenCaptureError::streamFailed(-1, "boom")));
    activate(1, streamingHelloOf("Anna", 0x02));
    // Cursor images become unreadable while the first start is in flight; it then fails.
    cursorMonitor->deliver(hostcore::CursorUpdate::shapeAvailability(hostcore::CursorShapeAvailability::unavailable));
    run();
    runChains();
    EXPECT_TRUE(published.back().connection->pipeline.is<HostPipelineStatus::Failed>());
    // They are readable again before the retry: the client draws the pointer.
    cursorMonitor->deliver(hostcore::CursorUpdate::shapeAvailability(hostcore::CursorShapeAvailability::available));
    run();
    executor.advance(1'000'000);
    runChains();

    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::running());
    ASSERT_TRUE(realPipelines.at(0)->basePlan());
    EXPECT_FALSE(realPipelines.at(0)->basePlan()->showsCursor);
    EXPECT_FALSE(baseCapture()->configuration()->showsCursor);
}

} // namespace
} // namespace druvel::session::test
