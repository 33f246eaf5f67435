#include "app/input/EventSource.h"

#include <algorithm>

namespace druvel::input {

std::optional<SyntheticEvent> SyntheticEventSource::createMouseEvent(SyntheticEventType type,
                                                                     protocol::DisplayPoint location,
                                                                     std::uint32_t mouseButton) {
    SyntheticEvent event;
    event.type = type;
    event.location = location;
    event.mouseButton = mouseButton;
    return event;
}

std::optional<SyntheticEvent> SyntheticEventSource::createKeyboardEvent(std::uint16_t keyCode, bool isDown) {
    SyntheticEvent event;
    event.type = isDown ? SyntheticEventType::keyDown : SyntheticEventType::keyUp;
    event.keyCode = keyCode;
    return event;
}

std::optional<SyntheticEvent> SyntheticEventSource::createScrollWheelEvent(ScrollEventUnit unit,
                                                                           std::uint32_t wheelCount,
                                                                           std::int32_t wheel1, std::int32_t wheel2,
                                                                           std::int32_t wheel3) {
    SyntheticEvent event;
    event.type = SyntheticEventType::scrollWheel;
    event.scrollUnit = unit;
    event.wheelCount = std::clamp<std::uint32_t>(wheelCount, 1, 3);
    event.wheelDeltas = {wheel1, event.wheelCount >= 2 ? wheel2 : 0, event.wheelCount >= 3 ? wheel3 : 0};
    return event;
}

} // namespace druvel::input
