#pragma once

#include "app/input/SyntheticEvent.h"

#include <cstdint>
#include <optional>

namespace druvel::input {

// Creates the engine's events. Creation may fail (the engine then skips the event); the production
// source never fails.
class EventSource {
public:
    virtual ~EventSource() = default;

    // A mouse event of `type` at `location` with button number 0, 1 or 2.
    virtual std::optional<SyntheticEvent> createMouseEvent(SyntheticEventType type, protocol::DisplayPoint location,
                                                           std::uint32_t mouseButton) = 0;
    // A key-down or key-up event of the Mac virtual key `keyCode`.
    virtual std::optional<SyntheticEvent> createKeyboardEvent(std::uint16_t keyCode, bool isDown) = 0;
    // A scroll-wheel event with `wheelCount` wheels (1 to 3) and the given deltas.
    virtual std::optional<SyntheticEvent> createScrollWheelEvent(ScrollEventUnit unit, std::uint32_t wheelCount,
                                                                 std::int32_t wheel1, std::int32_t wheel2,
                                                                 std::int32_t wheel3) = 0;
};

// The production source: builds the value, never fails.
class SyntheticEventSource final : public EventSource {
public:
    std::optional<SyntheticEvent> createMouseEvent(SyntheticEventType type, protocol::DisplayPoint location,
                                                   std::uint32_t mouseButton) override;
    std::optional<SyntheticEvent> createKeyboardEvent(std::uint16_t keyCode, bool isDown) override;
    std::optional<SyntheticEvent> createScrollWheelEvent(ScrollEventUnit unit, std::uint32_t wheelCount,
                                                         std::int32_t wheel1, std::int32_t wheel2,
                                                         std::int32_t wheel3) override;
};

} // namespace druvel::input
