#include "app/input/EventPosting.h"

#include <utility>

namespace druvel::input {

HIDEventPoster::HIDEventPoster(std::shared_ptr<EventPosterBackend> backend) : backend_(std::move(backend)) {}

void HIDEventPoster::post(SyntheticEvent event, std::uint64_t flags) {
    event.flags = flags;
    event.integerFields[EventField::sourceUserData] = injectedEventTag;
    backend_->deliver(event);
}

std::optional<protocol::DisplayPoint> HIDEventPoster::currentPointerLocation() {
    return backend_->currentPointerLocation();
}

} // namespace druvel::input
