// The session's pipeline chain: the pipeline's blocking operations (start, reconfiguration,
// cursor compositing, stop) run one at a time on the session's own serial queue, in the order the
// controller issued them, and each result hops back to the controller queue. What the results
// mean for the session is the pipeline supervision's (HostSessionControllerSupervision.cpp).

#include "app/session/ErrorText.h"
#include "app/session/HostSessionController.h"
#include "hostcore/ScreenCaptureError.h"

namespace druvel::session {

void HostSessionController::issuePipelineTask(HostClientSession& session, std::function<void()> job) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!session.pipelineTail) {
        return;
    }
    // Posting to the chain is waiting for the tail: the job runs after every job posted before it.
    session.pipelineTail->post(std::move(job));
}

HostSessionController::PipelineResult::Failure HostSessionController::describePipelineFailure(
    const std::exception_ptr& error) {
    using hostcore::ScreenCaptureError;
    PipelineResult::Failure failure;
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureError& capture) {
        // A capture error shows the user its own text.
        failure.text = capture.localizedDescription();
        failure.meansMissingPermission =
            capture.errorCase() == ScreenCaptureError::Case::screenRecordingPermissionDenied;
        return failure;
    } catch (...) {
    }
    failure.text = errorText(error);
    // A platform error of the capture (the stream's user-declined code) can mean the permission too.
    failure.meansMissingPermission = ScreenCaptureError::from(error).errorCase() ==
                                     ScreenCaptureError::Case::screenRecordingPermissionDenied;
    return failure;
}

} // namespace druvel::session
