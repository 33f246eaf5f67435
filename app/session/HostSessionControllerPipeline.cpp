// The session's pipeline chain: the pipeline's blocking operations run one at a time on the
// session's own serial queue, in the order the controller issued them, and each result hops back
// to the controller queue. Retries, reconfiguration and layer events are the pipeline
// supervision's; this file issues the start that Hello and a granted permission need.

#include "app/session/ErrorText.h"
#include "app/session/HostSessionController.h"

namespace druvel::session {

void HostSessionController::startPipeline(HostClientSession& session, const protocol::DisplayInfo& display) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!session.pipeline || !session.pipelineTail || session.tornDown || !session.hello) {
        return;
    }
    session.pipelineStatus = hostcore::HostPipelineStatus::starting();
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    // Every start first sets the composited-cursor flag to the wanted value, so a flag left over
    // from an earlier attempt never makes host and client both draw the pointer.
    const bool composited = session.cursorMode == protocol::CursorRenderMode::hostComposited;
    session.pipelineTail->post([pipeline = session.pipeline, sink = session.sink, weak, id = session.id, display,
                                capabilities = session.hello->capabilities, screen = session.hello->screen,
                                features = session.features, composited] {
        std::optional<std::string> failure;
        try {
            pipeline->setCursorComposited(composited);
            pipeline->start(display, capabilities, screen, features, sink);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        hop(weak, [id, failure](HostSessionController& c) { c.handlePipelineStartResult(id, failure); });
    });
}

void HostSessionController::handlePipelineStartResult(const protocol::UUID& id, std::optional<std::string> failure) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(id);
    if (!session || session->tornDown) {
        return;   // a late result of a session that ended
    }
    if (failure) {
        session->pipelineStatus = hostcore::HostPipelineStatus::failed(*failure);
    } else {
        session->pipelineStarted = true;
        session->pipelineFailures = 0;
        session->pipelineStatus = hostcore::HostPipelineStatus::running();
    }
    refreshConnectionSnapshot();
    publishSnapshot();
}

} // namespace druvel::session
