#include "app/session/HostSessionFrameSink.h"

#include "platform/Saturating.h"

namespace druvel::session {

HostSessionFrameSink::HostSessionFrameSink(std::shared_ptr<transport::TransportSession> transport,
                                           std::function<void(const hostcore::StreamPipelineEvent&)> onEvent)
    : transport_(std::move(transport)), onEvent_(std::move(onEvent)) {}

void HostSessionFrameSink::sendVideoFrame(const protocol::EncodedVideoFrame& frame) {
    {
        std::lock_guard lock(mutex_);
        if (!state_.active) {
            return;
        }
        state_.framesSent = platform::saturatingAdd(state_.framesSent, std::uint64_t{1});
        state_.bytesSent = platform::saturatingAdd(state_.bytesSent, static_cast<std::uint64_t>(frame.payload.size()));
    }
    transport_->sendVideoFrame(frame);
}

void HostSessionFrameSink::send(const protocol::SessionMessage& message) {
    if (isActive()) {
        transport_->send(message);
    }
}

void HostSessionFrameSink::reportEvent(const hostcore::StreamPipelineEvent& event) {
    if (isActive() && onEvent_) {
        onEvent_(event);
    }
}

void HostSessionFrameSink::deactivate() {
    std::lock_guard lock(mutex_);
    state_.active = false;
}

std::uint64_t HostSessionFrameSink::framesSent() const {
    std::lock_guard lock(mutex_);
    return state_.framesSent;
}

HostSessionFrameSink::State HostSessionFrameSink::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool HostSessionFrameSink::isActive() const {
    std::lock_guard lock(mutex_);
    return state_.active;
}

} // namespace druvel::session
