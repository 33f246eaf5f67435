// The active session's messages: Goodbye ends the session, pings are answered at once, display
// selection switches the streamed display, video feedback goes to the session's pipeline, input to
// the injector, clipboard messages to the session's clipboard sync and latency reports to the
// snapshot and the log. Every other kind (host-to-client kinds, a second Hello, pairing messages)
// is ignored without a reply.

#include "app/session/HostSessionController.h"

#include <cstdio>

namespace druvel::session {

void HostSessionController::handleActiveMessage(HostClientSession& session, const protocol::SessionMessage& message) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    std::visit(
        [&](const auto& value) {
            using M = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<M, protocol::Goodbye>) {
                handleGoodbye(session, value.reason);
            } else if constexpr (std::is_same_v<M, protocol::Ping>) {
                answerPing(session, value);
            } else if constexpr (std::is_same_v<M, protocol::SelectDisplay>) {
                selectDisplay(session, value.displayID);
            } else if constexpr (std::is_same_v<M, protocol::ViewportUpdate>) {
                if (session.pipeline) {
                    session.pipeline->handleViewportUpdate(value);
                }
            } else if constexpr (std::is_same_v<M, protocol::KeyframeRequest>) {
                if (session.pipeline) {
                    session.pipeline->handleKeyframeRequest(value);
                }
            } else if constexpr (std::is_same_v<M, protocol::LTRAcknowledgement>) {
                if (session.pipeline) {
                    session.pipeline->handleLTRAcknowledgement(value);
                }
            } else if constexpr (std::is_same_v<M, protocol::ReceiverReport>) {
                if (session.pipeline) {
                    // All zero until the transport has reported its first statistics.
                    const auto feedback = session.latestStats ? hostcore::TransportFeedback::from(*session.latestStats)
                                                              : hostcore::TransportFeedback{};
                    session.pipeline->handleReceiverReport(value, feedback);
                }
            } else if constexpr (std::is_same_v<M, protocol::InputEvent>) {
                deps_.injector->inject(value);
            } else if constexpr (std::is_same_v<M, protocol::ClipboardOffer> ||
                                 std::is_same_v<M, protocol::ClipboardRequest> ||
                                 std::is_same_v<M, protocol::ClipboardChunk>) {
                if (session.clipboard) {
                    session.clipboard->receive(message);
                }
            } else if constexpr (std::is_same_v<M, protocol::LatencyReport>) {
                handleLatencyReport(value);
            }
        },
        message);
}

void HostSessionController::answerPing(HostClientSession& session, const protocol::Ping& ping) {
    const std::uint64_t received = deps_.hostClock->now();
    const std::uint64_t sent = std::max(received, deps_.hostClock->now());
    session.transport->send(protocol::SessionMessage{
        protocol::Pong{ping.id, ping.clientSendTime, protocol::HostTimestamp{received}, protocol::HostTimestamp{sent}}});
}

void HostSessionController::handleLatencyReport(const protocol::LatencyReport& report) {
    snapshot_.latestLatency = report;
    snapshot_.latencyReceivedAt = platform::Date::now();
    if (log_) {
        char line[256];
        std::snprintf(line, sizeof line, "latency g2g p50=%uµs p95=%uµs net=%uµs decode=%uµs fps=%f dropped=%hu",
                      report.glassToGlassP50, report.glassToGlassP95, report.networkP50, report.decodeP50,
                      static_cast<double>(report.presentedFPS), report.droppedFrames);
        log_(platform::LogLevel::info, line);
    }
    publishSnapshot();
}

void HostSessionController::selectDisplay(HostClientSession& session, protocol::DisplayID displayID) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    displays_ = deps_.displays->currentDisplays();
    session.displays = displays_;
    const auto found = std::find_if(displays_.begin(), displays_.end(),
                                    [&](const protocol::DisplayInfo& d) { return d.id == displayID; });
    if (found == displays_.end()) {
        // Tell the client what there is, so it can correct itself.
        const protocol::DisplayID current = session.activeDisplay ? session.activeDisplay->id : protocol::DisplayID{};
        session.transport->send(protocol::SessionMessage{protocol::DisplayList{displays_, current}});
        return;
    }
    const protocol::DisplayInfo display = *found;
    session.activeDisplay = display;
    deps_.injector->setDisplays(displays_);
    if (session.cursorMonitorRunning) {
        deps_.cursorMonitor->updateDisplay(display);
    }
    if (session.textFocusMonitorRunning) {
        deps_.textFocusMonitor->updateDisplay(display);
    } else {
        startTextFocus(session);
    }
    restartPipeline(session, display);
    session.transport->send(protocol::SessionMessage{protocol::DisplayList{displays_, display.id}});
    recordEvent("切換到顯示器「" + display.name + "」");
    refreshConnectionSnapshot();
    publishSnapshot();
}

} // namespace druvel::session
