#include "app/streaming/DetailSinkProxy.h"

namespace druvel::streaming {

using hostcore::StreamPipelineEvent;

void DetailSinkProxy::sendVideoFrame(const protocol::EncodedVideoFrame& frame) {
    target->sendVideoFrame(frame);
}

void DetailSinkProxy::send(const protocol::SessionMessage& message) {
    target->send(message);
}

void DetailSinkProxy::reportEvent(const StreamPipelineEvent& event) {
    if (const auto* stopped = std::get_if<StreamPipelineEvent::LayerStopped>(&event.value);
        stopped && stopped->layer == protocol::StreamLayer::detail) {
        if (captureStopped) {
            captureStopped();
        }
        return;
    }
    if (const auto* resumed = std::get_if<StreamPipelineEvent::LayerResumed>(&event.value);
        resumed && resumed->layer == protocol::StreamLayer::detail) {
        return;
    }
    target->reportEvent(event);
}

} // namespace druvel::streaming
