// Cursor modes and text focus. When the cursor monitor can no longer read the cursor's images,
// the host draws the pointer into the video and tells the client; when it can again, the client
// draws it again. Text-focus reporting starts once a session that asked for it has a display.

#include "app/session/ErrorText.h"
#include "app/session/HostSessionController.h"

namespace druvel::session {

using hostcore::HostPipelineStatus;

void HostSessionController::handleCursorAvailability(const protocol::UUID& id,
                                                     hostcore::CursorShapeAvailability availability) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(id);
    if (!session || activeSessionID_ != session->id || session->tornDown) {
        return;
    }
    if (!session->features.contains(protocol::FeatureFlags::clientCursor)) {
        return;   // the host draws the pointer anyway
    }
    const bool unavailable = availability == hostcore::CursorShapeAvailability::unavailable;
    const auto wanted = unavailable ? protocol::CursorRenderMode::hostComposited : protocol::CursorRenderMode::clientDrawn;
    if (session->cursorMode == wanted) {
        return;
    }
    session->cursorMode = wanted;
    session->transport->send(protocol::SessionMessage{protocol::CursorMode{wanted}});
    recordEvent(unavailable ? "無法讀取游標圖形，改由電腦把游標畫進畫面" : "游標圖形恢復，改由 iPhone 繪製游標");

    // A pipeline that is neither started nor starting is left alone: its next start reads the mode.
    if (session->pipeline &&
        (session->pipelineStarted || session->pipelineStatus.is<HostPipelineStatus::Starting>())) {
        std::weak_ptr<HostSessionController> weak = weak_from_this();
        issuePipelineTask(*session, [pipeline = session->pipeline, weak, composited = unavailable] {
            try {
                pipeline->setCursorComposited(composited);
            } catch (...) {
                const std::string text = errorText(std::current_exception());
                hop(weak, [text](HostSessionController& c) {
                    c.recordEvent("切換游標模式失敗：" + text);
                    c.publishSnapshot();
                });
            }
        });
    }
    refreshConnectionSnapshot();
    publishSnapshot();
}

void HostSessionController::startTextFocus(HostClientSession& session) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!session.features.contains(protocol::FeatureFlags::textInputFocus) || session.textFocusMonitorRunning ||
        session.tornDown || activeSessionID_ != session.id || !session.activeDisplay) {
        return;
    }
    auto forwarder = std::make_shared<HostTextFocusForwarder>(session.transport);
    session.textFocusForwarder = forwarder;
    session.textFocusMonitorRunning = true;
    deps_.textFocusMonitor->start(*session.activeDisplay,
                                  [forwarder](const protocol::TextInputFocus& focus) { forwarder->forward(focus); });
}

} // namespace druvel::session
