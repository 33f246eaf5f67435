#include "app/session/HostCursorForwarder.h"

namespace druvel::session {

HostCursorForwarder::HostCursorForwarder(std::shared_ptr<transport::TransportSession> transport,
                                         std::function<void(hostcore::CursorShapeAvailability)> onAvailability)
    : transport_(std::move(transport)), onAvailability_(std::move(onAvailability)) {}

void HostCursorForwarder::forward(const hostcore::CursorUpdate& update) {
    {
        std::lock_guard lock(mutex_);
        if (!active_) {
            return;
        }
    }
    std::visit(
        [&](const auto& value) {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, hostcore::CursorUpdate::Position>) {
                transport_->send(protocol::SessionMessage{value.position});
            } else if constexpr (std::is_same_v<C, hostcore::CursorUpdate::Shape>) {
                transport_->send(protocol::SessionMessage{value.shape});
            } else if (onAvailability_) {
                onAvailability_(value.availability);
            }
        },
        update.value);
}

void HostCursorForwarder::deactivate() {
    std::lock_guard lock(mutex_);
    active_ = false;
}

HostTextFocusForwarder::HostTextFocusForwarder(std::shared_ptr<transport::TransportSession> transport)
    : transport_(std::move(transport)) {}

void HostTextFocusForwarder::forward(const protocol::TextInputFocus& focus) {
    {
        std::lock_guard lock(mutex_);
        if (!active_) {
            return;
        }
    }
    transport_->send(protocol::SessionMessage{focus});
}

void HostTextFocusForwarder::deactivate() {
    std::lock_guard lock(mutex_);
    active_ = false;
}

} // namespace druvel::session
