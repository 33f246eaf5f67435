// Pipeline supervision: how the active session's video pipeline is started, restarted and retried,
// and how the status the user sees follows it.
//
// A start sets the status to `starting` and chains one job: it first sets the pipeline's
// composited-cursor flag to the value the session wants now (so a flag left by an earlier attempt
// never lingers), then starts the pipeline on the active display. A restart of a pipeline that
// has started chains a reconfiguration; one that never started is a start. Because the chain runs
// jobs in issue order, a start issued while an earlier start is still running finds that start's
// outcome on the chain: when it succeeded, the pipeline is reconfigured for the new display rather
// than started twice.
//
// Results come back to the controller queue and are dropped for a session that is gone, no
// longer active or torn down. A success clears the failure count and shows `running`. A failure
// that means, or coincides with, a missing screen-recording permission parks the pipeline in
// `waitingForScreenRecording` without retry; granting the permission restarts it. Any other
// failure shows `failed` and, while retries remain and the session has a display, schedules a
// retry after the next delay; a retry acts only if the status is still `failed` when it fires.
// With the default delays a failing start is tried four times: at once, then after 1, 2 and 4 s.
//
// Tunables (HostSessionTuning): pipelineRetryDelaysSeconds, seconds, one delay per retry,
// default {1, 2, 4}.

#include "app/session/HostSessionController.h"

#include <cmath>

namespace druvel::session {

using hostcore::HostPipelineStatus;

namespace {

// "1", "2", "4": a delay as the event line names it, in whole seconds.
std::string wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) {
        return "0";
    }
    return std::to_string(static_cast<long long>(std::min(seconds, 1e15)));
}

} // namespace

void HostSessionController::startPipeline(HostClientSession& session) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!session.pipeline || !session.sink || !session.hello || !session.activeDisplay || !session.pipelineTail ||
        session.tornDown) {
        return;
    }
    // The host draws the pointer when the client would, but cannot get the cursor's images.
    const bool composited = session.features.contains(protocol::FeatureFlags::clientCursor) &&
                            session.cursorMode == protocol::CursorRenderMode::hostComposited;
    session.pipelineStatus = HostPipelineStatus::starting();
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    issuePipelineTask(session, [pipeline = session.pipeline, sink = session.sink, weak, id = session.id,
                                display = *session.activeDisplay, capabilities = session.hello->capabilities,
                                screen = session.hello->screen, features = session.features, composited,
                                startedOnChain = session.startedOnChain] {
        try {
            pipeline->setCursorComposited(composited);
        } catch (...) {
            // The start goes ahead; its plan follows the flag the pipeline holds.
        }
        PipelineResult result{id, std::nullopt, true};
        try {
            if (startedOnChain->load()) {
                // An earlier start succeeded after this one was issued: move it to this display.
                result.isStart = false;
                pipeline->reconfigure(display);
            } else {
                pipeline->start(display, capabilities, screen, features, sink);
                startedOnChain->store(true);
            }
        } catch (...) {
            result.failure = describePipelineFailure(std::current_exception());
        }
        hop(weak, [result](HostSessionController& c) { c.handlePipelineResult(result); });
    });
}

void HostSessionController::restartPipeline(HostClientSession& session, const protocol::DisplayInfo& display) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!session.pipeline) {
        return;
    }
    if (!session.pipelineStarted) {
        startPipeline(session);
        return;
    }
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    issuePipelineTask(session, [pipeline = session.pipeline, weak, id = session.id, display] {
        PipelineResult result{id, std::nullopt, false};
        try {
            pipeline->reconfigure(display);
        } catch (...) {
            result.failure = describePipelineFailure(std::current_exception());
        }
        hop(weak, [result](HostSessionController& c) { c.handlePipelineResult(result); });
    });
}

void HostSessionController::reportPermissions(HostClientSession& session) {
    snapshot_.permissions = deps_.permissions->state();
    session.transport->send(protocol::SessionMessage{protocol::PermissionStatus{snapshot_.permissions}});
}

