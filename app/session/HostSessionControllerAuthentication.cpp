// Authentication makes a connection the one active session (replacing the previous one), gives it
// a deadline for its Hello and wakes the display. Teardown releases everything a session holds,
// once, however many paths reach it: the frame sink and forwarders go inactive, the clipboard sync
// stops, the pipeline's stop is chained after its earlier operations, and, for the active session
// only, held input, the monitors, the wake assertion and the snapshot's connection are released.

#include "app/session/HostSessionController.h"

#include <cmath>

namespace druvel::session {

using Phase = HostClientSession::Phase;

std::string HostSessionController::goodbyeText(protocol::GoodbyeReason reason) {
    switch (reason) {
    case protocol::GoodbyeReason::normal: return "正常結束";
    case protocol::GoodbyeReason::versionMismatch: return "版本不相容";
    case protocol::GoodbyeReason::notPaired: return "未配對";
    case protocol::GoodbyeReason::pairingFailed: return "配對失敗";
    case protocol::GoodbyeReason::pairingLockedOut: return "配對已鎖定";
    case protocol::GoodbyeReason::permissionMissing: return "缺少權限";
    case protocol::GoodbyeReason::replacedByNewSession: return "被新的連線取代";
    case protocol::GoodbyeReason::hostShuttingDown: return "電腦端結束 Druvel";
    case protocol::GoodbyeReason::protocolError: return "協議錯誤";
    case protocol::GoodbyeReason::idleTimeout: return "閒置逾時";
    }
    return "正常結束";
}

std::string HostSessionController::closeReasonText(const transport::TransportCloseReason& reason) {
    using R = transport::TransportCloseReason;
    return std::visit(
        [](const auto& value) -> std::string {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, R::Local>) {
                return "這台電腦：" + goodbyeText(value.reason);
            } else if constexpr (std::is_same_v<C, R::Remote>) {
                return "iPhone：" + goodbyeText(value.reason);
            } else if constexpr (std::is_same_v<C, R::HandshakeFailed>) {
                return "握手失敗 " + value.text;
            } else if constexpr (std::is_same_v<C, R::NetworkError>) {
                return "網路錯誤 " + value.text;
            } else {
                return "逾時";
            }
        },
        reason.value);
}

void HostSessionController::authenticate(HostClientSession& session) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (activeSessionID_ && *activeSessionID_ != session.id) {
        if (HostClientSession* other = findSession(*activeSessionID_)) {
            recordEvent("新的連線取代「" + clientDisplayName(*other) + "」");
            if (canReceiveGoodbye(other->phase)) {
                sendGoodbye(*other, protocol::GoodbyeReason::replacedByNewSession, std::nullopt);
            }
            teardown(*other);
            other->phase = Phase::closed;
            other->transport->close(protocol::GoodbyeReason::replacedByNewSession);
        }
    }
    activeSessionID_ = session.id;
    session.phase = Phase::awaitingHello;
    startHelloTimer(session);
    session.authenticatedAt = platform::Date::now();
    deps_.wakeAssertion->declareUserActivity(wakeReason);
    if (session.pairingTimer) {
        session.pairingTimer->cancel();
        session.pairingTimer.reset();
    }
    recordEvent("「" + clientDisplayName(session) + "」已通過驗證");
    updatePendingPairingCount();
    refreshConnectionSnapshot();
    publishSnapshot();
}

void HostSessionController::startHelloTimer(HostClientSession& session) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (session.helloTimer) {
        session.helloTimer->cancel();
    }
    const double delay = std::max(0.0, deps_.tuning.helloTimeoutSeconds);
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    session.helloTimer = deps_.scheduler->schedule(delay, *queue_, [weak, id = session.id] {
        if (const auto c = weak.lock()) {
            c->helloTimedOut(id);
        }
    });
}

void HostSessionController::helloTimedOut(const protocol::UUID& id) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(id);
    if (!session || session->phase != Phase::awaitingHello) {
        return;
    }
    session->helloTimer.reset();
    const double seconds = deps_.tuning.helloTimeoutSeconds;
    const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::min(seconds, 1e15)) : 0;
    recordEvent("「" + clientDisplayName(*session) + "」未在 " + std::to_string(whole) + " 秒內送出 Hello，已關閉連線");
    teardown(*session);
    session->phase = Phase::closed;
    session->transport->close(protocol::GoodbyeReason::idleTimeout);
    refreshConnectionSnapshot();
    publishSnapshot();
}

void HostSessionController::handleGoodbye(HostClientSession& session, protocol::GoodbyeReason reason) {
    recordEvent("「" + clientDisplayName(session) + "」中斷連線（" + goodbyeText(reason) + "）");
    teardown(session);
    session.phase = Phase::closed;
    session.transport->close(protocol::GoodbyeReason::normal);
    publishSnapshot();
}

void HostSessionController::finishDeferredClose(const protocol::UUID& id, protocol::GoodbyeReason reason) {
    HostClientSession* session = findSession(id);
    if (!session || session->phase != Phase::closing) {
        return;
    }
    session->phase = Phase::closed;
    session->transport->close(reason);
}

void HostSessionController::teardown(HostClientSession& session) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (session.tornDown) {
        return;
    }
    session.tornDown = true;
    if (session.pipelineRetry) {
        session.pipelineRetry->cancel();
        session.pipelineRetry.reset();
    }
    if (session.sink) {
        session.sink->deactivate();
    }
    if (session.cursorForwarder) {
        session.cursorForwarder->deactivate();
    }
    if (session.textFocusForwarder) {
        session.textFocusForwarder->deactivate();
    }
    stopClipboardSync(session);
    if (activeSessionID_ == session.id) {
        activeSessionID_.reset();
        deps_.injector->releaseAll();
        if (session.cursorMonitorRunning) {
            deps_.cursorMonitor->stop();
        }
        if (session.textFocusMonitorRunning) {
            deps_.textFocusMonitor->stop();
        }
        deps_.wakeAssertion->release();
        snapshot_.connection.reset();
    }
    session.cursorMonitorRunning = false;
    session.textFocusMonitorRunning = false;
    if (session.pipeline && session.pipelineTail) {
        // The chain runs its jobs in issue order, so this stop follows any start, reconfiguration
        // or compositing change still in flight. The chain stays alive until the stop reports back.
        std::weak_ptr<HostSessionController> weak = weak_from_this();
        session.pipelineTail->post([pipeline = session.pipeline, weak, id = session.id] {
            pipeline->stop();
            hop(weak, [id](HostSessionController& c) { c.stoppingPipelines_.erase(id); });
        });
        stoppingPipelines_[session.id] = session.pipelineTail;
    }
    if (session.pendingApproval) {
        if (session.pendingApproval->timer) {
            session.pendingApproval->timer->cancel();
        }
        if (snapshot_.approval && snapshot_.approval->id == session.pendingApproval->request.id) {
            snapshot_.approval.reset();
        }
        session.pendingApproval.reset();
    }
}

} // namespace druvel::session
