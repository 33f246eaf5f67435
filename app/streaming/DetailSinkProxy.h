#pragma once

#include "hostcore/EncodedFrameSink.h"

#include <functional>
#include <memory>

namespace druvel::streaming {

// The sink the detail layer delivers through. Frames and messages pass straight to the session's
// sink; the detail layer's own stop and resume stay with the detail coordinator (a stop switches the
// detail layer off for a while instead of reaching the controller as a pipeline failure). Every
// other event passes on.
class DetailSinkProxy final : public hostcore::EncodedFrameSink {
public:
    DetailSinkProxy(std::shared_ptr<hostcore::EncodedFrameSink> target, std::function<void()> captureStopped)
        : target(std::move(target)), captureStopped(std::move(captureStopped)) {}

    void sendVideoFrame(const protocol::EncodedVideoFrame& frame) override;
    void send(const protocol::SessionMessage& message) override;
    void reportEvent(const hostcore::StreamPipelineEvent& event) override;

    const std::shared_ptr<hostcore::EncodedFrameSink> target;
    const std::function<void()> captureStopped;
};

} // namespace druvel::streaming