void HostSessionController::handlePipelineResult(const PipelineResult& result) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(result.sessionID);
    if (!session || activeSessionID_ != session->id || session->tornDown) {
        return;   // a late result of a session that ended or was replaced
    }
    if (!result.failure) {
        session->pipelineFailures = 0;
        if (result.isStart) {
            session->pipelineStarted = true;
        }
        session->pipelineStatus = HostPipelineStatus::running();
        if (result.isStart) {
            recordEvent("開始傳送畫面（" + (session->activeDisplay ? session->activeDisplay->name : std::string()) +
                        "）");
        }
    } else if (result.failure->meansMissingPermission ||
               !deps_.permissions->state().contains(protocol::HostPermissionState::screenRecording)) {
        session->pipelineStatus = HostPipelineStatus::waitingForScreenRecording();
        reportPermissions(*session);
        recordEvent("缺少「螢幕錄製」權限，等待授權後開始傳送畫面");
    } else {
        const std::string& text = result.failure->text;
        session->pipelineStatus = HostPipelineStatus::failed(text);
        const auto& delays = deps_.tuning.pipelineRetryDelaysSeconds;
        if (session->pipelineFailures >= 0 && static_cast<std::size_t>(session->pipelineFailures) < delays.size() &&
            session->activeDisplay) {
            const double delay = delays[static_cast<std::size_t>(session->pipelineFailures)];
            ++session->pipelineFailures;
            recordEvent("畫面擷取失敗：" + text + "；" + wholeSeconds(delay) + " 秒後重試");
            if (session->pipelineRetry) {
                session->pipelineRetry->cancel();
            }
            std::weak_ptr<HostSessionController> weak = weak_from_this();
            session->pipelineRetry = deps_.scheduler->schedule(
                delay, *queue_, [weak, id = session->id, display = *session->activeDisplay] {
                    if (const auto c = weak.lock()) {
                        c->retryPipeline(id, display);
                    }
                });
        } else {
            recordEvent("畫面擷取失敗：" + text);
        }
    }
    refreshConnectionSnapshot();
    publishSnapshot();
}

void HostSessionController::retryPipeline(const protocol::UUID& id, const protocol::DisplayInfo& display) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(id);
    if (!session || activeSessionID_ != session->id || session->tornDown) {
        return;
    }
    session->pipelineRetry.reset();
    // Another status means something else has started, restarted or parked the pipeline meanwhile.
    if (!session->pipelineStatus.is<HostPipelineStatus::Failed>()) {
        return;
    }
    session->pipelineStatus = HostPipelineStatus::starting();
    restartPipeline(*session, session->activeDisplay.value_or(display));
    // The user sees the new attempt under way.
    refreshConnectionSnapshot();
    publishSnapshot();
}

void HostSessionController::handlePipelineEvent(const protocol::UUID& id, const hostcore::StreamPipelineEvent& event) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(id);
    if (!session || activeSessionID_ != session->id || session->tornDown) {
        return;
    }
    using E = hostcore::StreamPipelineEvent;
    std::visit(
        [&](const auto& value) {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, E::LayerStopped>) {
                // The user reads the error's sentence; its debug text only where there is none.
                const std::string& text = value.text.empty() ? value.reason : value.text;
                if (!session->pipelineStatus.is<HostPipelineStatus::WaitingForScreenRecording>()) {
                    session->pipelineStatus = HostPipelineStatus::stopped(text);
                }
                recordEvent("畫面擷取停止（" + std::string(protocol::caseName(value.layer)) + "）：" + text);
            } else if constexpr (std::is_same_v<C, E::EncoderReset>) {
                recordEvent("編碼器重建（" + std::string(protocol::caseName(value.layer)) + "）");
            } else if constexpr (std::is_same_v<C, E::LayerResumed>) {
                session->pipelineStatus = HostPipelineStatus::running();
                recordEvent("畫面擷取恢復（" + std::string(protocol::caseName(value.layer)) + "）");
            } else {
                session->pipelineStatus = HostPipelineStatus::waitingForScreenRecording();
                reportPermissions(*session);
                recordEvent("畫面擷取：缺少螢幕錄製權限");
            }
        },
        event.value);
    refreshConnectionSnapshot();
    publishSnapshot();
}

} // namespace druvel::session
