// Display changes, once a burst of reconfigurations has been quiet for the debounce time: the
// controller's list and the injector follow the new arrangement, the active session's display is
// chosen again, its monitors and pipeline move to it (or the pipeline starts when the session had
// no display) and the client receives the new list.

#include "app/session/HostSessionController.h"

namespace druvel::session {

using Phase = HostClientSession::Phase;
using hostcore::HostPipelineStatus;

void HostSessionController::handleDisplaysChanged() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    displayDebounce_.reset();
    auto current = deps_.displays->currentDisplays();
    if (current == displays_) {
        return;
    }
    displays_ = std::move(current);
    deps_.injector->setDisplays(displays_);
    recordEvent("顯示器設定改變（" + std::to_string(displays_.size()) + " 台）");

    HostClientSession* session = activeSession();
    if (!session || session->phase != Phase::active) {
        publishSnapshot();
        return;
    }
    session->displays = displays_;
    const auto previous = session->activeDisplay;
    const std::optional<protocol::UUID> preferred =
        session->hello ? session->hello->preferredDisplay : std::optional<protocol::UUID>{};
    session->activeDisplay = chooseDisplay(displays_, preferred, previous);

    if (!session->activeDisplay) {
        // The pipeline, the monitors and text focus stay as they are until a display returns.
        session->pipelineStatus = HostPipelineStatus::noDisplay();
    } else if (!previous || !(*previous == *session->activeDisplay)) {
        // Another display, the same display with other properties, or a display after none.
        const protocol::DisplayInfo chosen = *session->activeDisplay;
        if (session->cursorMonitorRunning) {
            deps_.cursorMonitor->updateDisplay(chosen);
        }
        if (session->textFocusMonitorRunning) {
            deps_.textFocusMonitor->updateDisplay(chosen);
        } else {
            startTextFocus(*session);
        }
        if (session->pipelineStatus.is<HostPipelineStatus::NoDisplay>()) {
            startPipeline(*session);
        } else {
            restartPipeline(*session, chosen);
        }
    }
    const protocol::DisplayID activeID = session->activeDisplay ? session->activeDisplay->id : protocol::DisplayID{};
    session->transport->send(protocol::SessionMessage{protocol::DisplayList{displays_, activeID}});
    refreshConnectionSnapshot();
    publishSnapshot();
}

} // namespace druvel::session
