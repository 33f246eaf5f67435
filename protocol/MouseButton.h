#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// The one button of a press or release.
enum class MouseButton : std::uint8_t {
    left = 0,
    right = 1,
    middle = 2,
};

constexpr std::optional<MouseButton> mouseButtonFromRaw(std::uint8_t raw) {
    if (raw > 2) {
        return std::nullopt;
    }
    return static_cast<MouseButton>(raw);
}

constexpr std::uint8_t rawValue(MouseButton value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(MouseButton value) {
    switch (value) {
    case MouseButton::left: return "left";
    case MouseButton::right: return "right";
    case MouseButton::middle: return "middle";
    }
    return "unknown";
}

template <>
struct WireEnum<MouseButton> {
    static constexpr std::string_view typeName = "MouseButton";
    static constexpr std::optional<MouseButton> fromRaw(std::uint8_t raw) { return mouseButtonFromRaw(raw); }
};

} // namespace druvel::protocol
